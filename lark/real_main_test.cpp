// lark as a whole, through the staged binary: exit statuses, the startup
// information the runtime receives, and the switches that end it early.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/path_utils.h"
#include "lark/startup_info.h"
#include "testing/argv.h"
#include "testing/crash_reports.h"
#include "testing/lark_process.h"
#include "testing/log_text.h"

namespace {

using Steps = std::vector<std::string>;

TEST(Lark, ExitStatusTable) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* scenario;
    int status;
  };
  const Row rows[] = {
      {"shutdown mode finished", {"-shutdown"}, R"({"quit_ends_server": false})", 0},
      {"runtime already running", {}, R"({"init_error": 143})", 0},
      {"quit event while polling", {}, R"({"hmd_present": false, "events": [{"type": 700}]})",
       0},
      {"first application connected", {}, "{}", 0},
      {"session cannot be opened", {}, R"({"init_error": 301})", 255},
      {"no system interface", {}, R"({"system_interface_valid": false})", 255},
      {"polling ran out of time", {}, R"({"enable_home_app": false})", 255},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].name);
    CLarkRun run;
    run.SetScenario(rows[i].scenario);
    const ProcessResult_t result = run.Run(rows[i].args);
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(rows[i].status, result.nExitStatus) << result.Describe();
  }
}

TEST(Lark, DefaultStartOnTheSimulatedRuntime) {
  CLarkRun run;  // no scenario: the simulated runtime's defaults
  const ProcessResult_t result = run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const CTranscript transcript = run.Transcript();
  const Steps summary = transcript.Summary();
  ASSERT_FALSE(summary.empty()) << transcript.Dump();
  EXPECT_EQ("VR_InitInternal2 7", summary.front());
  EXPECT_EQ("ApplicationKeyForProcess 40000", summary.back()) << transcript.Dump();
  EXPECT_TRUE(transcript.SleepsMs().empty()) << transcript.Dump();
  // The arguments the runtime relies on.
  for (const Json::Value& poll : transcript.Calls("PollNextEvent")) {
    EXPECT_EQ(60, poll["size"].asInt());
  }
  for (const Json::Value& query : transcript.Calls("ApplicationKeyForProcess")) {
    EXPECT_EQ(128, query["size"].asInt());
  }
  const std::vector<Json::Value> settings = transcript.Calls("GetBool");
  ASSERT_EQ(1u, settings.size());
  EXPECT_EQ("tolvavr", settings[0]["section"].asString());
  // The session stays open for the runtime: lark never shuts it down.
  EXPECT_TRUE(transcript.Calls("VR_ShutdownInternal").empty()) << transcript.Dump();
}

