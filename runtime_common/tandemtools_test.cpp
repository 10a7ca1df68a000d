#include "runtime_common/tandemtools.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_utils.h"
#include "base/path_utils.h"
#include "base/threadtools.h"
#include "runtime_common/path_registry.h"
#include "runtime_common/settings_manager.h"
#include "runtime_common/vrlog.h"
#include "testing/captured_output.h"
#include "testing/forked_child.h"
#include "testing/lark_process.h"
#include "testing/log_text.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir_test.h"

namespace {

using Lines = std::vector<std::string>;

std::string ReadFile(const std::string& path) { return ReadWholeFile(path); }

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &value, &errors)) ADD_FAILURE() << errors << text;
  return value;
}

Json::Value List(std::initializer_list<std::string> paths) {
  Json::Value list(Json::arrayValue);
  for (const std::string& path : paths) list.append(path);
  return list;
}

// A home of its own with the registry in its default place, no variable
// pointing anywhere else, and the program log closed, so that the repair's
// lines go to standard output.
class RegistryRepairTest : public CTempHomeTest {
 protected:
  void SetUp() override {
    CTempHomeTest::SetUp();
    ASSERT_FALSE(GetVRLog()->IsOpen());
    m_sRegistry = RegistryPath();
    m_sModuleRuntime = Path_RemoveTrailingSlash(GetModuleRelativeRuntimeDir());
    ASSERT_TRUE(Path_IsDirectory(m_sModuleRuntime)) << m_sModuleRuntime;
  }

  std::string MakeDirectory(const std::string& name) {
    const std::string path = At(name);
    EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path;
    return path;
  }

  void WriteRegistry(const Json::Value& root) {
    ASSERT_EQ(0, mkdir((m_sHome + "/.config").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_sHome + "/.config/tandem").c_str(), 0700));
    ASSERT_TRUE(ScopedTempDir::WriteFile(m_sRegistry, root.toStyledString()));
  }

  Json::Value Registry(const Json::Value& runtime, const Json::Value& config,
                       const Json::Value& log) {
    Json::Value root;
    root["jsonid"] = "dozezozav";
    root["version"] = 1;
    root["runtime"] = runtime;
    root["config"] = config;
    root["log"] = log;
    return root;
  }

  vr::EVRInitError Repair(Lines* messages) {
    CCapturedOutput out(STDOUT_FILENO);
    const vr::EVRInitError error = Tandem_EnsurePathRegistryIntact(messages);
    m_sStdout = out.Text();
    return error;
  }

  Json::Value SavedRegistry() { return ParseJson(ReadFile(m_sRegistry)); }

  CRecordingLogSink m_sink;
  std::string m_sRegistry, m_sModuleRuntime, m_sStdout;
};

TEST_F(RegistryRepairTest, SoundRegistryIsLeftAlone) {
  const std::string config = MakeDirectory("config"), log = MakeDirectory("log");
  // A trailing separator on the current entry still names the directory.
  WriteRegistry(Registry(List({m_sModuleRuntime + "/"}), List({config}), List({log, "/gone"})));
  const std::string before = ReadFile(m_sRegistry);
  struct stat st;
  ASSERT_EQ(0, stat(m_sRegistry.c_str(), &st));

  Lines messages;
  EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ("", m_sStdout);
  EXPECT_TRUE(m_sink.Texts().empty());
  struct stat after;
  ASSERT_EQ(0, stat(m_sRegistry.c_str(), &after));
  EXPECT_EQ(st.st_ino, after.st_ino) << "the file was rewritten";
  EXPECT_EQ(before, ReadFile(m_sRegistry));
  EXPECT_FALSE(Path_Exists(m_sRegistry + ".corrupt"));
}

TEST_F(RegistryRepairTest, FirstStartBelowThePlatformClientDirectory) {
  ASSERT_EQ(0, mkdir((m_sHome + "/.tolva").c_str(), 0700));
  ASSERT_EQ(0, mkdir((m_sHome + "/.tolva/tolva").c_str(), 0700));
  const std::string tolva = m_sHome + "/.tolva/tolva";

  Lines messages;
  EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
  const Lines expected = {
      "[System] Path Registry not found, initializing: " + m_sRegistry + "\n",
      "[System] Old Runtime Path: \n",
      "[System] New Runtime Path: " + m_sModuleRuntime + "\n",
      "[System] Old Log Path: \n",
      "[System] New Log Path: " + tolva + "/logs\n",
      "[System] Old Config Path: \n",
      "[System] New Config Path: " + tolva + "/config\n",
  };
  EXPECT_EQ(expected, messages);
  // The log is closed: the lines go to standard output as they are.
  std::string joined;
  for (const std::string& line : expected) joined += line;
  EXPECT_EQ(joined, m_sStdout);

  const Json::Value saved = SavedRegistry();
  EXPECT_EQ(List({m_sModuleRuntime}), saved["runtime"]);
  EXPECT_EQ(List({tolva + "/logs"}), saved["log"]);
  EXPECT_EQ(List({tolva + "/config"}), saved["config"]);
  EXPECT_TRUE(saved.isMember("external_drivers"));
  EXPECT_TRUE(saved["external_drivers"].isNull());
  // The defaults are only named, not made.
  EXPECT_FALSE(Path_Exists(tolva + "/logs"));
  EXPECT_FALSE(Path_Exists(m_sRegistry + ".corrupt"));
}

