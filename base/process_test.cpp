#include "base/process.h"

#include "testing/recording_log_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "testing/file_wait.h"
#include "testing/lark_process.h"
#include "testing/scoped_environment.h"
#include "testing/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A user id that no account has and no other test process uses at the same
// time, so that nothing else counts against its process limit.
uid_t SpareUid(int test) {
  return static_cast<uid_t>(200000 + (getpid() % 100000) * 2 + test);
}

// A temporary directory named by its physical path, the form getcwd gives in
// it.
class PhysicalTempDir {
 public:
  PhysicalTempDir() {
    std::error_code error;
    if (!m_dir.path().empty()) m_path = fs::canonical(m_dir.path(), error);
  }
  const std::string& Path() const { return m_path; }

 private:
  ScopedTempDir m_dir;
  std::string m_path;
};

// A descriptor that becomes readable when the process `pid` ends, whether or
// not it is our child; -1 when it cannot be had (ESRCH: already gone).
int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

struct HelperReport {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
  long Number(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? -1 : std::stol(it->second);
  }
};

// The report the helper program writes into `dir`, waiting for it.
bool ReadHelperReport(const std::string& dir, HelperReport* report) {
  const std::string path = dir + "/report";
  if (!WaitForFile(path)) return false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "arg")
      report->args.push_back(value);
    else
      report->values[key] = value;
  }
  return true;
}

// State letter and parent of a process, from /proc; state 0 when it is gone.
struct ProcStat {
  char state = 0;
  long ppid = -1;
};
ProcStat ReadProcStat(uint32_t pid) {
  ProcStat stat;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');  // the name may hold anything
  if (paren == std::string::npos) return stat;
  std::istringstream rest(text.substr(paren + 1));
  rest >> stat.state >> stat.ppid;
  return stat;
}

// Every child of this process, live or zombie, over all its threads.
std::set<long> ChildrenOfThisProcess() {
  std::set<long> children;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    long pid;
    while (in >> pid) children.insert(pid);
  }
  return children;
}

std::string HelperProgram() { return LARK_PROCESS_TEST_HELPER; }

// Reads one byte within the wait limit; 0 on timeout, end of file or error.
char ReadByteWithin(int fd) {
  const auto deadline = Clock::now() + k_WaitLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    char c;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    return r == 1 ? c : 0;
  }
}

