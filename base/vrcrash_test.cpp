// Crash reporting is set up once per process, so every case runs
// testing/crash_test_helper afresh against the stand-in platform client
// library and reads the reports that library writes.

#include "base/vrcrash.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/crash_reports.h"
#include "testing/log_text.h"

namespace {

// Must match the prefix that vrcrash.cpp writes into every comment.
constexpr char k_pchPrefix[] = "<non-buildbot build>\n";
// The comment buffer's 16384 bytes minus the terminator.
constexpr size_t k_nCommentLimit = 16383;

// The helper's numbered log lines `first` to `last`, as the log buffer holds
// them.
std::string HelperLines(int first, int last) {
  // Each line is "helper line " (12 characters), five digits and "\n", so 18 characters for
  // numbers up to 99999.
  std::string lines;
  char line[32];
  for (int i = first; i <= last; ++i) {
    snprintf(line, sizeof(line), "helper line %05d\n", i);
    lines += line;
  }
  return lines;
}

TEST(VRCrash, RequestedDumpCarriesIdentityCommentAndNewestLogLines) {
  CCrashHelperRun run;
  // The arguments are the command, the comment and the number of log lines the helper writes
  // before the dump.
  const ProcessResult_t result = run.RunHelper({"write-dump", "my comment", "3"});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  // The process goes on after the dump.
  EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos) << result.Describe();
  EXPECT_EQ(OutputValue(result.sStdout, "handler"), "installed");
  // The app id the helper printed must match the fixed id, the game id and the report's "app id"
  // field.
  const std::string appId = OutputValue(result.sStdout, "TolvaAppId");
  EXPECT_EQ("614093", appId);
  EXPECT_EQ(OutputValue(result.sStdout, "TolvaGameId"), appId);

  const std::vector<CrashReport_t> reports = run.Reports();
  ASSERT_EQ(reports.size(), 1u);
  const CrashReport_t& report = reports[0];
  ASSERT_TRUE(report.bWellFormed) << report.sPath;
  EXPECT_EQ(report.Field("reason"), "requested");
  EXPECT_EQ(report.Field("version"), OutputValue(result.sStdout, "version"));
  // This follows __DATE__'s form, with the day padded by a space.
  EXPECT_TRUE(Matches("^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$", report.Field("build date")))
      << report.Field("build date");
  EXPECT_TRUE(Matches("^[0-9]{2}:[0-9]{2}:[0-9]{2}$", report.Field("build time")))
      << report.Field("build time");
  EXPECT_EQ(report.Field("app id"), appId);
  // Three log lines fit easily, so the comment is the prefix, the text, "\n" and all three lines.
  EXPECT_EQ(report.sComment, std::string(k_pchPrefix) + "my comment\n" + HelperLines(1, 3));
  EXPECT_NE(report.sBacktrace.find("crash_test_helper"), std::string::npos) << report.sBacktrace;
}

TEST(VRCrash, CommentKeepsTheNewestWholeLinesThatFit) {
  // About 40 KB of log lines, more than a comment holds.
  const int k_nLines = 2000;
  CCrashHelperRun run;
  const ProcessResult_t result = run.RunHelper({"write-dump", "c", std::to_string(k_nLines)});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  const std::vector<CrashReport_t> reports = run.Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& comment = reports[0].sComment;
  EXPECT_LE(comment.size(), k_nCommentLimit);

  const std::string head = std::string(k_pchPrefix) + "c\n";
  ASSERT_EQ(comment.compare(0, head.size(), head), 0) << comment.substr(0, 64);
  // Every line has the same length, so the newest n lines that fit are known.
  const size_t lineLength = HelperLines(1, 1).size();
  const int fitting = static_cast<int>((k_nCommentLimit - head.size()) / lineLength);
  EXPECT_EQ(comment.substr(head.size()), HelperLines(k_nLines - fitting + 1, k_nLines));
}

TEST(VRCrash, SegfaultIsReportedAndTheProcessDiesOfIt) {
  CCrashHelperRun run;
  const ProcessResult_t result = run.RunHelper({"crash-segv"});
  ASSERT_FALSE(result.bTimedOut);
  EXPECT_FALSE(result.bExited) << result.Describe();
  // The handler must let the process die of the original signal after reporting it.
  EXPECT_EQ(result.nSignal, SIGSEGV) << result.Describe();

  const std::vector<CrashReport_t> reports = run.Reports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].bWellFormed) << reports[0].sPath;
  EXPECT_EQ(reports[0].Field("reason"), "signal 11 (SIGSEGV)");
  EXPECT_EQ(reports[0].Field("app id"), OutputValue(result.sStdout, "TolvaAppId"));
  // Without a pre-crash function the program adds no comment to a crash.
  EXPECT_EQ(reports[0].sComment, "");
  EXPECT_NE(reports[0].sBacktrace.find("crash_test_helper"), std::string::npos)
      << reports[0].sBacktrace;
}