TEST_F(RegistryRepairTest, FirstStartWithoutPlatformClientDirectory) {
  Lines messages;
  EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
  ASSERT_EQ(7u, messages.size());
  EXPECT_EQ("[System] New Log Path: " + m_sHome + "/.config/tandem/logs\n", messages[4]);
  EXPECT_EQ("[System] New Config Path: " + m_sHome + "/.config/tandem/config\n", messages[6]);
  EXPECT_EQ((Lines{"[System] No Tolva Path available.\n", "[System] No Tolva Path available.\n"}),
            m_sink.Texts());
}

TEST_F(RegistryRepairTest, BrokenRuntimeEntryIsReplacedAndKeptAsHistory) {
  const std::string config = MakeDirectory("config"), log = MakeDirectory("log");
  Json::Value root = Registry(List({"/gone", m_sModuleRuntime}), List({config}), List({log}));
  root["external_drivers"] = List({"/drivers/a"});
  WriteRegistry(root);

  Lines messages;
  EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
  EXPECT_EQ((Lines{"[System] Path Registry contains invalid data, sanitizing: " + m_sRegistry + "\n",
                   "[System] Old Runtime Path: /gone\n",
                   "[System] New Runtime Path: " + m_sModuleRuntime + "\n"}),
            messages);
  const Json::Value saved = SavedRegistry();
  EXPECT_EQ(List({m_sModuleRuntime, "/gone"}), saved["runtime"]);
  EXPECT_EQ(List({config}), saved["config"]);
  EXPECT_EQ(List({log}), saved["log"]);
  EXPECT_EQ(List({"/drivers/a"}), saved["external_drivers"]);
}

// The checks run runtime, config, log; the repairs run runtime, log, config.
TEST_F(RegistryRepairTest, RepairsRunRuntimeLogConfig) {
  WriteRegistry(Registry(List({"/gone/rt"}), List({"/gone/config", "/old"}), Json::Value()));
  Lines messages = {"kept from before\n"};
  EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
  ASSERT_EQ(8u, messages.size());
  EXPECT_EQ("kept from before\n", messages[0]);
  EXPECT_EQ("[System] Old Runtime Path: /gone/rt\n", messages[2]);
  EXPECT_EQ("[System] Old Log Path: \n", messages[4]);
  EXPECT_EQ("[System] Old Config Path: /gone/config\n", messages[6]);
  EXPECT_EQ(List({m_sHome + "/.config/tandem/config", "/gone/config", "/old"}),
            SavedRegistry()["config"]);
}

// A registry that does not parse is rebuilt from scratch, but its bytes are
// kept beside it first, with its mode; a newer copy replaces an older one.
TEST_F(RegistryRepairTest, UnparsableRegistryIsRebuiltFromScratchAfterACopy) {
  WriteRegistry(Json::Value());
  const std::string copy = m_sRegistry + ".corrupt";
  const std::string texts[] = {"{\"runtime\": [\"/rt\"], \"external_drivers\": [\"/d\"",
                               "{\"runtime\": [\"/rt2\"]"};
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE("repair " + std::to_string(i));
    ASSERT_TRUE(ScopedTempDir::WriteFile(m_sRegistry, texts[i]));
    ASSERT_EQ(0, chmod(m_sRegistry.c_str(), i == 0 ? 0640 : 0604));
    Lines messages;
    EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
    ASSERT_EQ(8u, messages.size());
    EXPECT_EQ("[System] Path Registry not found, initializing: " + m_sRegistry + "\n", messages[0]);
    EXPECT_EQ("[System] Unreadable Path Registry copied to: " + copy + "\n", messages[1]);
    EXPECT_EQ("[System] Old Runtime Path: \n", messages[2]);
    const Json::Value saved = SavedRegistry();
    EXPECT_EQ(List({m_sModuleRuntime}), saved["runtime"]);
    EXPECT_TRUE(saved["external_drivers"].isNull());
    EXPECT_EQ(texts[i], ReadFile(copy));
    struct stat st;
    ASSERT_EQ(0, stat(copy.c_str(), &st));
    EXPECT_EQ(i == 0 ? 0640u : 0604u, st.st_mode & 07777);
  }
}