// Reaps `pid` within the wait limit, killing it when it is late. Its exit
// status, or -1.
int ReapWithin(pid_t pid) {
  int status = 0;
  const int fd = OpenPidFd(pid);
  pid_t r = 0;
  bool done = WaitOn(fd, [&] {
    do {
      r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;
  });
  if (fd >= 0) close(fd);
  if (!done) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return (r == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

// Runs `fn` in a forked child and returns the text it produced, or
// "(failed)". The child makes no gtest checks of its own.
std::string RunForText(const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "(failed)";
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "(failed)";
  }
  if (child == 0) {
    close(fds[0]);
    std::string text = fn();
    ssize_t n = write(fds[1], text.data(), text.size());
    _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  for (char c; (c = ReadByteWithin(fds[0])) != 0;) text += c;
  close(fds[0]);
  return ReapWithin(child) == 0 ? text : "(failed)";
}

// RunForText under the user id `uid`. Needs root.
std::string RunAsOtherUser(uid_t uid, const std::function<std::string()>& fn) {
  return RunForText([&] {
    if (setgid(uid) != 0 || setuid(uid) != 0) return std::string("(setuid)");
    return fn();
  });
}

class ProcessLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }
  PhysicalTempDir m_dir;
  CRecordingLogSink m_log;
};

TEST_F(ProcessLaunchTest, StartsDetachedInTheProgramsOwnDirectory) {
  // Its own name, so that looking it up by name cannot find anything else.
  const std::string name = "lkprobe" + std::to_string(getpid());
  const std::string program = m_dir.Path() + "/" + name;
  ASSERT_EQ(symlink(HelperProgram().c_str(), program.c_str()), 0);
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_dir.Path() + "/hold", "x"));
  const std::set<long> childrenBefore = ChildrenOfThisProcess();

  // Signals the caller blocks stay blocked across fork and exec unless the
  // launch clears the mask.
  sigset_t block, saved;
  sigemptyset(&block);
  for (int sig : {SIGTERM, SIGUSR1, SIGCHLD, SIGRTMIN}) sigaddset(&block, sig);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
  uint32_t pid = 0;
  std::string output = "untouched";
  const bool started = BCreateProcess(program, "", "", &pid, false, &output);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &saved, nullptr), 0);
  ASSERT_TRUE(started);

  // The intermediate child is reaped and the program is not ours.
  EXPECT_EQ(ChildrenOfThisProcess(), childrenBefore);
  EXPECT_EQ(output, "untouched");
  HelperReport report;
  ASSERT_TRUE(ReadHelperReport(m_dir.Path(), &report));
  EXPECT_EQ(report.Number("pid"), static_cast<long>(pid));
  EXPECT_EQ(report.values["cwd"], m_dir.Path());
  EXPECT_EQ(report.values["argv0"], program);
  EXPECT_TRUE(report.args.empty());
  EXPECT_EQ(report.values["blocked"], "");
  // A session of its own, led by the intermediate child that is gone, so
  // the program can never take a controlling terminal.
  EXPECT_NE(report.Number("sid"), static_cast<long>(getsid(0)));
  EXPECT_EQ(report.Number("pgid"), report.Number("sid"));
  EXPECT_NE(report.Number("sid"), static_cast<long>(pid));
  ProcStat stat = ReadProcStat(pid);
  EXPECT_NE(stat.state, 0);
  EXPECT_NE(stat.ppid, static_cast<long>(getpid()));

  // Both queries see it while it runs.
  EXPECT_TRUE(BProcessRunning(pid));
  EXPECT_TRUE(BProcessRunning(name.c_str(), false));
  fs::remove(m_dir.Path() + "/hold");
  EXPECT_TRUE(m_log.Texts().empty());
}

TEST_F(ProcessLaunchTest, ArgumentsReachTheProgram) {
  struct Row {
    const char* text;  // for the text form; null: use `vec`
    std::vector<std::string> vec;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"", {}, {}},
      {"a", {}, {"a"}},
      {"a  b", {}, {"a", "", "b"}},
      {" a ", {}, {"", "a", ""}},
      {nullptr, {"one word", "", "'q' $HOME"}, {"one word", "", "'q' $HOME"}},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(::testing::Message()
                 << "row " << i << ": \"" << (row.text ? row.text : "(vector)")
                 << "\"");
    const std::string dir = m_dir.Path() + "/row" + std::to_string(i);
    ASSERT_TRUE(fs::create_directory(dir));
    uint32_t pid = 0;
    bool started = row.text ? BCreateProcess(HelperProgram(), row.text, dir,
                                             &pid, false, nullptr)
                            : BCreateProcess(HelperProgram(), row.vec, dir,
                                             &pid, false, nullptr);
    ASSERT_TRUE(started);
    HelperReport report;
    ASSERT_TRUE(ReadHelperReport(dir, &report));
    EXPECT_EQ(report.args, row.expected);
    EXPECT_EQ(report.values["cwd"], dir);
  }
}

