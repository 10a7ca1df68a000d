// lark as a whole, through the staged binary: exit statuses, the startup
// information the runtime receives, and the switches that end it early.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/path_utils.h"
#include "lark/startup_info.h"
#include "testing/argv.h"
#include "testing/lark_process.h"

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

TEST(Lark, CrashDiesOfSegvBeforeTheSession) {
  CLarkRun run;
  const ProcessResult_t result = run.Run({"-keepalive", "-Crash"});
  ASSERT_TRUE(result.bStarted);
  EXPECT_FALSE(result.bTimedOut);
  EXPECT_FALSE(result.bExited) << result.Describe();
  EXPECT_EQ(SIGSEGV, result.nSignal) << result.Describe();
  EXPECT_TRUE(run.Transcript().Entries().empty()) << run.Transcript().Dump();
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

  // The log's lines as (level, text) after their time stamp; a line of
  // another shape comes back whole with the level "?".
  static std::vector<std::pair<std::string, std::string>> LogLines(const std::string& text) {
    static const std::regex header(
        R"(^\w{3} \w{3} \d{2} \d{4} \d{2}:\d{2}:\d{2}\.\d{6} \[(\w+)\] - (.*)$)");
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_match(line, match, header)) {
        lines.emplace_back(match[1], match[2]);
      } else {
        lines.emplace_back("?", line);
      }
    }
    return lines;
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

  const auto lines = LogLines(ReadWholeFile(m_sLogDir + "/lark.txt"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::make_pair(std::string("Info"), "//" + std::string(94, '=')), lines[0]);
  EXPECT_EQ(std::make_pair(std::string("Info"), std::string(96, '=')), lines[1]);
  EXPECT_EQ(std::make_pair(std::string("Info"), std::string(96, '=')), lines[2]);
  const std::regex startup("lark 2\\.14\\.5 startup with PID=[1-9][0-9]*, config=" +
                           m_run.Home() + "/\\.config/tandem/config, runtime=" + m_sRuntime +
                           ", arch=linux64");
  EXPECT_TRUE(std::regex_match(lines[3].second, startup)) << lines[3].second;
  for (const auto& [level, text] : lines) EXPECT_NE("?", level) << text;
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
  const auto lines = LogLines(ReadWholeFile(logDir + "/lark.txt"));
  ASSERT_GE(lines.size(), 4u);
  for (size_t i = 4; i < lines.size(); ++i) logged.push_back(lines[i].second);
  EXPECT_EQ(expected, logged);
}

}  // namespace
