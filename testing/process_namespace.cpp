#include "testing/process_namespace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/eintr.h"
#include "base/process.h"

namespace {

constexpr char k_pchStateVariable[] = "LARK_TEST_NAMESPACE";
constexpr char k_pchOwn[] = "own";

// The first byte the namespace's first process sends to the binary's first
// process: ready (the tests start; their wait status follows when they
// end), or failed (the reason follows, up to the end of the pipe).
constexpr char k_chReady = 'R';
constexpr char k_chFailed = 'F';

// Up to `size` bytes, fewer only at the end of the pipe or on an error.
size_t ReadUpTo(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[256];
  while (const size_t n = ReadUpTo(fd, buffer, sizeof(buffer))) {
    text.append(buffer, n);
    if (n < sizeof(buffer)) break;
  }
  return text;
}

[[noreturn]] void Fail(int reportFd, const std::string& step, int error) {
  const std::string text = std::string(1, k_chFailed) + step + ": " + strerror(error);
  BWriteAll(reportFd, text.data(), text.size());
  _exit(0);
}

bool WriteProcFile(const char* path, const std::string& text) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool ok = BWriteAll(fd, text.data(), text.size());
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

// The first process of the new PID namespace, which the kernel makes the
// adoptive parent of every orphan in it: mounts the namespace's own /proc,
// starts the test binary afresh, reaps everything until the binary ends and
// reports its wait status. Its own end kills whatever still runs in the
// namespace.
[[noreturn]] void RunNamespaceInit(int reportFd, const char* exe, char** argv) {
  // Its parent's end (the binary's first process killed) ends the namespace.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Private first, so that the new /proc stays in this mount namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail(reportFd, "making the mounts private", errno);
  }
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    Fail(reportFd, "mounting /proc", errno);
  }
  const pid_t test = fork();
  if (test < 0) Fail(reportFd, "fork", errno);
  if (test == 0) {
    // Run afresh rather than going on from the fork: in a user namespace
    // the exec drops the capabilities the namespace gave, so the tests keep
    // the user's own rights.
    setenv(k_pchStateVariable, k_pchOwn, 1);
    execv(exe, argv);
    dprintf(STDERR_FILENO, "cannot start %s in namespaces of its own: %s\n", exe,
            strerror(errno));
    _exit(127);
  }
  BWriteAll(reportFd, &k_chReady, 1);
  int status = 0;
  for (;;) {
    int reaped = 0;
    const pid_t pid = wait(&reaped);
    if (pid == test) {
      status = reaped;
      break;
    }
    if (pid < 0 && errno != EINTR) {
      status = 1 << 8;  // cannot happen while the test binary is a child
      break;
    }
  }
  BWriteAll(reportFd, &status, sizeof(status));
  _exit(0);
}

// Makes the namespaces and their first process, then waits for it. Runs in
// a child of its own so that the binary's first process keeps its own
// namespaces, and can run the tests itself when none can be made.
[[noreturn]] void RunNamespaceCreator(int reportFd, pid_t parent, const char* exe, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
    const int direct = errno;
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) {
      Fail(reportFd, std::string("unshare: ") + strerror(direct) + "; with a user namespace",
           errno);
    }
    // Only the user's own ids: inside, the tests are who they were outside.
    if (!WriteProcFile("/proc/self/setgroups", "deny")) {
      Fail(reportFd, "writing /proc/self/setgroups", errno);
    }
    if (!WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")) {
      Fail(reportFd, "writing /proc/self/uid_map", errno);
    }
    if (!WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      Fail(reportFd, "writing /proc/self/gid_map", errno);
    }
  }
  const pid_t init = fork();
  if (init < 0) Fail(reportFd, "fork", errno);
  if (init == 0) RunNamespaceInit(reportFd, exe, argv);
  close(reportFd);
  while (waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
  }
  _exit(0);
}

// Ends this process as the test binary ended: with its exit status, or
// killed by the same signal (without a core dump of its own).
[[noreturn]] void EndAs(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Runs the binary in namespaces of its own and ends this process as the
// binary ends. Returns only when none can be made, with the reason in
// `*why`; this process is then as it was.
void EnterOwnNamespaces(char** argv, std::string* why) {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (length <= 0) {
    *why = std::string("reading /proc/self/exe: ") + strerror(errno);
    return;
  }
  exe[length] = '\0';
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + strerror(errno);
    return;
  }
  const pid_t self = getpid();
  const pid_t creator = fork();
  if (creator < 0) {
    *why = std::string("fork: ") + strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (creator == 0) {
    close(fds[0]);
    RunNamespaceCreator(fds[1], self, exe, argv);
  }
  close(fds[1]);

  char first = 0;
  const bool bReady = ReadUpTo(fds[0], &first, 1) == 1 && first == k_chReady;
  int status = 0;
  const bool bEnded = bReady && ReadUpTo(fds[0], &status, sizeof(status)) == sizeof(status);
  if (!bReady) {
    *why = first == k_chFailed ? ReadToEnd(fds[0])
                               : "the namespace's first process ended before it was ready";
  }
  close(fds[0]);
  while (waitpid(creator, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!bReady) return;
  if (!bEnded) {
    dprintf(STDERR_FILENO, "the namespace of %s ended without the tests' status\n", exe);
    _exit(1);
  }
  EndAs(status);
}

class CForeignProcessSkip : public testing::EmptyTestEventListener {
 public:
  CForeignProcessSkip(std::string name, std::string reason)
      : m_sName(std::move(name)), m_sReason(std::move(reason)) {}

  // Before the test is made: a skip here keeps its body from running.
  void OnTestStart(const testing::TestInfo&) override {
    const ProcessQuery_t query = QueryProcessesByName(m_sName.c_str());
    if (!query.m_bRunning) return;
    const std::vector<uint32_t>& pids = query.m_vecPids;
    std::string list;
    for (uint32_t pid : pids) list += " " + std::to_string(pid);
    GTEST_SKIP() << "this test shares the machine's processes (" << m_sReason << ") and a "
                 << m_sName << " it did not start runs (pid" << list << ")";
  }

 private:
  std::string m_sName;
  std::string m_sReason;
};

}  // namespace

std::string SharedProcessesReason() {
  const char* state = getenv(k_pchStateVariable);
  if (!state) return "not started through RunTestsInOwnProcessNamespaces";
  if (strcmp(state, k_pchOwn) == 0) return std::string();
  return *state ? state : "no reason given";
}

int RunTestsInOwnProcessNamespaces(int argc, char** argv, const char* pchGuardedProcess) {
  if (!getenv(k_pchStateVariable)) {
    std::string why;
    EnterOwnNamespaces(argv, &why);
    setenv(k_pchStateVariable, why.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  const std::string shared = SharedProcessesReason();
  if (pchGuardedProcess && !shared.empty()) {
    testing::UnitTest::GetInstance()->listeners().Append(
        new CForeignProcessSkip(pchGuardedProcess, shared));
  }
  return RUN_ALL_TESTS();
}