TEST_F(ProcessLaunchTest, MissingWorkingDirectoryFailsAndIsLogged) {
  const std::string missing = m_dir.Path() + "/missing";
  const std::string helper = HelperProgram();
  const std::set<long> childrenBefore = ChildrenOfThisProcess();

  // Given, and derived from the program's path by the vector form.
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()), nullptr};
  uint32_t pid = 0;
  EXPECT_FALSE(
      BCreateProcess(missing.c_str(), argv.data(), &pid, false, nullptr));
  EXPECT_EQ(pid, 0xFFFFFFFFu);
  const std::string inMissing = missing + "/program";
  pid = 0;
  EXPECT_FALSE(BCreateProcess(inMissing, std::vector<std::string>{}, "", &pid,
                              false, nullptr));
  EXPECT_EQ(pid, 0xFFFFFFFFu);

  EXPECT_EQ(m_log.Texts(),
            (std::vector<std::string>{
                "Failed to change directory to '" + missing +
                    "' when launching process '" + helper + "': 2\n",
                "Failed to change directory to '" + missing +
                    "' when launching process '" + inMissing + "': 2\n"}));
  EXPECT_EQ(ChildrenOfThisProcess(), childrenBefore);
}

TEST_F(ProcessLaunchTest, ProgramWithoutDirectoryRunsInCallersDirectory) {
  // A bare name is found on PATH; it has no directory of its own to enter.
  const std::string report = m_dir.Path() + "/report";
  uint32_t pid = 0;
  ASSERT_TRUE(BCreateProcess(
      "sh",
      std::vector<std::string>{"-c", "pwd -P > '" + report + ".tmp' && mv '" +
                                         report + ".tmp' '" + report + "'"},
      "", &pid, false, nullptr));
  EXPECT_GT(pid, 0u);
  ASSERT_TRUE(WaitForFile(report));
  std::ifstream in(report);
  std::string dir;
  std::getline(in, dir);
  EXPECT_EQ(dir, fs::current_path().string());
  EXPECT_TRUE(m_log.Texts().empty());
}

TEST_F(ProcessLaunchTest, ProgramThatCannotRunFailsAndLeavesNoProcess) {
  const std::string directory = m_dir.Path() + "/directory";
  ASSERT_TRUE(fs::create_directory(directory));
  // No execute bit at all: exec refuses it even to root.
  const std::string plain = m_dir.Path() + "/plain";
  ASSERT_TRUE(ScopedTempDir::WriteFile(plain, "#!/bin/sh\ntouch ran\n"));
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  const std::string missing = "lark-no-such-program-" + std::to_string(getpid());
  struct Row {
    std::string program;
    std::string reason;
  };
  const Row rows[] = {
      // In the root directory: the derived directory is empty, none is entered.
      {"/" + missing, "No such file or directory"},
      {missing, "No such file or directory"},  // searched on PATH
      {directory, "Permission denied"},
      {plain, "Permission denied"},
  };
  // Whatever the failed launch leaves behind is adopted by this process.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::set<long> childrenBefore = ChildrenOfThisProcess();
  std::vector<std::string> expectedLog;
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << row.program);
    uint32_t pid = 0;
    EXPECT_FALSE(BCreateProcess(row.program, "", "", &pid, false, nullptr));
    EXPECT_EQ(pid, 0xFFFFFFFFu);
    expectedLog.push_back("Unable to execute process: " + row.program + " (" +
                          row.reason + ")\n");
  }
  const std::set<long> childrenAfter = ChildrenOfThisProcess();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(m_log.Texts(), expectedLog);
  EXPECT_EQ(childrenAfter, childrenBefore);
  for (long child : childrenAfter)
    if (!childrenBefore.count(child)) ReapWithin(static_cast<pid_t>(child));
  EXPECT_FALSE(fs::exists(m_dir.Path() + "/ran"));
}