// The text the runtime receives is exactly what the builder makes of the
// same command line (the child's environment is clean, so is ours here).
TEST(Lark, RuntimeReceivesTheStartupInformationText) {
  const char* saved = getenv(k_pchEnableThreadWatchdogsVar);
  const std::string savedValue = saved ? saved : "";
  unsetenv(k_pchEnableThreadWatchdogsVar);

  const std::vector<std::vector<std::string>> rows = {
      {},
      {"-keepalive", "-startupinfo", "Heron2", "-TOLVAVIVESETUP", "-hang"},
      {"-disablewatchdogs", "-startupreason", "-mutesettings", "-vkvalidation"},
      {"-startupreason"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string input;
    for (const std::string& arg : rows[i]) input += " [" + arg + "]";
    SCOPED_TRACE("row " + std::to_string(i) + ":" + input);
    TestArgv argv(rows[i]);
    const std::string expected = SerializeStartupInfo(BuildStartupInfo(argv.argc(), argv.argv()));

    CLarkRun run;
    run.SetScenario(R"({"init_error": 143})");
    const ProcessResult_t result = run.Run(rows[i]);
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
    const std::vector<Json::Value> opens = run.Transcript().Calls("VR_InitInternal2");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(7, opens[0]["type"].asInt());
    EXPECT_EQ(expected, opens[0]["startup_info"].asString());
  }

  if (saved) setenv(k_pchEnableThreadWatchdogsVar, savedValue.c_str(), 1);
  unsetenv(k_pchVkValidationVar);  // the builder set it here
}

// The key that tells the runtime who opened the session replaces whatever
// the parent had set; -vkvalidation reaches the runtime's environment.
TEST(Lark, EnvironmentHandedToTheRuntime) {
  struct Row {
    std::vector<std::string> args;
    const char* inherited;  // extra environment entry, or null
    const char* vkvalidation;  // expected, or null for unset
  } const rows[] = {
      {{}, nullptr, nullptr},
      {{}, "TOLVAVR_APPKEY=someone.else", nullptr},
      {{"-VKValidation"}, "TOLVAVR_VKVALIDATION=0", "1"},
      {{"-shutdown", "-vkvalidation"}, nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    CLarkRun run;
    run.SetScenario(R"({"init_error": 143, "background_init_error": 143})");
    if (rows[i].inherited) run.AddEnvironment(rows[i].inherited);
    const ProcessResult_t result = run.Run(rows[i].args);
    ASSERT_TRUE(result.bExited) << result.Describe();
    const std::vector<Json::Value> opens = run.Transcript().Calls("VR_InitInternal2");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ("tandem.component.lark", opens[0]["app_key"].asString());
    if (rows[i].vkvalidation)
      EXPECT_EQ(rows[i].vkvalidation, opens[0]["vkvalidation"].asString());
    else
      EXPECT_TRUE(opens[0]["vkvalidation"].isNull()) << opens[0].toStyledString();
  }
}

TEST(Lark, ShutdownBesideOtherOptionsRunsOnlyTheShutdownMode) {
  CLarkRun run;
  run.SetScenario(R"({"quit_ends_server": false})");
  const ProcessResult_t result =
      run.Run({"-keepalive", "-crash", "-startupinfo", "heron", "-SHUTDOWN", "-hang"});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const CTranscript transcript = run.Transcript();
  const std::vector<Json::Value> opens = transcript.Calls("VR_InitInternal2");
  ASSERT_EQ(1u, opens.size()) << transcript.Dump();
  EXPECT_EQ(3, opens[0]["type"].asInt());
  EXPECT_TRUE(opens[0]["startup_info"].isNull()) << transcript.Dump();
  EXPECT_EQ(1u, transcript.Calls("QuitRequest").size()) << transcript.Dump();
  EXPECT_TRUE(transcript.Calls("InputInternal").empty()) << transcript.Dump();
}

// A parent that left SIGSEGV blocked must not turn -crash into a full start.
TEST(Lark, CrashDiesOfSegvBeforeTheSession) {
  for (const bool bBlocked : {false, true}) {
    SCOPED_TRACE(bBlocked ? "started with SIGSEGV blocked" : "started with no signal blocked");
    CLarkRun run;
    if (bBlocked) run.BlockSignalAtStart(SIGSEGV);
    const ProcessResult_t result = run.Run({"-keepalive", "-Crash"});
    ASSERT_TRUE(result.bStarted);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_FALSE(result.bExited) << result.Describe();
    EXPECT_EQ(SIGSEGV, result.nSignal) << result.Describe();
    EXPECT_TRUE(run.Transcript().Entries().empty()) << run.Transcript().Dump();
    EXPECT_FALSE(Path_Exists(run.RegistryPath()));
    // Crash handling was installed before the start-up: the platform client
    // library reported the crash, in its default place.
    const std::vector<CrashReport_t> reports =
        ReadCrashReports(run.Home() + "/.local/share/tolva-sim/dumps");
    ASSERT_EQ(1u, reports.size());
    EXPECT_TRUE(reports[0].bWellFormed) << reports[0].sPath;
    EXPECT_EQ("signal 11 (SIGSEGV)", reports[0].Field("reason"));
    EXPECT_NE("", reports[0].Field("version"));
    EXPECT_NE("0", reports[0].Field("app id"));
  }
}

// The log, the path registry and its repair, seen from outside: what a user
// finds in their home after the first and the next starts.
class LarkFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    m_sRegistry = m_run.Home() + "/.config/tandem/tandempaths.vrpath";
    m_sRuntime = Path_StripFilename(Path_StripFilename(Path_StripFilename(LARK_STAGED_BINARY)));
    m_sLogDir = m_run.Home() + "/.config/tandem/logs";
  }

  std::string RepairLines(const std::string& header) const {
    return header + m_sRegistry + "\n" +
           "[System] Old Runtime Path: \n"
           "[System] New Runtime Path: " + m_sRuntime + "\n"
           "[System] Old Log Path: \n"
           "[System] New Log Path: " + m_sLogDir + "\n"
           "[System] Old Config Path: \n"
           "[System] New Config Path: " + m_run.Home() + "/.config/tandem/config\n";
  }

  CLarkRun m_run;
  std::string m_sRegistry, m_sRuntime, m_sLogDir;
};

