/*
 * Runs a callback in a forked child and turns the child's exit status into 1, 0 or -1, for root
 * first dropping to the nobody account.
 */
#include "testing/forked_child.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Exit status of a child that could not get ready to run fn.
constexpr int k_nSetupFailed = 3;

int RunInChild(const std::function<bool()>& fn, bool dropRoot) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Supplementary groups go first, and the gid before the uid, since once setuid has run the
    // process can no longer change them.
    if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(k_uidNobody) != 0 ||
                     setuid(k_uidNobody) != 0)) {
      _exit(k_nSetupFailed);
    }
    _exit(fn() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Exit status 3 from a failed setup, death by a signal and any status above 1 all come back as
  // -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int RunInForkedChild(const std::function<bool()>& fn) { return RunInChild(fn, false); }

int RunUnprivileged(const std::function<bool()>& fn) {
  if (geteuid() != 0) return fn() ? 1 : 0;
  return RunInChild(fn, true);
}