// The intermediate child waits for the exec's result on a pipe; a signal
// that interrupts that read must not make a failed exec look like a start.
// strace, attached once the helper is ready, fails the first read of each
// of the helper's processes once with EINTR: in the intermediate child that
// is the wait (in the helper itself, the read of the child's report).
TEST_F(ProcessLaunchTest, InterruptedWaitForTheExecStillReportsItsFailure) {
  const char* const strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << strace << " is missing (tools/install-deps installs it)";
  }
  const std::string missing = "lark-no-such-program-" + std::to_string(getpid());
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  const std::string helperOut = m_dir.Path() + "/helper.out";
  CChildProcess helper;
  ASSERT_TRUE(helper.Start({LARK_PROCESS_LAUNCH_TEST_HELPER, missing}, env, helperOut));
  ASSERT_TRUE(WaitForChangeBeside(helperOut, [&] { return ReadWholeFile(helperOut) == "ready\n"; }));

  const std::string trace = m_dir.Path() + "/trace";
  const std::string tracerOut = m_dir.Path() + "/tracer.out";
  CChildProcess tracer;
  ASSERT_TRUE(tracer.Start({strace, "-f", "-o", trace, "-e", "trace=read", "-e",
                            "inject=read:error=EINTR:when=1", "-p", std::to_string(helper.Pid())},
                           env, tracerOut));
  // strace says "Process <pid> attached", or why it cannot.
  const std::string tracerErr = tracerOut + ".err";
  ASSERT_TRUE(WaitForChangeBeside(tracerErr, [&] {
    const std::string text = ReadWholeFile(tracerErr);
    return text.find("attached") != std::string::npos || text.find("ptrace") != std::string::npos;
  })) << ReadWholeFile(tracerErr);
  const std::string attach = ReadWholeFile(tracerErr);
  if (attach.find("attached") == std::string::npos) GTEST_SKIP() << "no tracing here: " << attach;

  const std::string helperPid = std::to_string(helper.Pid());
  ASSERT_EQ(0, kill(helper.Pid(), SIGUSR1));
  const ProcessResult_t launched = helper.Wait(std::chrono::seconds(20));
  const ProcessResult_t traced = tracer.Wait(std::chrono::seconds(20));
  EXPECT_EQ("ready\nstarted=0 pid=4294967295\n", launched.sStdout) << launched.Describe();
  EXPECT_TRUE(traced.bExited) << traced.Describe();

  // The error reached a process besides the helper: the intermediate child
  // (the grandchild, whose exec fails, reads nothing).
  std::set<std::string> injected;
  std::istringstream lines(ReadWholeFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(INJECTED)") != std::string::npos) injected.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(1u, injected.count(helperPid)) << ReadWholeFile(trace);
  EXPECT_EQ(2u, injected.size()) << ReadWholeFile(trace);
}

TEST_F(ProcessLaunchTest, RelativeProgramPathIsTakenFromTheCallersDirectory) {
  const std::string sub = m_dir.Path() + "/sub";
  ASSERT_TRUE(fs::create_directory(sub));
  ASSERT_EQ(symlink(HelperProgram().c_str(), (sub + "/prog").c_str()), 0);
  struct Row {
    std::string program;  // run from m_dir
    std::string argv0;
  };
  const Row rows[] = {
      {"sub/prog", sub + "/prog"},
      {"./sub/prog", m_dir.Path() + "/./sub/prog"},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << row.program);
    fs::remove(sub + "/report");
    // The working directory belongs to the whole process: changed in a child.
    const std::string got = RunForText([&] {
      if (chdir(m_dir.Path().c_str()) != 0) return std::string("chdir");
      uint32_t pid = 0;
      bool started = BCreateProcess(row.program, std::vector<std::string>{"a"},
                                    "", &pid, false, nullptr);
      std::string text = std::to_string(started);
      for (const std::string& line : m_log.Texts()) text += " " + line;
      return text;
    });
    ASSERT_EQ(got, "1");
    HelperReport report;
    ASSERT_TRUE(ReadHelperReport(sub, &report));
    EXPECT_EQ(report.values["argv0"], row.argv0);
    EXPECT_EQ(report.values["cwd"], sub);
    EXPECT_EQ(report.args, std::vector<std::string>{"a"});
  }
}