TEST_F(LarkFilesTest, FirstStartCreatesTheRegistryWithoutALog) {
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  EXPECT_EQ("Unable to read VR Path Registry from " + m_sRegistry + "\n", result.sStderr);
  // No log yet: the repair's lines go to standard output as they are.
  EXPECT_EQ(RepairLines("[System] Path Registry not found, initializing: "), result.sStdout);
  EXPECT_FALSE(Path_Exists(m_sLogDir));

  Json::Value registry;
  std::istringstream in(ReadWholeFile(m_sRegistry));
  Json::CharReaderBuilder builder;
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(builder, in, &registry, &errors)) << errors;
  EXPECT_EQ(m_sRuntime, registry["runtime"][0].asString());
  EXPECT_EQ(m_sLogDir, registry["log"][0].asString());
}

TEST_F(LarkFilesTest, NextStartWritesTheBannerIntoItsLog) {
  ASSERT_TRUE(m_run.Run({}).bExited);
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();

  const std::vector<std::string> lines = SplitLines(UnstampedFile(m_sLogDir + "/lark.txt"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("<stamp> [Info] - //" + std::string(94, '='), lines[0]);
  EXPECT_EQ("<stamp> [Info] - " + std::string(96, '='), lines[1]);
  EXPECT_EQ("<stamp> [Info] - " + std::string(96, '='), lines[2]);
  // The paths here hold no pattern characters but the dots.
  EXPECT_TRUE(Matches("^<stamp> \\[Info\\] - lark 2\\.14\\.5 startup with PID=[1-9][0-9]*, config=" +
                          m_run.Home() + "/\\.config/tandem/config, runtime=" + m_sRuntime +
                          ", arch=linux64$",
                      lines[3]))
      << lines[3];
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.empty() || line.rfind("<stamp> [", 0) == 0) << line;
  }
}

TEST_F(LarkFilesTest, RefusedSessionIsLogged) {
  ASSERT_TRUE(m_run.Run({}).bExited);
  m_run.SetScenario(R"({"init_error": 301})");
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(255, result.nExitStatus) << result.Describe();
  const std::string log = ReadWholeFile(m_sLogDir + "/lark.txt");
  EXPECT_NE(std::string::npos, log.find("] - VR_Init error, exiting: ")) << log;
}

// Hand-made entries that are not UTF-8 (legacy paths) come back from the
// start's save of the repaired registry with their own bytes.
TEST_F(LarkFilesTest, EntriesThatAreNotUtf8SurviveAStart) {
  m_run.WriteRegistry({});  // the directories it names
  const std::string gone = "/gone\xff\xfe", driver = "/drv\xc3(\xed\xa0\x80";
  ASSERT_TRUE(ScopedTempDir::WriteFile(
      m_run.RegistryPath(), "{\"runtime\": [\"" + gone + "\", \"" + m_sRuntime +
                                "\"], \"config\": [\"" + m_run.ConfigDirectory() +
                                "\"], \"log\": [\"" + m_run.LogDirectory() +
                                "\"], \"external_drivers\": [\"" + driver + "\"]}"));
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  EXPECT_NE(std::string::npos, m_run.LogText().find("] - [System] Old Runtime Path: " + gone))
      << m_run.LogText();

  const std::string text = ReadWholeFile(m_run.RegistryPath());
  Json::Value registry;
  std::istringstream in(text);
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &registry, &errors))
      << errors;
  EXPECT_EQ(m_sRuntime, registry["runtime"][0].asString()) << text;
  EXPECT_EQ(gone, registry["runtime"][1].asString()) << text;
  EXPECT_EQ(driver, registry["external_drivers"][0].asString()) << text;
}