// The comment of a requested dump is taken back afterwards: a crash that
// follows must not carry it.
TEST(VRCrash, CrashAfterARequestedDumpCarriesNoStaleComment) {
  CCrashHelperRun run;
  const ProcessResult_t result = run.RunHelper({"dump-then-crash", "asked for"});
  EXPECT_FALSE(result.bExited) << result.Describe();
  EXPECT_EQ(result.nSignal, SIGSEGV) << result.Describe();
  const std::vector<CrashReport_t> reports = run.Reports();
  // The requested dump comes first and the crash second.
  ASSERT_EQ(reports.size(), 2u) << result.Describe();
  EXPECT_EQ(reports[0].Field("reason"), "requested");
  EXPECT_EQ(reports[0].sComment, std::string(k_pchPrefix) + "asked for\n" + HelperLines(1, 1));
  EXPECT_EQ(reports[1].Field("reason"), "signal 11 (SIGSEGV)");
  // The comment was cleared after the requested dump, and no pre-crash function refills it.
  EXPECT_EQ(reports[1].sComment, "");
}

// The helper's pre-crash function prints the fatal flag it receives: 0 for a request, 1 for a
// crash.
TEST(VRCrash, PreCrashFunctionRunsBeforeEachDump) {
  struct Case {
    const char* command;
    const char* fatal;
    const char* comment;  // between the prefix and the log lines
  };
  // A requested dump keeps its own comment; a crash gets an empty one.
  const Case cases[] = {
      {"write-dump", "0", "asked for\n"},
      {"crash-segv", "1", "\n"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].command);
    CCrashHelperRun run;
    const std::string command = cases[i].command;
    const ProcessResult_t result =
        command == "write-dump" ? run.RunHelper({"--pre-crash", "write-dump", "asked for", "1"})
                                : run.RunHelper({"--pre-crash", "crash-segv"});
    EXPECT_EQ(OutputValue(result.sStdout, "pre-crash"), std::string("fatal=") + cases[i].fatal)
        << result.Describe();
    const std::vector<CrashReport_t> reports = run.Reports();
    ASSERT_EQ(reports.size(), 1u) << result.Describe();
    // On a crash the only log line is the helper's "about to fault". It follows the prefix and the
    // bare "\n" that PreDumpCallback adds for empty caller text.
    const std::string logLines = command == "write-dump" ? HelperLines(1, 1) : "about to fault\n";
    EXPECT_EQ(reports[0].sComment, k_pchPrefix + std::string(cases[i].comment) + logLines);
  }
}

TEST(VRCrash, DisablingVariableDecidesOnceWhetherAnythingIsInstalled) {
  struct Case {
    const char* value;  // null: unset
    bool disabled;
  };
  // An empty value and an unset variable both leave reporting on.
  const Case cases[] = {
      {"1", true}, {"0x10", true}, {"017", true},
      {"0", false}, {"no", false}, {"", false}, {nullptr, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " +
                 (cases[i].value ? "\"" + std::string(cases[i].value) + "\"" : "unset"));
    CCrashHelperRun run;
    if (cases[i].value) run.SetEnvironment("TOLVAVR_DISABLE_CRASH_REPORTING", cases[i].value);
    const ProcessResult_t result = run.RunHelper({"write-dump", "c", "1"});
    ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    // "default" means the library's handler was never installed.
    EXPECT_EQ(OutputValue(result.sStdout, "handler"), cases[i].disabled ? "default" : "installed");
    // The application id is only set up along with crash handling.
    EXPECT_EQ(OutputValue(result.sStdout, "TolvaAppId") == "(unset)", cases[i].disabled);
    EXPECT_EQ(OutputValue(result.sStdout, "TolvaGameId") == "(unset)", cases[i].disabled);
    EXPECT_EQ(run.Reports().size(), cases[i].disabled ? 0u : 1u);
    // Neither path raises the missing-API assertion: when disabled the lookup is skipped, and
    // otherwise all four functions are found.
    EXPECT_EQ(result.sStdout.find("assert:"), std::string::npos) << result.Describe();
  }
}

TEST(VRCrash, LibraryLackingAFunctionRaisesTheAssertionAndInstallsNothing) {
  CCrashHelperRun run;
  // Points the helper at a library directory whose library lacks one of the four functions.
  run.SetEnvironment("LD_LIBRARY_PATH", LARK_TOLVA_API_NODUMP_DIR);
  const ProcessResult_t result = run.RunHelper({"write-dump", "c", "1"});
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  const char k_pchMessage[] =
      "Cannot initialize crash handling in a project without the Tolva API available";
  // The assertion names the file and line fixed in vrcrash.cpp, followed by its message.
  EXPECT_EQ(OutputValue(result.sStdout, "assert"), std::string("vrcrash:158: ") + k_pchMessage);
  EXPECT_NE(result.sStderr.find(std::string("ASSERT: \"") + k_pchMessage + "\" at vrcrash:158.\n"),
            std::string::npos)
      << result.Describe();
  EXPECT_EQ(OutputValue(result.sStdout, "handler"), "default");
  // The dump request did nothing, and the application id is set all the same.
  EXPECT_NE(result.sStdout.find("continued\n"), std::string::npos);
  EXPECT_TRUE(run.Reports().empty());
  // The id is set anyway, because it is initialised before the lookup.
  EXPECT_NE(OutputValue(result.sStdout, "TolvaAppId"), "(unset)");
  EXPECT_EQ(OutputValue(result.sStdout, "TolvaGameId"),
            OutputValue(result.sStdout, "TolvaAppId"));
}

