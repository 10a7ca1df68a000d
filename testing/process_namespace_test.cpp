// The test binaries that run lark, run through their own binary (this one):
// what a test inside sees of the machine's processes, how the binary ends,
// and what is left of it.

#include "testing/process_namespace.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "testing/lark_process.h"
#include "testing/scoped_temp_dir.h"

extern char** environ;

namespace {

constexpr char k_pchStateVariable[] = "LARK_TEST_NAMESPACE";
// Names the probe's directory: its report, how it is to end, and the name
// of the process it leaves running.
constexpr char k_pchProbeVariable[] = "LARK_TEST_PROBE";
constexpr char k_pchProbeFilter[] = "--gtest_filter=ProcessNamespaceProbe.StartsLark";
constexpr std::chrono::seconds k_durInnerRun{60};

// The processes of this namespace whose command line holds `text`.
std::vector<pid_t> ProcessesWithCommandLine(const std::string& text) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string cmdline = ReadWholeFile("/proc/" + std::string(entry->d_name) + "/cmdline");
    if (cmdline.find(text) != std::string::npos) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Driven by the tests below through a binary of its own, never on its own
// (skipped then): reports what it sees, leaves a process running, starts
// lark as every end-to-end test does, and ends as it was asked to.
TEST(ProcessNamespaceProbe, StartsLark) {
  const char* dir = getenv(k_pchProbeVariable);
  if (!dir) GTEST_SKIP() << "run through the ProcessNamespace tests";
  const std::string probe = dir;
  const bool bHeron = QueryProcessesByName("heron").m_bRunning;
  ASSERT_TRUE(ScopedTempDir::WriteFile(
      probe + "/report", "shared=" + SharedProcessesReason() + "\nheron=" + std::to_string(bHeron) + "\n"));
  // Detached, as lark starts the server: only the namespace's end ends it.
  const std::string leftover = probe + "/leftover";
  ASSERT_EQ(0, symlink("/bin/sleep", leftover.c_str()));
  uint32_t pid = 0;
  ASSERT_TRUE(BCreateProcess(leftover, "30", "", &pid, false, nullptr));

  CLarkRun run;
  const ProcessResult_t result = run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();

  const std::string end = ReadWholeFile(probe + "/end");
  if (end == "fail") ADD_FAILURE() << "failing as asked";
  if (end == "abort") abort();
}

struct ProbeRun_t {
  ProcessResult_t result;
  std::string sReport;
  std::vector<pid_t> leftovers;  // still running after the binary ended
};

class ProcessNamespaceTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string shared = SharedProcessesReason();
    if (!shared.empty()) GTEST_SKIP() << "no namespaces of its own here: " << shared;
    ASSERT_FALSE(m_dir.path().empty());
    // Open to every user: the probe may run as another one.
    ASSERT_EQ(0, chmod(m_dir.path().c_str(), 0777));
  }

  // A heron of another installation, as a second checkout's suite or a
  // real runtime would run it.
  void StartForeignHeron() {
    ASSERT_FALSE(m_tree.Root().empty());
    ASSERT_TRUE(m_heron.Start({m_tree.Bin() + "/heron"}, {"PATH=/usr/bin:/bin"},
                              m_tree.Root() + "/heron.txt", true));
    ASSERT_TRUE(QueryProcessesByName("heron").m_bRunning) << "the heron cannot be seen here";
  }

  // Runs the probe through this binary, with `prefix` before it (a program
  // that runs the rest as another user), this test's environment but the
  // namespace's state, `state` for it when given, and `end` for the probe.
  ProbeRun_t RunProbe(const std::string& name, const std::string& end,
                      const std::vector<std::string>& prefix = {},
                      const char* state = nullptr) {
    const std::string probe = m_dir.At(name);
    EXPECT_EQ(0, mkdir(probe.c_str(), 0777));
    EXPECT_EQ(0, chmod(probe.c_str(), 0777));
    EXPECT_TRUE(ScopedTempDir::WriteFile(probe + "/end", end));
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      if (text.compare(0, strlen(k_pchStateVariable) + 1, std::string(k_pchStateVariable) + "=") != 0) {
        env.push_back(text);
      }
    }
    if (state) env.push_back(std::string(k_pchStateVariable) + "=" + state);
    env.push_back(std::string(k_pchProbeVariable) + "=" + probe);
    std::vector<std::string> argv = prefix;
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe"));
    argv.push_back(k_pchProbeFilter);

    ProbeRun_t run;
    CChildProcess child;
    if (child.Start(argv, env, probe + "/output")) run.result = child.Wait(k_durInnerRun);
    run.sReport = ReadWholeFile(probe + "/report");
    run.leftovers = ProcessesWithCommandLine(probe + "/leftover");
    for (pid_t pid : run.leftovers) kill(pid, SIGKILL);
    return run;
  }

  ScopedTempDir m_dir;
  CRuntimeTreeCopy m_tree;
  CChildProcess m_heron;  // ended by its destructor on every path
};