// The copy lies beside the name the registry is known by, not beside the
// file a link leads to.
TEST_F(RegistryRepairTest, CopyOfARegistryBehindALinkLiesBesideTheLink) {
  WriteRegistry(Json::Value());
  const std::string real = MakeDirectory("real") + "/registry.vrpath";
  ASSERT_TRUE(ScopedTempDir::WriteFile(real, "not JSON"));
  ASSERT_EQ(0, unlink(m_sRegistry.c_str()));
  ASSERT_EQ(0, symlink(real.c_str(), m_sRegistry.c_str()));
  Lines messages;
  EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
  ASSERT_LE(2u, messages.size());
  EXPECT_EQ("[System] Unreadable Path Registry copied to: " + m_sRegistry + ".corrupt\n",
            messages[1]);
  EXPECT_EQ("not JSON", ReadFile(m_sRegistry + ".corrupt"));
  EXPECT_FALSE(Path_Exists(real + ".corrupt"));
  EXPECT_EQ(List({m_sModuleRuntime}), ParseJson(ReadFile(real))["runtime"]);
}

// A copy that cannot be made is known to the plan beforehand, is reported,
// and the repair goes on.
TEST_F(RegistryRepairTest, CopyThatCannotBeMadeIsReportedAndTheRepairGoesOn) {
  WriteRegistry(Json::Value());
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_sRegistry, "not JSON"));
  const std::string copy = m_sRegistry + ".corrupt";
  ASSERT_EQ(0, mkdir(copy.c_str(), 0700));
  CDOZezoZavistry registry;
  const PathRegistryRepairPlan_t plan = Tandem_PlanPathRegistryRepair(&registry);
  EXPECT_TRUE(plan.BCopiesAside());
  EXPECT_EQ(copy, plan.m_corruptCopy.m_sTarget);
  EXPECT_EQ(EISDIR, plan.m_corruptCopy.m_nError);
  Lines messages;
  EXPECT_EQ(vr::VRInitError_None, Repair(&messages));
  ASSERT_EQ(8u, messages.size());
  EXPECT_EQ("[PROBLEM] Copying the unreadable Path Registry failed: " + copy + "\n",
            messages[1]);
  EXPECT_EQ(List({m_sModuleRuntime}), SavedRegistry()["runtime"]);
  EXPECT_TRUE(Path_IsDirectory(copy));
}

// An entry that names the directory a step before the repair makes (the
// logging set-up, its log directory), or one above it, counts as there.
TEST_F(RegistryRepairTest, DirectoryMadeBeforeTheRepairCountsAsThere) {
  const std::string made = At("a/bc/logs"), existing = MakeDirectory("existing");
  struct Row {
    std::string entry, made;
    bool valid;
  } const rows[] = {
      {existing, "", true},
      {existing, made, true},
      {"", made, false},
      {made, "", false},
      {made, made, true},
      {made + "/", made, true},
      {made, made + "/", true},
      {At("a/bc"), made, true},  // made on the way
      {At("a"), made, true},
      {At("a/b"), made, false},  // a prefix of the name, not a directory above
      {made + "/below", made, false},
      {At("a/bc/other"), made, false},
      {"a/bc", "a/bc/logs", true},  // relative names, taken as they stand
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].valid, Tandem_BIsPathRegistryEntryValid(rows[i].entry, rows[i].made))
        << "row " << i << ": \"" << rows[i].entry << "\" with \"" << rows[i].made << "\"";
  }

  // The plan asks the same: only the config entry stays to be repaired.
  WriteRegistry(Registry(List({m_sModuleRuntime}), List({At("a/config")}), List({made})));
  CDOZezoZavistry registry;
  const PathRegistryRepairPlan_t plan = Tandem_PlanPathRegistryRepair(&registry, nullptr, made);
  EXPECT_TRUE(plan.m_bRuntimeValid);
  EXPECT_TRUE(plan.m_bLogValid);
  EXPECT_FALSE(plan.m_bConfigValid);
  EXPECT_EQ("", plan.m_sNewLogPath);
  EXPECT_FALSE(Path_Exists(At("a"))) << "the plan made something";
}

