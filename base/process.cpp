#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/eintr.h"
#include "base/log.h"
#include "base/path_utils.h"
#include "base/strtools_public.h"

namespace {

// What the intermediate child tells the caller. The caller does the logging:
// a forked child of a threaded process may only make async-signal-safe calls,
// and the log dispatcher takes locks another thread may have held at fork.
enum EChildStep : int32_t {
  k_eStepNone = 0,
  k_eStepSession = 1,    // setsid or sigprocmask; cannot happen in practice
  k_eStepDirectory = 2,  // chdir
  k_eStepFork = 3,       // second fork
  k_eStepExecPipe = 4,   // the pipe the grandchild reports its exec on
  k_eStepExec = 5,       // exec in the grandchild
};

struct ChildReport_t {
  int32_t m_nPid;  // the grandchild, or -1
  int32_t m_eFailedStep;
  int32_t m_nErrno;
};
// One write of at most PIPE_BUF bytes is atomic, so the caller sees all of it
// or nothing.
static_assert(sizeof(ChildReport_t) <= PIPE_BUF, "report must be atomic");

void CloseFd(int* fd) {
  if (*fd < 0) return;
  // Linux releases the descriptor even when close reports EINTR, so a retry
  // could close someone else's.
  close(*fd);
  *fd = -1;
}

// Async-signal-safe; a short write leaves the reader with an incomplete
// message, which it takes for a failure.
void WriteAll(int fd, const void* data, size_t size) {
  RetryOnEintr([&] { return write(fd, data, size); });
}

// Runs in the grandchild and never returns. The exec pipe closes on exec, so
// the intermediate child reads end of file when the program runs, and the
// errno otherwise.
[[noreturn]] void RunGrandchild(int execWriteFd, char* const* argv) {
  execvp(argv[0], argv);
  const int32_t error = errno;
  WriteAll(execWriteFd, &error, sizeof(error));
  _exit(0);
}

// The errno of the grandchild's failed exec, or 0 when it ran the program.
// Blocks until one or the other: the write end lives only in the grandchild
// (and until the second fork here), so end of file comes with the exec.
int32_t ReadExecResult(int execReadFd) {
  int32_t error = 0;
  const ssize_t n = RetryOnEintr([&] { return read(execReadFd, &error, sizeof(error)); });
  return n == static_cast<ssize_t>(sizeof(error)) ? error : 0;
}

// Runs in the intermediate child and never returns. Only async-signal-safe
// calls from here to exec.
[[noreturn]] void RunIntermediateChild(int readFd, int writeFd,
                                       const char* workingDirectory,
                                       char* const* argv) {
  close(readFd);
  ChildReport_t report = {-1, k_eStepNone, 0};
  int execFds[2] = {-1, -1};

  // A session of its own takes everything it starts out of the caller's
  // session and process group; an empty mask keeps no signal blocked in what
  // is started.
  sigset_t none;
  sigemptyset(&none);
  if (setsid() < 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
    report.m_eFailedStep = k_eStepSession;
    report.m_nErrno = errno;
  } else if (workingDirectory && workingDirectory[0] &&
             chdir(workingDirectory) != 0) {
    report.m_eFailedStep = k_eStepDirectory;
    report.m_nErrno = errno;
  } else if (pipe2(execFds, O_CLOEXEC) != 0) {
    // Made here rather than by the caller: a launch on another of its
    // threads would inherit the write end and hold our read open.
    report.m_eFailedStep = k_eStepExecPipe;
    report.m_nErrno = errno;
  } else {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      close(writeFd);
      close(execFds[0]);
      RunGrandchild(execFds[1], argv);
    }
    close(execFds[1]);
    if (grandchild < 0) {
      report.m_eFailedStep = k_eStepFork;
      report.m_nErrno = errno;
    } else if (const int32_t error = ReadExecResult(execFds[0])) {
      // It ends right after its report; reaped here, it leaves no zombie
      // for whoever would adopt it.
      RetryOnEintr([&] { return waitpid(grandchild, nullptr, 0); });
      report.m_eFailedStep = k_eStepExec;
      report.m_nErrno = error;
    } else {
      report.m_nPid = grandchild;
    }
    close(execFds[0]);
  }
  WriteAll(writeFd, &report, sizeof(report));
  close(writeFd);
  _exit(0);
}

