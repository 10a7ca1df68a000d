// The sink's state (registration, dumped sites, the dump switch) is fixed
// once per process, so every case runs testing/crash_test_helper afresh and
// reads the crash reports of the stand-in platform client library and the
// transcript of the stand-in runtime library.

#include "runtime_common/vrassert.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/crash_reports.h"
#include "testing/lark_process.h"
#include "testing/traced_process.h"

namespace {

constexpr char kPrefix[] = "<non-buildbot build>\n";

class VRAssertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_run.Home().empty());
    m_run.SetEnvironment("TOLVA_SIM_DUMP_DIR", DumpDir());
  }

  std::string DumpDir() const { return m_run.Home() + "/dumps"; }
  ProcessResult_t Helper(const std::vector<std::string>& args) {
    return m_run.Run(args, LARK_CRASH_TEST_HELPER);
  }

  CLarkRun m_run;
};

// The "assert: <file>:<line>: <message>" lines of the helper, as
// (file, line, message).
struct ReportedAssert {
  std::string file, line, message;
};
std::vector<ReportedAssert> Asserts(const std::string& output) {
  std::vector<ReportedAssert> asserts;
  size_t pos = 0;
  while ((pos = output.find("assert: ", pos)) != std::string::npos) {
    const size_t end = output.find('\n', pos);
    const std::string line = output.substr(pos + 8, end - pos - 8);
    const size_t colon = line.find(':'), second = line.find(": ", colon + 1);
    asserts.push_back({line.substr(0, colon), line.substr(colon + 1, second - colon - 1),
                       line.substr(second + 2)});
    pos = end;
  }
  return asserts;
}

// The comment the sink asks for, up to the log lines.
std::string CommentHead(const ReportedAssert& site) {
  return kPrefix + ("Assert( " + site.message + " ) " + site.file + "(" + site.line + ")\n\n");
}

std::string DispatcherLine(const ReportedAssert& site) {
  return "ASSERT: \"" + site.message + "\" at " + site.file + ":" + site.line + ".\n";
}

TEST_F(VRAssertTest, EachSiteDumpsOnce) {
  const ProcessResult_t result = Helper({"assert-sites"});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
  const std::vector<ReportedAssert> asserts = Asserts(result.sStdout);
  ASSERT_EQ(asserts.size(), 3u) << result.Describe();
  ASSERT_EQ(asserts[0].line, asserts[1].line);  // the same site twice
  ASSERT_NE(asserts[0].line, asserts[2].line);

  const std::vector<CrashReport_t> reports = ReadCrashReports(DumpDir());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Field("reason"), "requested");
  // The log lines end with the dispatcher's line for this failure.
  EXPECT_EQ(reports[0].sComment, CommentHead(asserts[0]) + DispatcherLine(asserts[0]));
  EXPECT_EQ(reports[1].sComment, CommentHead(asserts[2]) + DispatcherLine(asserts[0]) +
                                     DispatcherLine(asserts[1]) + DispatcherLine(asserts[2]));
}

TEST_F(VRAssertTest, OnlyExactlyOneDisablesAssertionDumps) {
  struct Case {
    const char* value;  // null: unset
    size_t dumps;
  };
  const Case cases[] = {{"1", 0}, {"2", 1}, {"yes", 1}, {"true", 1}, {nullptr, 1}};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + (cases[i].value ? cases[i].value : "unset"));
    CLarkRun run;
    const std::string dumps = run.Home() + "/dumps";
    run.SetEnvironment("TOLVA_SIM_DUMP_DIR", dumps);
    if (cases[i].value) run.SetEnvironment("TOLVAVR_DISABLE_ASSERT_MINIDUMP", cases[i].value);
    const ProcessResult_t result = run.Run({"assert"}, LARK_CRASH_TEST_HELPER);
    ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
    EXPECT_EQ(ReadCrashReports(dumps).size(), cases[i].dumps);
  }
}