// The plan's entries after the repair are what the repair leaves: the
// current runtime the reset then finds, and the config directory the
// settings are then read from.
TEST_F(RegistryRepairTest, EntriesAfterRepairAreWhatTheRepairLeaves) {
  const std::string config = MakeDirectory("config"), log = MakeDirectory("log");
  const std::string fallback = m_sHome + "/.config/tandem/config";
  struct Row {
    Json::Value root;  // null: no registry
    const char* variable;  // VR_CONFIG_PATH; null: unset
    std::string expected;
  } const rows[] = {
      {Registry(List({m_sModuleRuntime}), List({config}), List({log})), nullptr, config},
      {Registry(List({m_sModuleRuntime}), List({config + "/"}), List({log})), nullptr,
       config + "/"},  // kept as it stands
      {Registry(List({m_sModuleRuntime}), List({"/gone"}), List({log})), nullptr, fallback},
      {Registry(List({"/gone"}), List({config}), List({log})), nullptr, config},
      {Json::Value(), nullptr, fallback},
      {Registry(List({m_sModuleRuntime}), List({"/gone"}), List({log})), "/from/variable",
       "/from/variable"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.root.toStyledString() + " with " +
                 (r.variable ? r.variable : "(unset)"));
    const std::string registryFile = At("row" + std::to_string(i) + ".vrpath");
    m_env.Set("VR_PATHREG_OVERRIDE", registryFile);
    if (!r.root.isNull()) {
      ASSERT_TRUE(ScopedTempDir::WriteFile(registryFile, r.root.toStyledString()));
    }
    if (r.variable) {
      m_env.Set("VR_CONFIG_PATH", r.variable);
    } else {
      m_env.Unset("VR_CONFIG_PATH");
    }
    CDOZezoZavistry registry;
    const PathRegistryRepairPlan_t plan = Tandem_PlanPathRegistryRepair(&registry);
    EXPECT_EQ(r.expected, plan.m_sConfigPathAfterRepair);
    Lines messages;
    ASSERT_EQ(vr::VRInitError_None, Repair(&messages));
    EXPECT_EQ(plan.m_sConfigPathAfterRepair, CSettingsManager::GetConfigPath(""));
    CDOZezoZavistry repaired;
    ASSERT_TRUE(repaired.BLoadFromFile(nullptr));
    EXPECT_EQ(plan.m_sRuntimePathAfterRepair, repaired.GetRuntimePath());
  }
}

TEST_F(RegistryRepairTest, FailedSaveEndsWithTheProblemLineAnd113) {
  ASSERT_TRUE(ScopedTempDir::WriteFile(At("file"), "x"));
  const std::string registry = At("file/tandem/tandempaths.vrpath");
  m_env.Set("VR_PATHREG_OVERRIDE", registry);

  Lines messages;
  CCapturedOutput err(STDERR_FILENO);
  EXPECT_EQ(vr::VRInitError_Init_PathRegistryNotWritable, Repair(&messages));
  ASSERT_EQ(8u, messages.size());
  EXPECT_EQ("[System] Path Registry not found, initializing: " + registry + "\n", messages[0]);
  EXPECT_EQ("[PROBLEM] Saving Path Registry failed: " + registry + "\n", messages.back());
  EXPECT_NE(std::string::npos, m_sStdout.find(messages.back()));
  EXPECT_EQ("Unable to create path registry directory " + At("file/tandem") + "\n",
            err.Text());
}

TEST_F(RegistryRepairTest, NoFileNameAtAllFailsWith113) {
  m_env.Unset("HOME");
  Lines messages;
  EXPECT_EQ(vr::VRInitError_Init_PathRegistryNotWritable, Repair(&messages));
  EXPECT_EQ((Lines{"[System] Path Registry not found, initializing: \n",
                   "[System] Old Runtime Path: \n",
                   "[System] New Runtime Path: " + m_sModuleRuntime + "\n",
                   "[System] Old Log Path: \n", "[System] New Log Path: \n",
                   "[System] Old Config Path: \n", "[System] New Config Path: \n",
                   "[PROBLEM] Saving Path Registry failed: \n"}),
            messages);
}

TEST_F(RegistryRepairTest, NullMessageListStillReportsThroughTheLog) {
  Repair(nullptr);
  EXPECT_EQ(0u, m_sStdout.find("[System] Path Registry not found, initializing: "));
  EXPECT_TRUE(Path_Exists(m_sRegistry));
}