// The heron outside is not seen inside: lark starts as on an empty machine.
// Where the processes are shared, the test that would see it is skipped
// with the reason instead of failing.
TEST_F(ProcessNamespaceTest, LarkInsideDoesNotSeeAHeronOutside) {
  StartForeignHeron();
  const std::string pid = std::to_string(m_heron.Pid());

  const ProbeRun_t own = RunProbe("own", "pass");
  ASSERT_TRUE(own.result.bExited) << own.result.Describe();
  EXPECT_EQ(0, own.result.nExitStatus) << own.result.Describe();
  EXPECT_NE(std::string::npos, own.result.sStdout.find("[  PASSED  ] 1 test")) << own.result.Describe();
  EXPECT_EQ("shared=\nheron=0\n", own.sReport);

  const ProbeRun_t shared = RunProbe("shared", "pass", {}, "as this test asks");
  ASSERT_TRUE(shared.result.bExited) << shared.result.Describe();
  EXPECT_EQ(0, shared.result.nExitStatus) << shared.result.Describe();
  EXPECT_NE(std::string::npos, shared.result.sStdout.find("[  SKIPPED ] 1 test"))
      << shared.result.Describe();
  EXPECT_NE(std::string::npos,
            shared.result.sStdout.find("this test shares the machine's processes (as this test "
                                       "asks) and a heron it did not start runs (pid " + pid + ")"))
      << shared.result.Describe();
  EXPECT_EQ("", shared.sReport) << "the probe ran";
}

// The binary ends as its tests end, and nothing it started outlives it.
TEST_F(ProcessNamespaceTest, BinaryEndsAsItsTestsEndAndLeavesNothingRunning) {
  struct Row {
    const char* end;
    bool bExited;
    int nStatus;  // exit status, or the signal
  };
  const Row rows[] = {
      {"pass", true, 0},
      {"fail", true, 1},
      {"abort", false, SIGABRT},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.end);
    const ProbeRun_t run = RunProbe(std::string("end-") + row.end, row.end);
    EXPECT_EQ("shared=\nheron=0\n", run.sReport);
    ASSERT_FALSE(run.result.bTimedOut) << run.result.Describe();
    EXPECT_EQ(row.bExited, run.result.bExited) << run.result.Describe();
    EXPECT_EQ(row.nStatus, row.bExited ? run.result.nExitStatus : run.result.nSignal)
        << run.result.Describe();
    EXPECT_EQ(std::vector<pid_t>{}, run.leftovers);
  }
}

// Another user than root gets the namespaces through a user namespace of
// its own, with its own rights.
TEST_F(ProcessNamespaceTest, OtherUserGetsThemThroughAUserNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534",
                                             "--regid=65534", "--clear-groups"};
  if (access(asNobody[0].c_str(), X_OK) != 0) GTEST_SKIP() << asNobody[0] << " is missing";
  // Whether that user gets a user namespace here at all, asked of the
  // system's own tool, and can run this build.
  std::vector<std::string> check = asNobody;
  check.insert(check.end(), {"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork",
                             "--mount-proc", "/bin/sh", "-c", "test -x \"$1\" && test -x \"$2\"",
                             "sh", std::filesystem::read_symlink("/proc/self/exe"),
                             LARK_STAGED_BINARY});
  CChildProcess checker;
  ASSERT_TRUE(checker.Start(check, {"PATH=/usr/bin:/bin"}, m_dir.At("check")));
  const ProcessResult_t checked = checker.Wait(k_durInnerRun);
  if (!checked.bExited || checked.nExitStatus != 0) {
    GTEST_SKIP() << "nobody gets no user namespace here or cannot run this build: "
                 << checked.Describe();
  }
  StartForeignHeron();

  const ProbeRun_t run = RunProbe("nobody", "pass", asNobody);
  ASSERT_TRUE(run.result.bExited) << run.result.Describe();
  EXPECT_EQ(0, run.result.nExitStatus) << run.result.Describe();
  EXPECT_EQ("shared=\nheron=0\n", run.sReport);
  EXPECT_EQ(std::vector<pid_t>{}, run.leftovers);
}

}  // namespace