// The caller's working directory, whatever its length; false when it cannot
// be read (removed, or a part of it no longer searchable).
bool BGetCurrentDirectory(std::string* directory) {
  char* text = getcwd(nullptr, 0);
  if (!text) return false;
  *directory = text;
  free(text);
  return true;
}

// Single-quotes `text` for /bin/sh so that it stays one word, whatever it
// holds.
std::string ShellQuote(const char* text) {
  std::string quoted = "'";
  for (const char* p = text; *p; ++p) {
    if (*p == '\'')
      quoted += "'\\''";
    else
      quoted += *p;
  }
  quoted += '\'';
  return quoted;
}

// Moves `*fd` to a number above standard error, so that a child's
// redirection onto 0 or 1 cannot meet it there. False, with `*fd` closed,
// when no such number can be had.
bool BMoveAboveStandardStreams(int* fd) {
  if (*fd > STDERR_FILENO) return true;
  const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  CloseFd(fd);
  if (moved < 0) return false;
  *fd = moved;
  return true;
}

// Starts `/bin/sh -c command` in a process group of its own with its output
// on `outputFd`. The shell's id; -1 when it cannot be started.
pid_t SpawnShell(const std::string& command, int outputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // A group of its own, so that a command that runs out of time is ended
  // with all it started. SIGPIPE as a program expects it (lark ignores it,
  // and the ignoring would be inherited); no signal blocked.
  sigset_t none, pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  int rc = posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &pipeSignal);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  pid_t pid = -1;
  if (rc == 0) {
    std::string commandCopy = command;
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* const argv[] = {shell, option, commandCopy.data(), nullptr};
    if (posix_spawn(&pid, shell, &actions, &attr, argv, environ) != 0) pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Bytes kept of a command's output; the rest is read and dropped, so that
// the command is not held up by a full pipe.
constexpr size_t k_nCommandOutputLimit = 64 * 1024;

// Reads what `fd` has, appending it to `*output` up to the limit. False at
// end of file, and when reading fails.
bool BReadOutput(int fd, std::string* output) {
  char buffer[4096];
  const ssize_t n = RetryOnEintr([&] { return read(fd, buffer, sizeof(buffer)); });
  if (n <= 0) return false;
  const size_t room = k_nCommandOutputLimit - std::min(output->size(), k_nCommandOutputLimit);
  output->append(buffer, std::min(static_cast<size_t>(n), room));
  return true;
}

}  // namespace

bool BCreateProcess(const char* workingDirectory, char* const* argv,
                    uint32_t* pid, bool /*flag*/, std::string* /*output*/) {
  if (pid) *pid = 0;
  if (!argv || !argv[0]) return false;

  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    Log("Failed to create PID pipe\n");
    return false;
  }

  pid_t child = fork();
  if (child < 0) {
    CloseFd(&fds[0]);
    CloseFd(&fds[1]);
    Log("Unable to fork child to start process: %s\n", argv[0]);
    return false;
  }
  if (child == 0) RunIntermediateChild(fds[0], fds[1], workingDirectory, argv);

  CloseFd(&fds[1]);
  // The intermediate child ends once the grandchild's exec has succeeded or
  // failed, having written its report first; once it is reaped the report is
  // in the pipe, so the non-blocking read below cannot miss it. ECHILD (SIGCHLD ignored, the
  // child reaped by the kernel) also returns only after it has ended.
  RetryOnEintr([&] { return waitpid(child, nullptr, 0); });

  ChildReport_t report = {-1, k_eStepNone, 0};
  const ssize_t n = RetryOnEintr([&] { return read(fds[0], &report, sizeof(report)); });
  CloseFd(&fds[0]);

  int32_t reported = -1;
  if (n == static_cast<ssize_t>(sizeof(report))) {
    reported = report.m_nPid;
    switch (report.m_eFailedStep) {
      case k_eStepDirectory:
        Log("Failed to change directory to '%s' when launching process '%s': "
            "%d",
            workingDirectory, argv[0], report.m_nErrno);
        break;
      case k_eStepExecPipe:
        Log("Failed to create PID pipe\n");
        break;
      case k_eStepFork:
        Log("Unable to fork grandchild to start process: %s\n", argv[0]);
        break;
      case k_eStepExec:
        Log("Unable to execute process: %s (%s)\n", argv[0],
            strerror(report.m_nErrno));
        break;
      default:
        break;
    }
  }
  if (pid) *pid = static_cast<uint32_t>(reported);
  return reported > 0;
}