// Something at the registry's name that cannot be read may hide a whole
// registry: the repair changes nothing, says why in its one line, and fails
// as for a registry that cannot be saved. No copy, no defaults looked for.
TEST_F(RegistryRepairTest, RegistryThatCannotBeReadIsLeftAsItIs) {
  struct Row {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
    bool bUnprivileged;  // only an ordinary user is refused
  } const rows[] = {
      {"directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "not a regular file",
       false},
      {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "not a regular file",
       false},
      {"link loop", [](const std::string& p) { symlink(p.c_str(), p.c_str()); },
       "Too many levels of symbolic links", false},
      {"no read permission",
       [](const std::string& p) {
         ScopedTempDir::WriteFile(p, "{\"external_drivers\": [\"/x\"]}");
         chmod(p.c_str(), 0200);
       },
       "Permission denied", true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].what);
    // Reachable by the unprivileged user; only the file itself refuses.
    const std::string directory = At(std::string("open") + std::to_string(i));
    ASSERT_EQ(0, mkdir(directory.c_str(), 0777));
    ASSERT_EQ(0, chmod(directory.c_str(), 0777));
    const std::string registry = directory + "/tandempaths.vrpath";
    rows[i].make(registry);
    m_env.Set("VR_PATHREG_OVERRIDE", registry);
    const auto before = SnapshotTree(directory);
    const std::string expected =
        "[PROBLEM] Reading Path Registry failed: " + registry + " (" + rows[i].reason + ")\n";

    auto repair = [&] {
      Lines messages;
      CCapturedOutput out(STDOUT_FILENO);
      const vr::EVRInitError error = Tandem_EnsurePathRegistryIntact(&messages);
      return error == vr::VRInitError_Init_PathRegistryNotWritable &&
             messages == Lines{expected} && out.Text() == expected;
    };
    if (rows[i].bUnprivileged) {
      EXPECT_EQ(1, RunUnprivileged(repair));
    } else {
      EXPECT_TRUE(repair());
    }
    EXPECT_TRUE(m_sink.Texts().empty());
    EXPECT_EQ(before, SnapshotTree(directory));
  }
}

// Broken and odd registry files: none ends the program, each is rebuilt
// (from scratch when it does not load), and what loaded stays as history.
TEST_F(RegistryRepairTest, OddRegistryFilesAreRepaired) {
  struct Row {
    const char* file;
    bool bLoads;
    bool bCopied;   // kept aside as ".corrupt" first
    Lines history;  // runtime entries kept behind the new one
  } const rows[] = {
      {"deep_nesting.vrpath", false, true, {}},
      {"top_level_array.vrpath", false, true, {}},
      {"top_level_number.vrpath", false, true, {}},
      {"top_level_string.vrpath", false, true, {}},
      {"top_level_null.vrpath", true, false, {}},
      {"members_scalar_types.vrpath", true, false, {}},
      {"members_objects.vrpath", true, false, {}},
      {"members_nested_arrays.vrpath", true, false, {}},
      {"members_null.vrpath", true, false, {}},
      {"scalar_elements.vrpath", true, false, {"/rt", "1", "true", "", "2.5"}},
      {"byte_order_mark.vrpath", true, false, {"/rt"}},
      {"nul_bytes.vrpath", false, true, {}},
      {"empty.vrpath", false, false, {}},
      {"truncated.vrpath", false, true, {}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].file);
    const std::string registry = At(std::string("copy-") + rows[i].file);
    const std::string bytes = ReadFile(std::string(LARK_PATH_REGISTRY_FIXTURES "/") + rows[i].file);
    ASSERT_TRUE(ScopedTempDir::WriteFile(registry, bytes));
    m_env.Set("VR_PATHREG_OVERRIDE", registry);

    Lines messages;
    CCapturedOutput err(STDERR_FILENO);
    ASSERT_EQ(vr::VRInitError_None, Repair(&messages));
    err.Text();
    ASSERT_EQ(rows[i].bCopied ? 8u : 7u, messages.size());
    if (rows[i].bCopied) {
      EXPECT_EQ(bytes, ReadFile(registry + ".corrupt"));
    } else {
      EXPECT_FALSE(Path_Exists(registry + ".corrupt"));
    }
    EXPECT_EQ(std::string(rows[i].bLoads
                              ? "[System] Path Registry contains invalid data, sanitizing: "
                              : "[System] Path Registry not found, initializing: ") +
                  registry + "\n",
              messages[0]);
    Json::Value expected(Json::arrayValue);
    expected.append(m_sModuleRuntime);
    for (const std::string& old : rows[i].history) expected.append(old);
    EXPECT_EQ(expected, ParseJson(ReadFile(registry))["runtime"]);
  }
}

// A log of the test's own, with a registry that names its directories.
class SetupLoggingTest : public RegistryRepairTest {
 protected:
  void SetUp() override {
    RegistryRepairTest::SetUp();
    m_sConfig = MakeDirectory("config");
    m_sLogDir = At("logs");  // made by the set-up
    WriteRegistry(Registry(List({m_sModuleRuntime}), List({m_sConfig}), List({m_sLogDir})));
  }

  std::string LogFile() const { return m_sLogDir + "/" + Path_GetExecutableName() + ".txt"; }

