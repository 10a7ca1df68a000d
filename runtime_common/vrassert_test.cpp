// The sink's state (registration, dumped sites, the dump switch) is fixed
// once per process, so every case runs testing/crash_test_helper afresh and
// reads the crash reports of the stand-in platform client library and the
// transcript of the stand-in runtime library.

#include "runtime_common/vrassert.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "testing/crash_reports.h"
#include "testing/log_text.h"

namespace {

constexpr char k_pchPrefix[] = "<non-buildbot build>\n";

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
  return k_pchPrefix + ("Assert( " + site.message + " ) " + site.file + "(" + site.line + ")\n\n");
}

std::string DispatcherLine(const ReportedAssert& site) {
  return "ASSERT: \"" + site.message + "\" at " + site.file + ":" + site.line + ".\n";
}

TEST(VRAssert, EachSiteDumpsOnce) {
  CCrashHelperRun run;
  const ProcessResult_t result = run.RunHelper({"assert-sites"});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
  const std::vector<ReportedAssert> asserts = Asserts(result.sStdout);
  ASSERT_EQ(asserts.size(), 3u) << result.Describe();
  ASSERT_EQ(asserts[0].line, asserts[1].line);  // the same site twice
  ASSERT_NE(asserts[0].line, asserts[2].line);

  const std::vector<CrashReport_t> reports = run.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Field("reason"), "requested");
  // The log lines end with the dispatcher's line for this failure.
  EXPECT_EQ(reports[0].sComment, CommentHead(asserts[0]) + DispatcherLine(asserts[0]));
  EXPECT_EQ(reports[1].sComment, CommentHead(asserts[2]) + DispatcherLine(asserts[0]) +
                                     DispatcherLine(asserts[1]) + DispatcherLine(asserts[2]));
}

// Assertions may come from any thread: eight threads fail a site of their
// own again and again, at once. Every site dumps once, and its comment holds
// the newest log lines whole, its own failure's line among them.
TEST(VRAssert, ThreadsAssertingAtOnceDumpEachSiteOnce) {
  CCrashHelperRun run;
  const ProcessResult_t result = run.RunHelper({"assert-threads", "20"});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
  EXPECT_EQ(Asserts(result.sStdout).size(), 8u * 20u) << result.Describe();

  const std::vector<CrashReport_t> reports = run.Reports();
  ASSERT_EQ(reports.size(), 8u) << result.Describe();
  std::set<int> threads;
  const CRegex logLine("^(thread [0-7], round [0-9]+|ASSERT: \"thread [0-7]\" at threads:10[0-7]\\.)$");
  for (const CrashReport_t& report : reports) {
    SCOPED_TRACE(report.sPath);
    ASSERT_TRUE(report.bWellFormed);
    int t = -1;
    ASSERT_EQ(sscanf(report.sComment.c_str(), "<non-buildbot build>\nAssert( thread %d", &t), 1);
    threads.insert(t);
    const ReportedAssert site{"threads", std::to_string(100 + t), "thread " + std::to_string(t)};
    const std::string head = CommentHead(site);
    ASSERT_EQ(report.sComment.substr(0, head.size()), head);
    const std::string lines = report.sComment.substr(head.size());
    EXPECT_NE(lines.find(DispatcherLine(site)), std::string::npos) << lines;
    std::vector<std::string> split = SplitLines(lines);
    EXPECT_EQ(split.back(), "");
    split.pop_back();
    for (const std::string& line : split) EXPECT_TRUE(logLine.Matches(line)) << line;
  }
  EXPECT_EQ(threads.size(), 8u);
}

TEST(VRAssert, OnlyExactlyOneDisablesAssertionDumps) {
  struct Case {
    const char* value;  // null: unset
    size_t dumps;
  };
  const Case cases[] = {{"1", 0}, {"2", 1}, {"yes", 1}, {"true", 1}, {nullptr, 1}};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + (cases[i].value ? cases[i].value : "unset"));
    CCrashHelperRun run;
    if (cases[i].value) run.SetEnvironment("TOLVAVR_DISABLE_ASSERT_MINIDUMP", cases[i].value);
    const ProcessResult_t result = run.RunHelper({"assert"});
    ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
    EXPECT_EQ(run.Reports().size(), cases[i].dumps);
  }
}

TEST(VRAssert, FatalAssertionAbortsAfterItsDump) {
  CCrashHelperRun run;
  const ProcessResult_t result = run.RunHelper({"assert-fatal"});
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
  const std::vector<CrashReport_t> reports = run.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Field("reason"), "requested");
  EXPECT_EQ(reports[0].sComment, CommentHead(asserts[0]) + DispatcherLine(asserts[0]));
  EXPECT_EQ(reports[1].Field("reason"), "signal 6 (SIGABRT)");
}

TEST(VRAssert, GpuCaptureGoesToTheClientInterfaceFirstFromOneSink) {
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
    CCrashHelperRun run;
    run.SetScenario(cases[i].scenario);
    if (cases[i].gpuvis) run.SetEnvironment("TOLVAVR_GPUVIS_ON_ASSERT", cases[i].gpuvis);
    // The helper registers the sink a second time before it asserts.
    const ProcessResult_t result = run.RunHelper({"assert-in-session"});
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
    EXPECT_EQ(run.Reports().size(), 1u);
  }
}

TEST(VRAssert, NoGpuCaptureBeforeASession) {
  CCrashHelperRun run;
  run.SetEnvironment("TOLVAVR_GPUVIS_ON_ASSERT", "1");
  const ProcessResult_t result = run.RunHelper({"assert"});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
  EXPECT_TRUE(run.Transcript().Entries().empty()) << run.Transcript().Dump();
  EXPECT_EQ(run.Reports().size(), 1u);
}

TEST(VRAssert, AttachedDebuggerStopsAtTheAssertion) {
  // Without a debugger there is no stop: the run would die of SIGTRAP.
  CCrashHelperRun helper;
  const ProcessResult_t plain = helper.RunHelper({"assert"});
  EXPECT_TRUE(plain.bExited && plain.nExitStatus == 0) << plain.Describe();

  const TracedRun_t run = helper.RunHelperTraced({"assert"}, ETraceFrom::Start);
  ASSERT_TRUE(run.bAttached) << run.result.Describe();
  ASSERT_TRUE(run.result.bExited && run.result.nExitStatus == 0) << run.result.Describe();
  EXPECT_EQ(run.nTrapStops, 1) << run.result.Describe();
  // The stop comes after the sinks; the process goes on when the debugger does.
  EXPECT_NE(run.result.sStdout.find("assert: "), std::string::npos);
  EXPECT_NE(run.result.sStdout.find("continued\n"), std::string::npos);
}

}  // namespace