TEST_F(ProcessLaunchTest, RelativeProgramPathFailsWhenTheCallersDirectoryIsGone) {
  const std::string gone = m_dir.Path() + "/gone";
  ASSERT_TRUE(fs::create_directory(gone));
  const std::string got = RunForText([&] {
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
      return std::string("setup");
    uint32_t pid = 7;
    bool started = BCreateProcess("sub/prog", "", "", &pid, false, nullptr);
    std::string text = std::to_string(started) + " " + std::to_string(pid);
    for (const std::string& line : m_log.Texts()) text += " " + line;
    return text;
  });
  EXPECT_EQ(got,
            "0 0 Unable to read the current directory to start process: "
            "sub/prog\n");
}

TEST_F(ProcessLaunchTest, NoDescriptorForAPipeFailsAndIsLogged) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The two lowest free descriptors: the caller's pipe takes both.
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  close(first);
  close(second);
  struct Row {
    int limit;
    uint32_t pid;
  };
  const Row rows[] = {
      // No new descriptor at all: the caller's pipe fails, no child is made.
      {first, 0},
      // Room for the caller's pipe only: the intermediate child, having
      // closed one end, cannot make the grandchild's.
      {second + 1, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "descriptor limit " << row.limit);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(row.limit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    uint32_t pid = 7;
    bool started =
        BCreateProcess(HelperProgram(), "", m_dir.Path(), &pid, false, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(pid, row.pid);
  }
  EXPECT_FALSE(fs::exists(m_dir.Path() + "/report"));
  EXPECT_EQ(m_log.Texts(), std::vector<std::string>(2, "Failed to create PID pipe\n"));
}

TEST_F(ProcessLaunchTest, ForkFailuresAreReportedAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run under a spare user id";
  // RLIMIT_NPROC counts the processes of the real user id; the child is the
  // only process of its user, so a limit of 1 stops the first fork and 2 the
  // second.
  struct Row {
    rlim_t limit;
    std::string expected;
  };
  const std::string helper = HelperProgram();
  const Row rows[] = {
      {1, "0 0 Unable to fork child to start process: " + helper + "\n"},
      {2, "0 4294967295 Unable to fork grandchild to start process: " + helper +
              "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "process limit " << row.limit);
    std::string got = RunAsOtherUser(SpareUid(0), [&] {
      rlimit limit = {row.limit, row.limit};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) return std::string("setrlimit");
      CRecordingLogSink log;
      uint32_t pid = 7;
      // A directory the spare user may enter.
      bool started = BCreateProcess(helper, "", "/", &pid, false, nullptr);
      std::string text = std::to_string(started) + " " + std::to_string(pid);
      for (const std::string& line : log.Texts()) text += " " + line;
      return text;
    });
    EXPECT_EQ(got, row.expected);
  }
}

TEST(ProcessRunningTest, ById) {
  // A process that has been reaped leaves an id nobody has.
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(ReapWithin(gone), 0);

  struct Row {
    uint32_t pid;
    bool expected;
  };
  const Row rows[] = {
      {static_cast<uint32_t>(getpid()), true},
      {0, true},            // the caller's process group
      {0xFFFFFFFFu, true},  // every process the caller may signal
      {static_cast<uint32_t>(gone), false},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(::testing::Message()
                 << "row " << i << ": pid " << rows[i].pid);
    EXPECT_EQ(BProcessRunning(rows[i].pid), rows[i].expected);
  }
}

TEST(ProcessRunningTest, ProcessOfAnotherUserIsRunning) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run under a spare user id";
  const uint32_t parent = static_cast<uint32_t>(getpid());
  // From the other user's side this process may not be signalled (EPERM).
  std::string got = RunAsOtherUser(SpareUid(1), [&] {
    bool refused = kill(static_cast<pid_t>(parent), 0) != 0 && errno == EPERM;
    return std::string(refused ? "refused " : "allowed ") +
           (BProcessRunning(parent) ? "running" : "not running");
  });
  EXPECT_EQ(got, "refused running");
}