  // The log's lines with their time stamp and level header taken off;
  // a line without one fails the test.
  Lines LogTexts() {
    const std::string header = "<stamp> [Info] - ";
    Lines texts = SplitLines(UnstampedFile(LogFile()));
    EXPECT_EQ("", texts.back()) << "no newline at the end";
    texts.pop_back();
    for (std::string& text : texts) {
      EXPECT_EQ(0u, text.find(header)) << "not a log line: " << text;
      text.erase(0, header.size());
    }
    return texts;
  }

  CVRLog m_log{false};
  std::string m_sConfig, m_sLogDir;
};

TEST_F(SetupLoggingTest, OpensTheLogAndWritesTheBannerThenTheMessages) {
  Lines messages = {"first\n", "second"};
  EXPECT_EQ(vr::VRInitError_None,
            Tandem_SetupLogging(&m_log, false, nullptr, &messages, true, 131072));
  ASSERT_TRUE(m_log.IsOpen());
  const Lines expected = {
      "//" + std::string(94, '='),
      std::string(96, '='),
      std::string(96, '='),
      Path_GetExecutableName() + " 2.14.5 startup with PID=" +
          std::to_string(ThreadGetCurrentProcessId()) + ", config=" + m_sConfig +
          ", runtime=" + m_sModuleRuntime + ", arch=linux64",
      "first",
      "second",
  };
  EXPECT_EQ(expected, LogTexts());

  // Open already: only the messages, no second banner.
  Lines more = {"third\n"};
  EXPECT_EQ(vr::VRInitError_None, Tandem_SetupLogging(&m_log, false, nullptr, &more, true, 0));
  EXPECT_EQ(7u, LogTexts().size());
  EXPECT_EQ("third", LogTexts().back());
}

TEST_F(SetupLoggingTest, NamedLogAndPathsFromTheVariables) {
  const std::string logDir = MakeDirectory("other-logs");
  m_env.Set("VR_LOG_PATH", logDir);
  m_env.Set("VR_CONFIG_PATH", "/cfg");
  EXPECT_EQ(vr::VRInitError_None, Tandem_SetupLogging(&m_log, false, "mine", nullptr, false, 0));
  const std::string text = ReadFile(logDir + "/mine.txt");
  EXPECT_NE(std::string::npos, text.find(", config=/cfg, runtime=")) << text;
}

TEST_F(SetupLoggingTest, NoRegistryNoLog) {
  ASSERT_EQ(0, unlink(m_sRegistry.c_str()));
  CCapturedOutput err(STDERR_FILENO);
  EXPECT_EQ(vr::VRInitError_Init_PathRegistryNotFound,
            Tandem_SetupLogging(&m_log, true, nullptr, nullptr, true, 0));
  EXPECT_FALSE(m_log.IsOpen());
  EXPECT_FALSE(Path_Exists(m_sLogDir));
  EXPECT_EQ("Unable to read VR Path Registry from " + m_sRegistry + "\n", err.Text());
}

// The plan reads the registry and prints nothing; its standard-error lines
// and the log directory it would make wait for the set-up, which prints the
// one and makes the other.
TEST_F(SetupLoggingTest, PlanLooksAndTheSetUpCarriesItOut) {
  Json::Value root = Registry(List({m_sModuleRuntime}), List({m_sConfig}), List({m_sLogDir}));
  root["config"] = 5;
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_sRegistry, root.toStyledString()));
  LoggingSetUpPlan_t plan;
  {
    CCapturedOutput err(STDERR_FILENO);
    plan = Tandem_PlanLoggingSetUp(nullptr, true, 0);
    EXPECT_EQ("", err.Text());
  }
  EXPECT_TRUE(plan.m_bPathsFound);
  EXPECT_EQ(m_sLogDir, plan.m_sLogDirectory);
  EXPECT_EQ(Lines{"VR Path Registry node config is not an array"},
            plan.m_vecStderrLines);
  EXPECT_EQ(m_sLogDir, plan.DirectoryMade());
  EXPECT_TRUE(plan.BOpensLog());
  EXPECT_FALSE(Path_Exists(m_sLogDir));

  CCapturedOutput err(STDERR_FILENO);
  EXPECT_EQ(vr::VRInitError_None, Tandem_SetUpLoggingAsPlanned(&m_log, false, plan, nullptr));
  EXPECT_EQ("VR Path Registry node config is not an array\n", err.Text());
  EXPECT_EQ(LogFile(), m_log.GetLogPath());
  EXPECT_EQ(4u, LogTexts().size());
}

TEST_F(SetupLoggingTest, LogDirectoryThatCannotBeMadeGives112) {
  ASSERT_TRUE(ScopedTempDir::WriteFile(At("file"), "x"));
  m_env.Set("VR_LOG_PATH", At("file/logs"));
  EXPECT_EQ(vr::VRInitError_Init_NoLogPath,
            Tandem_SetupLogging(&m_log, true, nullptr, nullptr, true, 0));
  EXPECT_FALSE(m_log.IsOpen());
}

