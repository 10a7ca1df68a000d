/*
 * Bounded waits that sleep in poll on a descriptor and recheck a caller's condition after each
 * wakeup; the inotify variant watches the directory that holds the path, and WaitForFile tests
 * whether the file exists.
 */
#include "testing/file_wait.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

bool WaitOn(int fd, const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + k_WaitLimit;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    // The time left is recomputed each round, so a poll cut short by a signal resumes with only
    // what remains of the limit.
    if (fd < 0 || left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return false;
    char buffer[4096];
    if (n > 0) {
      // A pidfd is not read: it stays readable once the process has ended.
      while (read(fd, buffer, sizeof(buffer)) > 0) {
      }
    }
  }
  return true;
}

bool WaitForChangeBeside(const std::string& path, const std::function<bool()>& done) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The directory is watched because the path need not exist yet; when no watch can be set, fd -1
  // makes WaitOn ask done only once.
  if (fd >= 0 && inotify_add_watch(fd, fs::path(path).parent_path().c_str(),
                                   IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    close(fd);
    fd = -1;
  }
  bool result = WaitOn(fd, done);
  if (fd >= 0) close(fd);
  return result;
}

bool WaitForFile(const std::string& path) {
  return WaitForChangeBeside(path, [&] { return fs::exists(path); });
}