TEST(ProcessRunningTest, ByName) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string self = fs::read_symlink("/proc/self/exe").filename();
  const std::string injected = dir.path() + "/injected";
  struct Row {
    std::string name;
    bool expected;
  };
  const Row rows[] = {
      {self, true},
      {"lark-no-such-process-" + std::to_string(getpid()), false},
      {"", false},
      // Reaches pidof as one word; the shell runs nothing of it.
      {self + "; touch " + injected, false},
      {"$(touch " + injected + ")", false},
      {"'; touch " + injected + "; '", false},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << rows[i].name);
    EXPECT_EQ(BProcessRunning(rows[i].name.c_str(), false), rows[i].expected);
    // The ids come from the same command line, and agree on the answer.
    const ProcessQuery_t query = QueryProcessesByName(rows[i].name.c_str());
    EXPECT_EQ(query.m_bRunning, rows[i].expected);
    const std::vector<uint32_t>& pids = query.m_vecPids;
    EXPECT_EQ(rows[i].expected,
              std::find(pids.begin(), pids.end(), static_cast<uint32_t>(getpid())) != pids.end());
    EXPECT_FALSE(fs::exists(injected));
  }
}

// Whether the process `pid` ends (or has ended) within two seconds: a
// SIGKILL takes effect after kill() returns.
bool BEndsSoon(pid_t pid) {
  const int fd = OpenPidFd(pid);
  if (fd < 0) return errno == ESRCH;
  struct pollfd ended = {fd, POLLIN, 0};
  const int n = poll(&ended, 1, 2000);
  close(fd);
  return n == 1;
}

// How a command ends, what it leaves in the output, and that the runner
// comes back within the limit however the command behaves. A FIFO that no
// one opens for writing is what hangs.
TEST(CommandRunTest, EndsAsTheCommandDoesOrWhenItsTimeIsUp) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string fifo = dir.At("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string pidFile = dir.At("pid");
  const int k_nLimitMs = 300;
  struct Row {
    std::string command;
    bool bTimedOut;
    int status;
    std::string output;
  } const rows[] = {
      {"printf 'a\\0b'", false, 0, std::string("a\0b", 3)},
      {"exit 3", false, 3, ""},
      {"kill -9 $$", false, -1, ""},
      // Standard input is /dev/null, not the caller's.
      {"cat; echo done", false, 0, "done\n"},
      // Output beyond 64 KiB is drained and dropped, so the writer ends.
      {"head -c 100000 /dev/zero", false, 0, std::string(64 * 1024, '\0')},
      {"echo before; cat '" + fifo + "'", true, -1, "before\n"},
      // The output closed, the command still running.
      {"exec > /dev/null; cat '" + fifo + "'", true, -1, ""},
      // The shell gone, what it started holding the output: the command has
      // ended with the shell, and the rest is killed with it.
      {"cat '" + fifo + "' & echo $! > '" + pidFile + "'; echo gone", false, 0, "gone\n"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].command);
    std::remove(pidFile.c_str());
    const auto start = Clock::now();
    const CommandRun_t run = RunCommandForOutput(rows[i].command, k_nLimitMs);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(run.m_bStarted);
    EXPECT_EQ(rows[i].bTimedOut, run.m_bTimedOut);
    EXPECT_EQ(rows[i].status, run.m_nExitStatus);
    EXPECT_EQ(rows[i].output, run.m_sOutput);
    EXPECT_LT(took, std::chrono::milliseconds(k_nLimitMs + 2000));
    if (rows[i].bTimedOut) {
      EXPECT_GE(took, std::chrono::milliseconds(k_nLimitMs));
    }
    const std::string pid = ReadWholeFile(pidFile);
    if (!pid.empty() && !BEndsSoon(std::stoi(pid))) {
      ADD_FAILURE() << "left running: " << pid;
      kill(std::stoi(pid), SIGKILL);
    }
  }
}