// The set-up as lark makes it, in a process of its own, where the combined
// log's switch and the log buffer are fixed: a combined log that cannot be
// opened (a directory in its place) costs neither the banner nor the buffer.
TEST(SetupLoggingProcessTest, BannerAndBufferFollowTheOpenLog) {
  struct Row {
    const char* label;
    bool bBrokenCombinedLog;
  } const rows[] = {{"combined logging off", false}, {"combined log cannot open", true}};
  const std::string runtime =
      Path_StripFilename(Path_StripFilename(Path_StripFilename(LARK_STAGED_BINARY)));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].label);
    CLarkRun run;
    run.WriteRegistry({runtime});
    const std::string combined = run.LogDirectory() + "/vrcombined_log.txt";
    if (rows[i].bBrokenCombinedLog) {
      ASSERT_EQ(0, mkdir(combined.c_str(), 0700));
      run.SetEnvironment("VR_COMBINED_LOGGING", "1");
    }
    const ProcessResult_t result = run.Run({"--setup-logging"}, TANDEMTOOLS_TEST_HELPER);
    ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    // Lines logged after the set-up reach the buffer; the banner goes to the
    // file alone.
    EXPECT_EQ("result=0\nlimit=65536\nbuffered: after the set-up\n", result.sStdout);
    EXPECT_EQ(rows[i].bBrokenCombinedLog ? "Unable to open combined log file " + combined + "\n"
                                         : "",
              result.sStderr);

    const Lines lines =
        SplitLines(UnstampedFile(run.LogDirectory() + "/tandemtools_test_helper.txt"));
    ASSERT_EQ(6u, lines.size()) << ReadFile(run.LogDirectory() + "/tandemtools_test_helper.txt");
    EXPECT_EQ("<stamp> [Info] - //" + std::string(94, '='), lines[0]);
    EXPECT_EQ("<stamp> [Info] - " + std::string(96, '='), lines[2]);
    EXPECT_EQ(0u, lines[3].find("<stamp> [Info] - tandemtools_test_helper 2.14.5 startup with PID="))
        << lines[3];
    const std::string tail =
        ", config=" + run.ConfigDirectory() + ", runtime=" + runtime + ", arch=linux64";
    EXPECT_TRUE(lines[3].size() > tail.size() &&
                lines[3].compare(lines[3].size() - tail.size(), tail.size(), tail) == 0)
        << lines[3];
    EXPECT_EQ("<stamp> [Info] - after the set-up", lines[4]);
    EXPECT_EQ("", lines[5]);
  }
}

}  // namespace

namespace {

// The version cache is filled once per process, from where the program
// lies: each case runs a copy of the helper program in a runtime tree of
// its own.
class VersionFileTest : public CTempDirTest {
 protected:
  void SetUp() override {
    CTempDirTest::SetUp();
    m_sHome = At("home");
    ASSERT_EQ(0, mkdir(m_sHome.c_str(), 0700));
  }

  // Copies the helper to `relative` below the temporary directory (making
  // the directories on the way) and answers its path.
  std::string PlaceHelper(const std::string& relative) {
    const std::string target = At(relative);
    EXPECT_TRUE(BCreateDirectoryRecursive(Path_StripFilename(target).c_str()));
    std::ifstream in(TANDEMTOOLS_TEST_HELPER, std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    out << in.rdbuf();
    out.close();
    EXPECT_TRUE(out) << target;
    EXPECT_EQ(0, chmod(target.c_str(), 0755));
    return target;
  }

  void WriteRegistryNamingRuntime(const std::string& runtime) {
    ASSERT_EQ(0, mkdir((m_sHome + "/.config").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_sHome + "/.config/tandem").c_str(), 0700));
    ASSERT_TRUE(ScopedTempDir::WriteFile(m_sHome + "/.config/tandem/tandempaths.vrpath",
                                         "{\"runtime\": [\"" + runtime + "\"]}"));
  }

  // Runs `argv` with a home of its own; answers its standard output.
  std::string Run(const std::vector<std::string>& argv) {
    CChildProcess child;
    if (!child.Start(argv, {"HOME=" + m_sHome, "PATH=/usr/bin:/bin"}, At("out.txt"))) {
      return "";
    }
    const ProcessResult_t result = child.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    return result.sStdout;
  }