// A registry whose directory lies below a regular file cannot be saved: the
// start ends with 113 before any session.
TEST_F(LarkFilesTest, UnsavableRegistryEndsTheStartWith113) {
  const std::string file = m_run.Home() + "/file";
  ASSERT_TRUE(ScopedTempDir::WriteFile(file, "x"));
  m_sRegistry = file + "/tandem/tandempaths.vrpath";
  m_run.SetEnvironment("VR_PATHREG_OVERRIDE", m_sRegistry);

  ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(113, result.nExitStatus) << result.Describe();
  const std::string problem = "[PROBLEM] Saving Path Registry failed: " + m_sRegistry + "\n";
  EXPECT_EQ(RepairLines("[System] Path Registry not found, initializing: ") + problem,
            result.sStdout);
  EXPECT_NE(std::string::npos,
            result.sStderr.find("Unable to create path registry directory " + file + "/tandem\n"))
      << result.sStderr;
  EXPECT_TRUE(m_run.Transcript().Calls("VR_InitInternal2").empty());

  // With the log opened through the variables, the lines stand in it twice
  // after the banner and the finders' own lines: once from the repair, once
  // more, each followed by an empty line, before the start ends.
  const std::string logDir = m_run.Home() + "/logs";
  m_run.SetEnvironment("VR_OVERRIDE", m_sRuntime);
  m_run.SetEnvironment("VR_CONFIG_PATH", m_run.Home() + "/config");
  m_run.SetEnvironment("VR_LOG_PATH", logDir);
  result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(113, result.nExitStatus) << result.Describe();
  EXPECT_EQ("", result.sStdout);

  std::vector<std::string> repair;
  std::istringstream in(RepairLines("[System] Path Registry not found, initializing: ") + problem);
  for (std::string line; std::getline(in, line);) repair.push_back(line);
  std::vector<std::string> expected = {"[System] No Tolva Path available.",
                                       "[System] No Tolva Path available."};
  expected.insert(expected.end(), repair.begin(), repair.end());
  for (const std::string& line : repair) {
    expected.push_back(line);
    expected.push_back("");
  }
  std::vector<std::string> logged;
  std::vector<std::string> lines = SplitLines(UnstampedFile(logDir + "/lark.txt"));
  ASSERT_GE(lines.size(), 5u);
  lines.pop_back();  // after the final newline
  for (size_t i = 4; i < lines.size(); ++i) {
    const std::string header = "<stamp> [Info] - ";
    logged.push_back(lines[i].rfind(header, 0) == 0 ? lines[i].substr(header.size()) : lines[i]);
  }
  EXPECT_EQ(expected, logged);
}

