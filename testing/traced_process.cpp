/*
 * Runs a program under ptrace from a test and gathers its exit status or signal, its output and
 * its count of SIGTRAP stops. Tracing starts either at exec (PTRACE_TRACEME in the child) or once
 * the child prints "ready\n" (PTRACE_SEIZE from the parent). RunTraced forks with three pipes and
 * starts a CDeadline thread that SIGKILLs the child once the timeout passes. It then loops on
 * waitpid, continuing each stop until the child ends. Only after that does it drain stdout and
 * stderr with ReadAll.
 */
#include "testing/traced_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The pointers point into `strings`, so it must outlive the result and stay unresized; the
// trailing nullptr ends the array as execve requires.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Setting fd to -1 makes a repeat call a no-op, so error paths can close every end without
// tracking which were opened.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads until end of file; the writer has ended, or the deadline killed it.
std::string ReadAll(int fd, const std::string& already = std::string()) {
  std::string text = already;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // Zero (end of file) or any error other than EINTR ends the loop with whatever was gathered.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Kills the child when the deadline passes before Done().
class CDeadline {
 public:
  // The predicate form of wait_for copes with spurious wakeups and with Done() running before the
  // wait begins; only a real timeout sets m_bExpired and kills.
  CDeadline(pid_t pid, std::chrono::milliseconds timeout)
      : m_thread([this, pid, timeout] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_done.wait_for(lock, timeout, [this] { return m_bDone; })) {
            m_bExpired = true;
            kill(pid, SIGKILL);
          }
        }) {}
  ~CDeadline() { Done(); }
  // Joining makes Expired() final once this returns; a second call, as from the destructor, skips
  // the join.
  void Done() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bDone = true;
    }
    m_done.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  bool Expired() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bExpired;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_bDone = false;
  bool m_bExpired = false;
  std::thread m_thread;  // last: starts once the rest exists
};

}  // namespace

TracedRun_t RunTraced(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      ETraceFrom from, std::chrono::milliseconds timeout) {
  TracedRun_t run;
  std::vector<std::string> args = argv, envs = env;
  std::vector<char*> cArgs = CStrings(args), cEnv = CStrings(envs);
  int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
  // O_CLOEXEC closes the originals at exec, while the dup2 copies on 0, 1 and 2 lack the flag and
  // survive.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
      pipe2(errors, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    for (int* fds : {input, output, errors}) {
      CloseIfOpen(fds[0]);
      CloseIfOpen(fds[1]);
    }
    return run;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
        dup2(errors[1], STDERR_FILENO) < 0) {
      // Exit codes 126, 125 and 127 tell apart a failed dup2, PTRACE_TRACEME and execve.
      _exit(126);
    }
    if (from == ETraceFrom::Start && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(125);
    }
    execve(cArgs[0], cArgs.data(), cEnv.data());
    _exit(127);
  }
  // The parent drops the child's ends so its reads see end of file once the child closes them.
  CloseIfOpen(input[0]);
  CloseIfOpen(output[1]);
  CloseIfOpen(errors[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    CloseIfOpen(input[1]);
    CloseIfOpen(output[0]);
    CloseIfOpen(errors[0]);
    return run;
  }
  run.result.bStarted = true;

  CDeadline deadline(pid, timeout);
  std::string earlyOutput;
  if (from == ETraceFrom::Ready) {
    // Blocking reads: the deadline ends them by killing the child.
    char c;
    ssize_t n;
    // The loop stops at the marker, at end of file or on an error other than EINTR.
    while (earlyOutput.find("ready\n") == std::string::npos &&
           ((n = read(output[0], &c, 1)) == 1 || (n < 0 && errno == EINTR))) {
      if (n == 1) earlyOutput += c;
    }
    run.bAttached = earlyOutput.find("ready\n") != std::string::npos &&
                    ptrace(PTRACE_SEIZE, pid, nullptr,
                           reinterpret_cast<void*>(PTRACE_O_EXITKILL)) == 0;
    // The byte is sent even when attaching failed, so the child never waits on it.
    const ssize_t ignored = write(input[1], "g", 1);
    (void)ignored;
  }
  CloseIfOpen(input[1]);

  // Only the Start mode has the exec stop to absorb.
  bool bFirstStop = from == ETraceFrom::Start;
  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(pid, &status, __WALL);
    if (waited < 0 && errno == EINTR) continue;
    if (waited != pid) {
      ADD_FAILURE() << "waitpid: " << strerror(errno);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
      }
      break;
    }
    if (!WIFSTOPPED(status)) break;
    const int sig = WSTOPSIG(status);
    // Other signals are passed on when continuing, so the child sees them as it would untraced.
    long deliver = sig;
    if (bFirstStop) {
      // The stop at exec: tracing is in place from here on.
      bFirstStop = false;
      run.bAttached = ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                             reinterpret_cast<void*>(PTRACE_O_EXITKILL)) == 0;
      deliver = 0;
    } else if (sig == SIGTRAP) {
      ++run.nTrapStops;
      deliver = 0;
    } else if ((status >> 16) == PTRACE_EVENT_STOP) {
      deliver = 0;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(deliver));
  }
  // Done() precedes Expired() so the flag cannot change after it is read.
  deadline.Done();

  if (WIFEXITED(status)) {
    run.result.bExited = true;
    run.result.nExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.result.nSignal = WTERMSIG(status);
  }
  run.result.bTimedOut = deadline.Expired();
  run.result.sStdout = ReadAll(output[0], earlyOutput);
  run.result.sStderr = ReadAll(errors[0]);
  CloseIfOpen(output[0]);
  CloseIfOpen(errors[0]);
  return run;
}