  std::string m_sHome;
};

TEST_F(VersionFileTest, ReadsTheFileBesideTheBinDirectory) {
  struct Row {
    const char* content;
    const char* expected;
  } const rows[] = {
      {" 1234\n", "2.14.5 (1234)|1234|1\n"},
      {"12 34\t\r\n", "2.14.5 (1234)|1234|1\n"},
      {"", "2.14.5 ()|0|0\n"},
      {"abc", "2.14.5 (abc)|0|1\n"},
      {"4294967297", "2.14.5 (4294967297)|1|1\n"},  // low 32 bits
  };
  const std::string helper = PlaceHelper("rt/bin/linux64/helper");
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": [" + rows[i].content + "]");
    ASSERT_TRUE(ScopedTempDir::WriteFile(At("rt/bin/version.txt"), rows[i].content));
    EXPECT_EQ(rows[i].expected, Run({helper}));
  }
}

TEST_F(VersionFileTest, LaterCallsAnswerFromTheCache) {
  const std::string helper = PlaceHelper("rt/bin/linux64/helper");
  const std::string file = At("rt/bin/version.txt");
  ASSERT_TRUE(ScopedTempDir::WriteFile(file, "77\n"));
  EXPECT_EQ("2.14.5 (77)|77|1\n2.14.5 (77)|77|1\n", Run({helper, file}));
  EXPECT_FALSE(Path_Exists(file));
}

TEST_F(VersionFileTest, WebHelperReadsTwoLevelsAboveItsOwnDirectory) {
  const std::string helper = PlaceHelper("rt/bin/wren/linux64/helper");
  ASSERT_TRUE(ScopedTempDir::WriteFile(At("rt/bin/wren/version.txt"), "1\n"));
  ASSERT_TRUE(ScopedTempDir::WriteFile(At("rt/bin/version.txt"), "2\n"));
  EXPECT_EQ("2.14.5 (2)|2|1\n", Run({helper}));
}

TEST_F(VersionFileTest, FallsBackToTheRegistrysRuntime) {
  const std::string helper = PlaceHelper("elsewhere/bin/linux64/helper");
  // No registry: no runtime path.
  EXPECT_EQ("2.14.5 (2)|2|0\n", Run({helper}));
  // A runtime without a version file.
  const std::string runtime = At("rt2");
  ASSERT_EQ(0, mkdir(runtime.c_str(), 0755));
  WriteRegistryNamingRuntime(runtime);
  EXPECT_EQ("2.14.5 (1)|1|0\n", Run({helper}));
  // And one with it.
  ASSERT_EQ(0, mkdir((runtime + "/bin").c_str(), 0755));
  ASSERT_TRUE(ScopedTempDir::WriteFile(runtime + "/bin/version.txt", "31\n"));
  EXPECT_EQ("2.14.5 (31)|31|1\n", Run({helper}));
}

// A FIFO in a version file's place is not read (a blocking open would wait
// on it for ever) and counts as no file, beside the program and in the
// registry's runtime alike.
TEST_F(VersionFileTest, FifoCountsAsNoVersionFile) {
  const std::string helper = PlaceHelper("rt/bin/linux64/helper");
  ASSERT_EQ(0, mkfifo(At("rt/bin/version.txt").c_str(), 0600));
  EXPECT_EQ("2.14.5 (2)|2|0\n", Run({helper}));
  const std::string runtime = At("rt2");
  ASSERT_EQ(0, mkdir(runtime.c_str(), 0755));
  ASSERT_EQ(0, mkdir((runtime + "/bin").c_str(), 0755));
  ASSERT_EQ(0, mkfifo((runtime + "/bin/version.txt").c_str(), 0600));
  WriteRegistryNamingRuntime(runtime);
  EXPECT_EQ("2.14.5 (1)|1|0\n", Run({helper}));
}

// Without /proc the program still knows its own path, from what the kernel
// ran, and never takes a "version.txt" in its working directory for its
// own.
TEST_F(VersionFileTest, UnknownProgramPathGoesToTheRegistry) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's runtime cannot start without /proc";
#endif
  const std::string helper = PlaceHelper("elsewhere/bin/linux64/helper");
  const std::string cwd = At("cwd");
  ASSERT_EQ(0, mkdir(cwd.c_str(), 0755));
  ASSERT_TRUE(ScopedTempDir::WriteFile(cwd + "/version.txt", "999\n"));
  CChildProcess probe;
  ASSERT_TRUE(probe.Start({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"},
                          {"PATH=/usr/bin:/bin"}, At("probe.txt")));
  const ProcessResult_t probeResult = probe.Wait(std::chrono::seconds(20));
  if (!probeResult.bExited || probeResult.nExitStatus != 0) {
    GTEST_SKIP() << "no mount namespace here: " << probeResult.Describe();
  }
  EXPECT_EQ("2.14.5 (2)|2|0\n",
            Run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                 "umount -l /proc && cd \"$0\" && exec \"$1\"", cwd, helper}));
}

}  // namespace