// Something at the registry's name that cannot be read (here a FIFO, which
// a blocking open would wait on for ever, and a directory) may hide the
// user's registry: the start changes nothing, says why, and ends with 113
// before any session. The report says the same beforehand.
TEST_F(LarkFilesTest, RegistryThatCannotBeReadEndsTheStartWith113) {
  ASSERT_EQ(0, mkdir((m_run.Home() + "/.config").c_str(), 0700));
  ASSERT_EQ(0, mkdir((m_run.Home() + "/.config/tandem").c_str(), 0700));
  for (const char* kind : {"FIFO", "directory"}) {
    SCOPED_TRACE(kind);
    rmdir(m_sRegistry.c_str());
    ASSERT_EQ(0, std::string(kind) == "FIFO" ? mkfifo(m_sRegistry.c_str(), 0600)
                                              : mkdir(m_sRegistry.c_str(), 0700));
    const std::map<std::string, std::string> before = SnapshotTree(m_run.Home());

    const ProcessResult_t report = m_run.Run({"--status"});
    ASSERT_TRUE(report.bExited) << report.Describe();
    EXPECT_EQ(2, report.nExitStatus) << report.sStdout;
    EXPECT_NE(std::string::npos,
              report.sStdout.find("registry.state:     cannot be read: not a regular file\n"))
        << report.sStdout;

    const ProcessResult_t result = m_run.Run({});
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(113, result.nExitStatus) << result.Describe();
    EXPECT_EQ("[PROBLEM] Reading Path Registry failed: " + m_sRegistry + " (not a regular file)\n",
              result.sStdout);
    EXPECT_EQ("Unable to read VR Path Registry from " + m_sRegistry + "\n", result.sStderr);
    EXPECT_TRUE(m_run.Transcript().Calls("VR_InitInternal2").empty());
    EXPECT_FALSE(Path_Exists(m_run.LaunchLogPath())) << "the start registered the handler";
    EXPECT_EQ(before, SnapshotTree(m_run.Home()));
    unlink(m_sRegistry.c_str());
  }
}

// A FIFO in the version file's place would hold a blocking open up before
// anything else is done: it counts as no version file, and the log says so
// right after its banner. --version does not wait on it either.
TEST(LarkVersionFile, FifoIsPassedOverAndLogged) {
  CRuntimeTreeCopy tree;
  ASSERT_FALSE(tree.Root().empty());
  const std::string version = tree.Root() + "/bin/version.txt";
  ASSERT_EQ(0, unlink(version.c_str()));
  ASSERT_EQ(0, mkfifo(version.c_str(), 0600));
  CLarkRun run;
  run.WriteRegistry({tree.Root()});
  const ProcessResult_t result = run.Run({}, tree.Lark());
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const std::vector<std::string> lines = SplitLines(Unstamped(run.LogText()));
  ASSERT_GE(lines.size(), 5u) << run.LogText();
  EXPECT_EQ("<stamp> [Info] - Runtime version file " + version +
                " is not a regular file; read as missing",
            lines[4]);

  const ProcessResult_t answer = run.Run({"--version"}, tree.Lark());
  ASSERT_TRUE(answer.bExited) << answer.Describe();
  EXPECT_EQ(0, answer.nExitStatus);
  EXPECT_NE(std::string::npos, answer.sStdout.find("build unknown")) << answer.sStdout;
}

// Every start that gets past the registry repair registers the URI
// handler: the kite beside lark opens "tolvavr" links, in the temporary
// home's desktop database.
TEST(LarkDesktop, EveryStartRegistersTheKiteBesideLark) {
  CLarkRun run;
  run.SetScenario(R"({"init_error": 143})");
  for (int start = 0; start < 2; ++start) {
    const ProcessResult_t result = run.Run({});
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  }
  const std::vector<std::string> commands = SplitLines(ReadWholeFile(run.LaunchLogPath()));
  ASSERT_EQ(5u, commands.size()) << ReadWholeFile(run.LaunchLogPath());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Matches(i % 2 == 0 ? "^xdg-mime install /tmp/tolvavr[A-Za-z0-9]{6}/morro-URItolvavr\\.xml$"
                                   : "^xdg-desktop-menu install /tmp/tolvavr[A-Za-z0-9]{6}/morro-tolvavr\\.desktop$",
                        commands[i]))
        << commands[i];
  }
  const std::string entry =
      ReadWholeFile(run.Home() + "/.local/share/applications/morro-tolvavr.desktop");
  EXPECT_NE(std::string::npos,
            entry.find("\nExec=\"" + Path_StripFilename(LARK_STAGED_BINARY) + "/kite\" %U\n"))
      << entry;
}

}  // namespace