TEST_F(VRAssertTest, FatalAssertionAbortsAfterItsDump) {
  const ProcessResult_t result = Helper({"assert-fatal"});
  ASSERT_FALSE(result.bTimedOut);
  EXPECT_FALSE(result.bExited) << result.Describe();
  EXPECT_EQ(result.nSignal, SIGABRT) << result.Describe();
  EXPECT_EQ(result.sStdout.find("continued"), std::string::npos) << result.Describe();
  const std::vector<ReportedAssert> asserts = Asserts(result.sStdout);
  ASSERT_EQ(asserts.size(), 1u) << result.Describe();
  EXPECT_NE(result.sStderr.find(DispatcherLine(asserts[0]) +
                                "Aborting due to fatal assertion failure.\n"),
            std::string::npos)
      << result.Describe();

  // The assertion's dump, then the crash handler's for the abort.
  const std::vector<CrashReport_t> reports = ReadCrashReports(DumpDir());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Field("reason"), "requested");
  EXPECT_EQ(reports[0].sComment, CommentHead(asserts[0]) + DispatcherLine(asserts[0]));
  EXPECT_EQ(reports[1].Field("reason"), "signal 6 (SIGABRT)");
}

TEST_F(VRAssertTest, GpuCaptureGoesToTheClientInterfaceFirstFromOneSink) {
  struct Case {
    const char* scenario;
    const char* gpuvis;  // null: unset
    const char* interface;  // null: nothing sent
  };
  const Case cases[] = {
      {"{}", "1", "IGrebeInternal_XXX"},
      {R"({"missing_interfaces": ["IGrebeInternal_XXX"]})", "true", "IHeronInternal_XXX"},
      {R"({"missing_interfaces": ["IGrebeInternal_XXX", "IHeronInternal_XXX"]})", "1", nullptr},
      {"{}", "0", nullptr},
      {"{}", nullptr, nullptr},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].scenario + " with " +
                 (cases[i].gpuvis ? cases[i].gpuvis : "unset"));
    CLarkRun run;
    run.SetEnvironment("TOLVA_SIM_DUMP_DIR", run.Home() + "/dumps");
    run.SetScenario(cases[i].scenario);
    if (cases[i].gpuvis) run.SetEnvironment("TOLVAVR_GPUVIS_ON_ASSERT", cases[i].gpuvis);
    // The helper registers the sink a second time before it asserts.
    const ProcessResult_t result = run.Run({"assert-in-session"}, LARK_CRASH_TEST_HELPER);
    ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    const std::vector<Json::Value> sends = run.Transcript().Calls("MailboxSend");
    ASSERT_EQ(sends.size(), cases[i].interface ? 1u : 0u) << run.Transcript().Dump();
    if (cases[i].interface) {
      EXPECT_EQ(sends[0]["interface"].asString(), cases[i].interface);
      EXPECT_EQ(sends[0]["mailbox"].asString(), "egret_mailbox");
      Json::Value message;
      message["type"] = "gpu_profiler_capture";
      EXPECT_EQ(sends[0]["message"], message) << sends[0].toStyledString();
    }
    EXPECT_EQ(ReadCrashReports(run.Home() + "/dumps").size(), 1u);
  }
}

TEST_F(VRAssertTest, NoGpuCaptureBeforeASession) {
  m_run.SetEnvironment("TOLVAVR_GPUVIS_ON_ASSERT", "1");
  const ProcessResult_t result = Helper({"assert"});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
  EXPECT_TRUE(m_run.Transcript().Entries().empty()) << m_run.Transcript().Dump();
  EXPECT_EQ(ReadCrashReports(DumpDir()).size(), 1u);
}

TEST_F(VRAssertTest, AttachedDebuggerStopsAtTheAssertion) {
  // Without a debugger there is no stop: the run would die of SIGTRAP.
  const ProcessResult_t plain = Helper({"assert"});
  EXPECT_TRUE(plain.bExited && plain.nExitStatus == 0) << plain.Describe();

  // The leak check at exit cannot run under a tracer.
  m_run.SetEnvironment("ASAN_OPTIONS", "verify_asan_link_order=0:handle_segv=0:detect_leaks=0");
  const TracedRun_t run =
      RunTraced({LARK_CRASH_TEST_HELPER, "assert"}, m_run.Environment(), ETraceFrom::Start);
  ASSERT_TRUE(run.bAttached) << run.result.Describe();
  ASSERT_TRUE(run.result.bExited && run.result.nExitStatus == 0) << run.result.Describe();
  EXPECT_EQ(run.nTrapStops, 1) << run.result.Describe();
  // The stop comes after the sinks; the process goes on when the debugger does.
  EXPECT_NE(run.result.sStdout.find("assert: "), std::string::npos);
  EXPECT_NE(run.result.sStdout.find("continued\n"), std::string::npos);
}

}  // namespace