// The command gets SIGPIPE at its default action and no signal blocked,
// whatever the caller ignores or blocks (lark ignores SIGPIPE).
TEST(CommandRunTest, CommandGetsDefaultSignals) {
  struct sigaction ignore = {}, oldPipe = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &oldPipe));
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &term, &oldMask));
  const CommandRun_t pipeRun = RunCommandForOutput("kill -PIPE $$; echo alive", 5000);
  const CommandRun_t termRun = RunCommandForOutput("kill -TERM $$; echo alive", 5000);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  EXPECT_EQ(-1, pipeRun.m_nExitStatus);
  EXPECT_EQ("", pipeRun.m_sOutput);
  EXPECT_EQ(-1, termRun.m_nExitStatus);
  EXPECT_EQ("", termRun.m_sOutput);
}

// A pidof that does not answer is cut off after the query's limit, and the
// answer says so; it reads as no process.
TEST(ProcessRunningTest, PidofThatHangsRunsOutOfTime) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(WriteHangingProgram(dir.path(), "pidof"));
  CScopedEnvironment env;
  env.Set("PATH", dir.path() + ":" + getenv("PATH"));
  const std::string self = fs::read_symlink("/proc/self/exe").filename();
  const auto start = Clock::now();
  const ProcessQuery_t query = QueryProcessesByName(self.c_str());
  const auto took = Clock::now() - start;
  EXPECT_TRUE(query.m_bTimedOut);
  EXPECT_FALSE(query.m_bRunning);
  EXPECT_TRUE(query.m_vecPids.empty());
  EXPECT_GE(took, std::chrono::milliseconds(k_nQueryTimeLimitMs));
  EXPECT_LT(took, std::chrono::milliseconds(k_nQueryTimeLimitMs + 3000));
}

// What /bin/sh finds, asked of the shell itself: its own rules for a file
// that is not executable or a directory, the working directory for an empty
// PATH, its default path without one; one answer a name, in order.
TEST(CommandLookupTest, TheShellsOwnAnswer) {
  PhysicalTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string base = dir.Path();
  for (const char* sub : {"a", "b", "c", "d"}) {
    ASSERT_EQ(0, mkdir((base + "/" + sub).c_str(), 0755));
  }
  ASSERT_TRUE(ScopedTempDir::WriteFile(base + "/a/prog", "#!/bin/sh\n"));  // not executable
  ASSERT_EQ(0, mkdir((base + "/b/prog").c_str(), 0755));                    // a directory
  for (const char* sub : {"c", "d"}) {
    const std::string prog = base + "/" + sub + "/prog";
    ASSERT_TRUE(ScopedTempDir::WriteFile(prog, "#!/bin/sh\n"));
    ASSERT_EQ(0, chmod(prog.c_str(), 0755));
  }
  const std::string injected = base + "/injected";
  struct Row {
    std::optional<std::string> path;  // unset without one
    std::vector<std::string> names;
    std::vector<std::string> expected;
  } const rows[] = {
      {base + "/a:" + base + "/b:" + base + "/c:" + base + "/d", {"prog"}, {base + "/c/prog"}},
      {base + "/a:" + base + "/b", {"prog"}, {""}},
      {base + "/d", {"no-such-prog", "prog", "no-such-prog"}, {"", base + "/d/prog", ""}},
      // The working directory (d) is the empty element.
      {"", {"prog"}, {"prog"}},
      {base + "/c::", {"prog"}, {base + "/c/prog"}},
      {base + "/a::", {"prog"}, {"prog"}},
      // One word each; nothing of it runs.
      {base + "/d", {"prog'; touch '" + injected, "$(touch " + injected + ")"}, {"", ""}},
  };
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(nullptr, cwd);
  ASSERT_EQ(0, chdir((base + "/d").c_str()));
  CScopedEnvironment env;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": PATH=" + rows[i].path.value_or("(unset)"));
    env.Apply("PATH", rows[i].path);
    const CommandQuery_t lookup = QueryCommands(rows[i].names);
    EXPECT_TRUE(lookup.m_bAnswered);
    EXPECT_FALSE(lookup.m_bTimedOut);
    EXPECT_EQ(rows[i].expected, lookup.m_vecFound);
    EXPECT_FALSE(fs::exists(injected));
  }
  // Without PATH the shell's own default path counts, which has /bin.
  env.Unset("PATH");
  const CommandQuery_t lookup = QueryCommands({"sh", "prog"});
  ASSERT_EQ(2u, lookup.m_vecFound.size());
  EXPECT_EQ(0u, lookup.m_vecFound[0].find('/')) << lookup.m_vecFound[0];
  EXPECT_EQ("/sh", lookup.m_vecFound[0].substr(lookup.m_vecFound[0].size() - 3));
  EXPECT_EQ("", lookup.m_vecFound[1]);
  EXPECT_EQ(0, chdir(cwd));
  free(cwd);
}