bool BCreateProcess(const std::string& program,
                    const std::vector<std::string>& arguments,
                    std::string workingDirectory, uint32_t* pid, bool flag,
                    std::string* output) {
  // The program's own directory. A bare name has none (it is found on PATH),
  // so the caller's directory stays. A relative path is made absolute first:
  // after the change of directory it would name another file.
  std::string path = program;
  if (workingDirectory.empty() && path.find('/') != std::string::npos) {
    if (path[0] != '/') {
      std::string current;
      if (!BGetCurrentDirectory(&current)) {
        if (pid) *pid = 0;
        Log("Unable to read the current directory to start process: %s\n",
            program.c_str());
        return false;
      }
      // Joined as bytes, not compacted (".." after a link is the link
      // target's parent) and not through Path_Join, which would take a
      // directory name's final backslash for a separator.
      if (current.back() != '/') current += '/';
      path = current + path;
    }
    workingDirectory = Path_StripFilename(path);
  }

  // Copies, because exec takes non-const strings.
  std::vector<std::string> strings;
  strings.reserve(arguments.size() + 1);
  strings.push_back(path);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  return BCreateProcess(workingDirectory.c_str(), argv.data(), pid, flag,
                        output);
}

bool BCreateProcess(const std::string& program, const std::string& arguments,
                    std::string workingDirectory, uint32_t* pid, bool flag,
                    std::string* output) {
  return BCreateProcess(program, TokenizeString(arguments, ' '),
                        std::move(workingDirectory), pid, flag, output);
}

std::string ProcessQueryCommand(const char* name) {
  // The runtime's container settings must not leak into the system's pidof.
  // The name is quoted so that it reaches pidof as one word and nothing in it
  // is run by the shell.
  return "TOLVAVR_VRENV= TOLVA_RUNTIME= "
         "LD_LIBRARY_PATH=\"$SYSTEM_LD_LIBRARY_PATH\" QT_PLUGIN_PATH= pidof " +
         ShellQuote(name ? name : "");
}

CommandRun_t RunCommandForOutput(const std::string& command, int nTimeLimitMs) {
  CommandRun_t run;
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  if (!BMoveAboveStandardStreams(&fds[0]) || !BMoveAboveStandardStreams(&fds[1])) {
    CloseFd(&fds[0]);
    CloseFd(&fds[1]);
    return run;
  }

  const pid_t pid = SpawnShell(command, fds[1]);
  CloseFd(&fds[1]);
  if (pid <= 0) {
    CloseFd(&fds[0]);
    return run;
  }
  run.m_bStarted = true;

  // The end is seen through a process descriptor, so that the wait can be
  // bounded. The output is read once the shell has ended, so that the same
  // command is read in the same calls every time (the fault-injection sweep
  // counts a start's calls); the pipe is widened meanwhile to hold more than
  // is kept of it, and a command that fills it all the same waits until its
  // time is up. Without a process descriptor (an old kernel) the output is
  // read as it comes and its end waited for.
  fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(2 * k_nCommandOutputLimit));
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool bEnded = false;
  bool bOutputClosed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeLimitMs);
  while (pidFd >= 0 ? !bEnded : !bOutputClosed) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.m_bTimedOut = true;
      break;
    }
    // Rounded up, so that the limit is never cut short.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    struct pollfd wait = {pidFd >= 0 ? pidFd : fds[0], POLLIN, 0};
    const int n = poll(&wait, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    if (pidFd >= 0) {
      bEnded = true;
    } else if (!BReadOutput(fds[0], &run.m_sOutput)) {
      bOutputClosed = bEnded = true;
    }
  }
  if (pidFd >= 0) {
    // What the command wrote so far is all there; a process the shell left
    // behind (or the shell, out of time) may hold the pipe open, so nothing
    // is waited for.
    const int flags = fcntl(fds[0], F_GETFL);
    if (flags != -1) fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    while (BReadOutput(fds[0], &run.m_sOutput)) {
    }
  }
  // Whatever still runs of it goes now, before the shell is reaped, so that
  // its group id cannot have been given to another process.
  if (pidFd >= 0 || !bOutputClosed) kill(-pid, SIGKILL);
  CloseFd(&fds[0]);
  CloseFd(&pidFd);

  int status = 0;
  if (RetryOnEintr([&] { return waitpid(pid, &status, 0); }) == pid && WIFEXITED(status) &&
      !run.m_bTimedOut) {
    run.m_nExitStatus = WEXITSTATUS(status);
  }
  return run;
}