// The state is told from the rules the set-up acts on, and asking for it
// installs nothing, sets no variable and raises no assertion.
TEST(VRCrash, StateTellsWhyWithoutSettingAnythingUp) {
  struct Case {
    const char* label;
    const char* variable;  // TOLVAVR_DISABLE_CRASH_REPORTING; null: unset
    bool bWithoutWriteMiniDump;
    const char* state;
  };
  // The last case shows the switches being decided before any library lookup.
  const Case cases[] = {
      {"all there", nullptr, false, "on"},
      {"variable 0", "0", false, "on"},
      {"variable 1", "1", false, "variable"},
      {"library lacks a function", nullptr, true, "no crash functions"},
      {"variable before the library", "1", true, "variable"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].label);
    CCrashHelperRun run;
    if (cases[i].variable) run.SetEnvironment("TOLVAVR_DISABLE_CRASH_REPORTING", cases[i].variable);
    if (cases[i].bWithoutWriteMiniDump) run.SetEnvironment("LD_LIBRARY_PATH", LARK_TOLVA_API_NODUMP_DIR);
    const ProcessResult_t result = run.RunHelper({"state"});
    ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    // The whole output is compared exactly, which proves that asking for the state set up nothing.
    EXPECT_EQ(result.sStdout, std::string("state: ") + cases[i].state +
                                  "\nhandler: default\nTolvaAppId: (unset)\nTolvaGameId: (unset)\n");
  }

  CCrashHelperRun helper;
  // Traced from the start, the debugger is attached when the state is asked for.
  const TracedRun_t traced = helper.RunHelperTraced({"state"}, ETraceFrom::Start);
  ASSERT_TRUE(traced.bAttached) << traced.result.Describe();
  EXPECT_EQ(OutputValue(traced.result.sStdout, "state"), "debugger") << traced.result.Describe();
}

// With TOLVA_SIM_DUMP_DIR unset, reports go under XDG_DATA_HOME, or under HOME/.local/share when
// that is unset too.
TEST(VRCrash, ReportsGoUnderTheDataHomeWithoutADumpDirectory) {
  struct Case {
    const char* dataHome;  // relative to HOME; null: unset
    const char* dumps;     // relative to HOME
  };
  const Case cases[] = {
      {nullptr, ".local/share/tolva-sim/dumps"},
      {"data", "data/tolva-sim/dumps"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].dumps);
    CCrashHelperRun run;
    run.UnsetEnvironment("TOLVA_SIM_DUMP_DIR");
    if (cases[i].dataHome) run.SetEnvironment("XDG_DATA_HOME", run.Home() + "/" + cases[i].dataHome);
    // A count of 0 writes no log lines. Only the report's location is checked here.
    const ProcessResult_t result = run.RunHelper({"write-dump", "c", "0"});
    ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    const std::vector<CrashReport_t> reports = ReadCrashReports(run.Home() + "/" + cases[i].dumps);
    ASSERT_EQ(reports.size(), 1u) << result.Describe();
    EXPECT_TRUE(reports[0].bWellFormed);
  }
}

TEST(VRCrash, DebuggerAttachedAtTheRequestRefusesTheDump) {
  CCrashHelperRun helper;
  // Attached only once the helper is ready, after set-up decided that reporting is on, so the
  // per-request debugger check refuses the dump.
  const TracedRun_t run = helper.RunHelperTraced({"dump-when-traced"}, ETraceFrom::Ready);
  ASSERT_TRUE(run.bAttached) << run.result.Describe();
  ASSERT_TRUE(run.result.bExited && run.result.nExitStatus == 0) << run.result.Describe();
  EXPECT_EQ(OutputValue(run.result.sStdout, "handler"), "installed");
  EXPECT_NE(run.result.sStdout.find(
                "\n!! refusing to trigger minidump with debugger attached\ncontinued\n"),
            std::string::npos)
      << run.result.Describe();
  EXPECT_TRUE(helper.Reports().empty());
}

TEST(VRCrash, StartedUnderADebuggerInstallsNothing) {
  CCrashHelperRun helper;
  // The debugger is present at the first decision, so reporting is cached as disabled and nothing
  // is installed.
  const TracedRun_t run = helper.RunHelperTraced({"write-dump", "c", "1"}, ETraceFrom::Start);
  ASSERT_TRUE(run.bAttached) << run.result.Describe();
  ASSERT_TRUE(run.result.bExited && run.result.nExitStatus == 0) << run.result.Describe();
  EXPECT_EQ(OutputValue(run.result.sStdout, "handler"), "default");
  EXPECT_EQ(OutputValue(run.result.sStdout, "TolvaAppId"), "(unset)");
  // Silently: not even the refusal line.
  EXPECT_EQ(run.result.sStdout.find("refusing"), std::string::npos) << run.result.Describe();
  EXPECT_TRUE(helper.Reports().empty());
}

}  // namespace