// A forked child traces this very process and detaches on request (or when
// this process closes its end of the pipe).
TEST(DebugSessionTest, TrueWhileTracedFalseAfterDetach) {
  ASSERT_FALSE(Plat_IsInDebugSession())
      << "the tests must run without a tracer";
  int toTracer[2], fromTracer[2];
  ASSERT_EQ(pipe2(toTracer, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromTracer, O_CLOEXEC), 0);
  const pid_t tracee = getpid();
  const pid_t tracer = fork();
  ASSERT_GE(tracer, 0);
  if (tracer == 0) {
    close(toTracer[1]);
    close(fromTracer[0]);
    alarm(30);  // a tracer that dies detaches, whatever happens to the test
    char c = 0;
    if (read(toTracer[0], &c, 1) != 1 || c != 'g') _exit(1);
    char ack = ptrace(PTRACE_SEIZE, tracee, nullptr, nullptr) == 0 ? 'a' : 'e';
    if (write(fromTracer[1], &ack, 1) != 1 || ack != 'a') _exit(1);
    ssize_t ignored = read(toTracer[0], &c, 1);  // request or end of file
    (void)ignored;
    // Detaching needs the tracee stopped.
    if (ptrace(PTRACE_INTERRUPT, tracee, nullptr, nullptr) != 0) _exit(1);
    int status = 0;
    pid_t r;
    while ((r = waitpid(tracee, &status, __WALL)) < 0 && errno == EINTR) {
    }
    if (r != tracee || !WIFSTOPPED(status)) _exit(1);
    // A signal caught on its way to the tracee is handed back.
    long sig = (status >> 16) == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
    if (ptrace(PTRACE_DETACH, tracee, nullptr, reinterpret_cast<void*>(sig)) !=
        0)
      _exit(1);
    _exit(write(fromTracer[1], "d", 1) == 1 ? 0 : 1);
  }
  close(toTracer[0]);
  close(fromTracer[1]);
  // Where the Yama module restricts tracing, allow this one tracer.
  int allowed = prctl(PR_SET_PTRACER, tracer, 0, 0, 0);
  EXPECT_TRUE(allowed == 0 || errno == EINVAL);

  bool attached =
      write(toTracer[1], "g", 1) == 1 && ReadByteWithin(fromTracer[0]) == 'a';
  EXPECT_TRUE(attached);
  bool tracedSeen = attached && Plat_IsInDebugSession();
  bool detached = attached && write(toTracer[1], "x", 1) == 1 &&
                  ReadByteWithin(fromTracer[0]) == 'd';
  close(toTracer[1]);
  close(fromTracer[0]);
  EXPECT_EQ(ReapWithin(tracer), 0);
  if (allowed == 0) prctl(PR_SET_PTRACER, 0, 0, 0, 0);

  EXPECT_TRUE(tracedSeen);
  EXPECT_TRUE(detached);
  EXPECT_FALSE(Plat_IsInDebugSession());
}

}  // namespace