ProcessQuery_t QueryProcessesByName(const char* name) {
  ProcessQuery_t query;
  if (!name) return query;
  // pidof's complaints would be stray lines in a report; its answer is its
  // status and the ids.
  const CommandRun_t run =
      RunCommandForOutput(ProcessQueryCommand(name) + " 2> /dev/null", k_nQueryTimeLimitMs);
  query.m_bTimedOut = run.m_bTimedOut;
  query.m_bAnswered = run.m_nExitStatus == 0 || run.m_nExitStatus == 1;
  query.m_bRunning = run.m_nExitStatus == 0;
  if (!query.m_bRunning) return query;
  std::string output = run.m_sOutput;
  for (char& c : output) {
    if (c == '\n') c = ' ';
  }
  for (const std::string& word : TokenizeString(output, ' ')) {
    const uint64_t id = StringToUint64(word);
    if (id > 0 && id <= UINT32_MAX) query.m_vecPids.push_back(static_cast<uint32_t>(id));
  }
  return query;
}

bool BProcessRunning(const char* name, bool /*flag*/) {
  return QueryProcessesByName(name).m_bRunning;
}

CommandQuery_t QueryCommands(const std::vector<std::string>& names) {
  CommandQuery_t lookup;
  // Each answer ends in a zero byte, so that any path can be told from the
  // next; one the shell does not find is empty.
  std::string script;
  for (const std::string& name : names) {
    script += "p=$(command -v " + ShellQuote(name.c_str()) + ") || p=; printf '%s\\0' \"$p\"; ";
  }
  const CommandRun_t run = RunCommandForOutput(script, k_nQueryTimeLimitMs);
  lookup.m_bTimedOut = run.m_bTimedOut;
  std::vector<std::string> found;
  for (size_t start = 0; start < run.m_sOutput.size();) {
    const size_t end = run.m_sOutput.find('\0', start);
    if (end == std::string::npos) break;
    found.push_back(run.m_sOutput.substr(start, end - start));
    start = end + 1;
  }
  lookup.m_bAnswered = run.m_nExitStatus == 0 && found.size() == names.size();
  lookup.m_vecFound = lookup.m_bAnswered ? found : std::vector<std::string>(names.size());
  return lookup;
}

bool BProcessRunning(uint32_t pid) {
  if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

bool Plat_IsInDebugSession() {
  // The descriptor is shared by every caller (the log writer, assertions,
  // crash handling); the lock keeps two threads from interleaving reads.
  // One pread from the start reads the file afresh: the log writer asks for
  // every line, so the stdio stream's rewind, refill and copy are saved.
  static std::mutex s_mutex;
  static int s_statusFd = -1;
  std::lock_guard<std::mutex> lock(s_mutex);

  if (s_statusFd < 0) {
    s_statusFd = RetryOnEintr([] { return open("/proc/self/status", O_RDONLY | O_CLOEXEC); });
    if (s_statusFd < 0) return false;
  }

  // The tracer's line comes early; the rest of the file is not needed.
  char text[2048];
  const ssize_t n = RetryOnEintr([&] { return pread(s_statusFd, text, sizeof(text) - 1, 0); });
  if (n <= 0) return false;
  text[n] = '\0';

  static const char k_pchTracerLabel[] = "TracerPid:";
  const size_t labelLength = sizeof(k_pchTracerLabel) - 1;
  for (const char* line = text; *line;) {
    if (strncasecmp(line, k_pchTracerLabel, labelLength) == 0) {
      // strtol skips the separator after the label.
      return static_cast<int32_t>(strtol(line + labelLength, nullptr, 10)) != 0;
    }
    const char* next = strchr(line, '\n');
    if (!next) break;
    line = next + 1;
  }
  return false;
}
