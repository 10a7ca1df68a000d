/*
 * Tests lark's runtime session in two ways. Out of process, CLarkRun starts the staged program
 * against a simulated runtime driven by a JSON scenario, and the tests compare its exit status
 * with the transcript of runtime calls it made. In process, SessionLogTest points the simulation
 * at a scenario file through TANDEM_SIM_SCENARIO and checks what a CRecordingLogSink catches from
 * the session functions. Expected transcripts are built from shared pieces: the bootstrapper open,
 * the 36 bindings and the shutdown-mode open. ShutdownWithServer gives the shutdown mode a heron
 * of its own in a copied runtime tree.
 */
#include "lark/runtime_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/recording_log_sink.h"
#include "lark/first_app.h"
#include "testing/lark_process.h"
#include "runtime_common/init_error_strings.h"

namespace {

using Steps = std::vector<std::string>;

// The internal interfaces, in the order they are bound.
const char* const k_rgpchBoundVersions[] = {
    "IVRRenderModels_006",          "IVRRenderModelsInternal_XXX",
    "IVRResources_001",             "IVRDriverManager_001",
    "IVRSettings_003",              "IVRSettingsInternal_001",
    "IVRPaths_002",                 "IVRPathsInternal_XXX",
    "IVRProperties_001",            "IVRPropertiesInternal_001",
    "IHeronInternal_XXX",           "IVRDriverInputInternal_XXX",
    "IVRSystemLayerInternal_XXX",   "IGrebeInternal_XXX",
    "LocalizationManager",          "IEgretSystemInternal_XXX",
    "IVRInput_010",                 "IVRInputInternal_002",
    "IVRChaperone_004",             "IVRChaperoneSetup_006",
    "IVRChaperoneInternal_XXX",     "IVRChaperoneServerDriver_XXX",
    "IVRApplications_007",          "IVRSystem_023",
    "IVRMailbox_002",               "IVRDebug_001",
    "IVRBlockQueue_005",            "IVRControlPanel_006",
    "IVRApplicationsInternal_XXX",  "IVRNotificationsInternal_001",
    "IVROverlay_028",               "IVROverlayInternal_XXX",
    "IVRExtendedDisplay_001",       "IVRTrackedCameraInternal_XXX",
    "IVRCameraPassthroughInternal_001", "IVRDriverDirectInternal_XXX",
};

// The three calls that open every main-path session before any binding: init with 7, then the
// check and the fetch of IVRSystem_023. The failure rows reuse them as a prefix.
const Steps k_vecBootstrapperOpen = {"VR_InitInternal2 7",
                                 "VR_IsInterfaceVersionValid IVRSystem_023",
                                 "VR_GetGenericInterface IVRSystem_023"};

// One VR_GetGenericInterface step per entry of k_rgpchBoundVersions, in array order, so reordering
// the array changes what the tests expect. Its 36 entries give the 36 steps the first test slices
// out.
Steps Bindings() {
  Steps steps;
  for (const char* version : k_rgpchBoundVersions) {
    steps.push_back(std::string("VR_GetGenericInterface ") + version);
  }
  return steps;
}

// Joins step lists end to end in argument order; Concat({k_vecBootstrapperOpen, Bindings()}) gives
// 3 + 36 = 39 steps.
Steps Concat(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(BindInternalInterfaces, BindsAll36InOrderThenNotifiesInput) {
  CLarkRun run;
  // The home app is off and one event of type 700 is queued, the type the shutdown tests poll
  // after the quit request, so the run reaches polling and exits 0.
  run.SetScenario(R"({"enable_home_app": false, "events": [{"type": 700}]})");
  const ProcessResult_t result = run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const CTranscript transcript = run.Transcript();
  const Steps steps = transcript.Steps();
  // 3 opening steps, 36 bindings and one notification; the slices below read up to index 39, so
  // ASSERT must stop the test first when the transcript is shorter.
  ASSERT_GE(steps.size(), 3u + 36u + 1u) << transcript.Dump();
  EXPECT_EQ(k_vecBootstrapperOpen, Steps(steps.begin(), steps.begin() + 3)) << transcript.Dump();
  EXPECT_EQ(Bindings(), Steps(steps.begin() + 3, steps.begin() + 39)) << transcript.Dump();
  // The step right after the last binding is the call to InputInternal with false, and the count
  // below shows it is never repeated later.
  EXPECT_EQ("InputInternal false", steps[39]) << transcript.Dump();
  EXPECT_EQ(1u, transcript.Calls("InputInternal").size());
}

// What the main path and the shutdown mode do when the session cannot be
// used. Each row is run through the staged program.
TEST(RuntimeSessionFailures, EndTheProgramWithTheirStatus) {
  // One failure case: the program's arguments, the scenario handed to the simulation, the expected
  // exit status and the expected full transcript.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* scenario;
    int status;
    Steps steps;  // the whole transcript, polls that found nothing left out
  };
  // Error 143, which SessionLogTest pairs with VRInitError_Init_AlreadyRunning, exits 0 on the
  // main path but 255 in the shutdown mode; 108 gives 255 for both. A version check that fails is
  // followed by VR_ShutdownInternal. A null interface ends the main path without a shutdown, while
  // the shutdown mode still shuts down.
  const Row rows[] = {
      {"already running", {}, R"({"init_error": 143})", 0, {"VR_InitInternal2 7"}},
      {"open refused", {}, R"({"init_error": 108})", 255, {"VR_InitInternal2 7"}},
      {"system version not served", {}, R"({"system_interface_valid": false})", 255,
       {"VR_InitInternal2 7", "VR_IsInterfaceVersionValid IVRSystem_023",
        "VR_ShutdownInternal"}},
      {"null system interface", {}, R"({"missing_interfaces": ["IVRSystem_023"]})", 255,
       k_vecBootstrapperOpen},
      {"null internal input", {}, R"({"missing_interfaces": ["IVRInputInternal_002"]})",
       255, Concat({k_vecBootstrapperOpen, Bindings()})},
      {"shutdown: open refused", {"-shutdown"}, R"({"background_init_error": 108})", 255,
       {"VR_InitInternal2 3"}},
      {"shutdown: already running is no success", {"-shutdown"},
       R"({"background_init_error": 143})", 255, {"VR_InitInternal2 3"}},
      {"shutdown: system version not served", {"-shutdown"},
       R"({"system_interface_valid": false})", 255,
       {"VR_InitInternal2 3", "VR_IsInterfaceVersionValid IVRSystem_023",
        "VR_ShutdownInternal"}},
      {"shutdown: null system interface", {"-shutdown"},
       R"({"missing_interfaces": ["IVRSystem_023"]})", 255,
       {"VR_InitInternal2 3", "VR_IsInterfaceVersionValid IVRSystem_023",
        "VR_GetGenericInterface IVRSystem_023", "VR_ShutdownInternal"}},
      {"shutdown: null control panel", {"-shutdown"},
       R"({"missing_interfaces": ["IVRControlPanel_006"]})", 255,
       {"VR_InitInternal2 3", "VR_IsInterfaceVersionValid IVRSystem_023",
        "VR_GetGenericInterface IVRSystem_023", "VRControlPanel", "VR_ShutdownInternal"}},
  };
  // Each row gets a fresh CLarkRun, so no scenario or transcript carries over between rows.
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].name + " " + rows[i].scenario);
    CLarkRun run;
    run.SetScenario(rows[i].scenario);
    const ProcessResult_t result = run.Run(rows[i].args);
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(rows[i].status, result.nExitStatus) << result.Describe();
    const CTranscript transcript = run.Transcript();
    // The whole transcript is compared, so an extra call after the failure fails the row just as a
    // missing one does.
    EXPECT_EQ(rows[i].steps, transcript.Steps()) << transcript.Dump();
  }
}

// The scenario keys shutdown tests share: the quit request must not end a
// server that a test running beside this one is waiting on.
constexpr char k_pchKeepServers[] = R"("quit_ends_server": false)";

// Every shutdown run opens like this: init with 3, the IVRSystem_023 check and fetch, the control
// panel, then the quit request with false.
const Steps k_vecShutdownOpen = {"VR_InitInternal2 3", "VR_IsInterfaceVersionValid IVRSystem_023",
                             "VR_GetGenericInterface IVRSystem_023", "VRControlPanel",
                             "QuitRequest false"};

TEST(ShutdownMode, QuitEventAlreadyQueuedMeansNoSleepBeforeShutdown) {
  CLarkRun run;
  // An event ahead of the quit event is drained with it.
  run.SetScenario(std::string("{") + k_pchKeepServers + R"(, "events": [{"type": 100}]})");
  const ProcessResult_t result = run.Run({"-shutdown"});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const CTranscript transcript = run.Transcript();
  // Steps(true) keeps the polls that found nothing, so an empty poll or a sleep before
  // VR_ShutdownInternal would break the prefix match below.
  const Steps steps = transcript.Steps(true);
  const Steps expected = Concat({k_vecShutdownOpen, {"PollNextEvent 100", "PollNextEvent 700",
                                                 "VR_ShutdownInternal"}});
  ASSERT_GE(steps.size(), expected.size()) << transcript.Dump();
  EXPECT_EQ(expected, Steps(steps.begin(), steps.begin() + expected.size()))
      << transcript.Dump();
  // Whatever follows is the wait for the server: sleeps of 100 ms only (a
  // server of another test may be running).
  for (size_t i = expected.size(); i < steps.size(); ++i) {
    EXPECT_EQ("sleep 100ms", steps[i]) << transcript.Dump();
  }
}

TEST(ShutdownMode, WaitsAHundredPassesForAQuitEventThatNeverComes) {
  CLarkRun run;
  // With quit_posts_event false the quit request queues nothing, so every poll comes back empty
  // until the pass limit.
  run.SetScenario(std::string("{") + k_pchKeepServers + R"(, "quit_posts_event": false})");
  const ProcessResult_t result = run.Run({"-shutdown"});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const CTranscript transcript = run.Transcript();
  // 100 passes, each an empty poll and a sleep, then the shutdown.
  const Steps steps = transcript.Steps(true);
  const auto shutdown = std::find(steps.begin(), steps.end(), "VR_ShutdownInternal");
  ASSERT_NE(steps.end(), shutdown) << transcript.Dump();
  ASSERT_EQ(k_vecShutdownOpen, Steps(steps.begin(), steps.begin() + k_vecShutdownOpen.size()))
      << transcript.Dump();
  const Steps wait(steps.begin() + k_vecShutdownOpen.size(), shutdown);
  // 100 passes of two steps each (an empty poll shown as "-", then a 100 ms sleep) make 200 steps;
  // this ASSERT also keeps the i + 1 index below in range.
  ASSERT_EQ(200u, wait.size()) << transcript.Dump();
  for (size_t i = 0; i < wait.size(); i += 2) {
    SCOPED_TRACE("pass " + std::to_string(i / 2));
    EXPECT_EQ("PollNextEvent -", wait[i]);
    EXPECT_EQ("sleep 100ms", wait[i + 1]);
  }
}

// The shutdown mode against a running server: a runtime tree of its own in
// a temporary directory, whose heron is the one this test starts and stops,
// so that neither a server of a test running beside it nor the quit request
// of such a test interferes.
class ShutdownWithServer : public ::testing::Test {
 protected:
  // Both steps must hold or the body never runs: the tree must have a root, and its heron must
  // start with a bare PATH, its output going to heron.txt at the tree's root.
  void SetUp() override {
    ASSERT_FALSE(m_tree.Root().empty());
    ASSERT_TRUE(m_heron.Start({m_tree.Bin() + "/heron"}, {"PATH=/usr/bin:/bin"},
                              m_tree.Root() + "/heron.txt", true));
  }

  // Hands Run the tree's own lark instead of the default staged one.
  ProcessResult_t RunShutdown() { return m_run.Run({"-shutdown"}, m_tree.Lark()); }

  CRuntimeTreeCopy m_tree;
  CChildProcess m_heron;
  CLarkRun m_run;
};

TEST_F(ShutdownWithServer, ServerThatDoesNotEndGetsTheFullWait) {
  // With quit_ends_server false, heron outlives the quit request.
  m_run.SetScenario(std::string("{") + k_pchKeepServers + "}");
  const ProcessResult_t result = RunShutdown();
  // Heron is stopped only after lark has exited, so it was up for lark's whole wait.
  const ProcessResult_t heronResult = m_heron.Stop();
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const CTranscript transcript = m_run.Transcript();
  // Summary() shows the 100 sleeps after the shutdown as one step, "sleep 100ms x100": the full
  // wait for a server that never goes.
  EXPECT_EQ(Concat({k_vecShutdownOpen, {"PollNextEvent 700", "VR_ShutdownInternal",
                                    "sleep 100ms x100"}}),
            transcript.Summary()) << transcript.Dump();
  // It was still there for lark to see, and ends as a server should.
  EXPECT_TRUE(heronResult.bExited) << heronResult.Describe();
  EXPECT_EQ(0, heronResult.nExitStatus) << heronResult.Describe();
}

TEST_F(ShutdownWithServer, QuitRequestEndsTheServer) {
  // Without quit_ends_server false, the quit request ends this heron; lark's status is checked
  // first, then heron's end is awaited.
  const ProcessResult_t result = RunShutdown();
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  // Ended by the quit request's SIGTERM, as a server should: exit 0.
  const ProcessResult_t heronResult = m_heron.Wait(std::chrono::milliseconds(5000));
  ASSERT_FALSE(heronResult.bTimedOut) << heronResult.Describe();
  EXPECT_TRUE(heronResult.bExited) << heronResult.Describe();
  EXPECT_EQ(0, heronResult.nExitStatus) << heronResult.Describe();
}

// The log lines of the session, seen in-process through a recording sink
// with the simulated runtime loaded into the test.
class SessionLogTest : public ::testing::Test {
 protected:
  // Runs start with TANDEM_SIM_TRANSCRIPT unset, and TearDown unsets TANDEM_SIM_SCENARIO so that
  // no scenario of this test stays in the process environment.
  void SetUp() override { unsetenv("TANDEM_SIM_TRANSCRIPT"); }
  void TearDown() override { unsetenv("TANDEM_SIM_SCENARIO"); }

  // Each row rewrites the same scenario.json in the test's temporary directory and points
  // TANDEM_SIM_SCENARIO at it, replacing any earlier value.
  void UseScenario(const std::string& json) {
    const std::string path = m_dir.path() + "/scenario.json";
    ASSERT_TRUE(ScopedTempDir::WriteFile(path, json));
    setenv("TANDEM_SIM_SCENARIO", path.c_str(), 1);
  }

  ScopedTempDir m_dir;
};

TEST_F(SessionLogTest, MainPathLogsWhyItEnds) {
  // usable says whether the open succeeds, status is what a failed open must write to its out
  // parameter, and loggedError is the error whose English text the single log line carries.
  struct Row {
    const char* scenario;
    bool usable;
    int status;
    vr::EVRInitError loggedError;
  };
  // A null IVRSystem_023 is logged with VRInitError_None yet gives -1, while the already-running
  // error gives 0 but is still logged.
  const Row rows[] = {
      {R"({"init_error": 143})", false, 0, vr::VRInitError_Init_AlreadyRunning},
      {R"({"init_error": 108})", false, -1, static_cast<vr::EVRInitError>(108)},
      {R"({"system_interface_valid": false})", false, -1,
       vr::VRInitError_Init_InterfaceNotFound},
      {R"({"missing_interfaces": ["IVRSystem_023"]})", false, -1, vr::VRInitError_None},
      {"{}", true, 0, vr::VRInitError_None},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].scenario);
    UseScenario(rows[i].scenario);
    CRecordingLogSink sink;
    vr::IVRSystem* pSystem = nullptr;
    int status = 12345;
    EXPECT_EQ(rows[i].usable, BOpenBootstrapperSession("{}\n", &pSystem, &status));
    // An open session logs nothing and must be shut down here before the next row opens another.
    if (rows[i].usable) {
      EXPECT_NE(nullptr, pSystem);
      EXPECT_TRUE(sink.Texts().empty());
      vr::VR_ShutdownInternal();
      continue;
    }
    EXPECT_EQ(rows[i].status, status);
    // Exactly one line: the fixed prefix, the English string for the error, a line feed.
    EXPECT_EQ(std::vector<std::string>{std::string("VR_Init error, exiting: ") +
                                       GetEnglishStringForHmdError(rows[i].loggedError) +
                                       "\n"},
              sink.Texts());
  }
}

// The shutdown mode gives up silently: its caller reads the status alone.
TEST_F(SessionLogTest, ShutdownModeFailsWithoutALogLine) {
  // The background init refused, the system version not served, a null control panel; each must
  // return -1.
  const char* const scenarios[] = {
      R"({"background_init_error": 108})",
      R"({"system_interface_valid": false})",
      R"({"missing_interfaces": ["IVRControlPanel_006"]})",
  };
  for (size_t i = 0; i < std::size(scenarios); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + scenarios[i]);
    UseScenario(scenarios[i]);
    CRecordingLogSink sink;
    EXPECT_EQ(-1, RunShutdownMode());
    EXPECT_TRUE(sink.Texts().empty());
  }
}

TEST_F(SessionLogTest, MissingInternalInputIsLoggedAsInterfaceNotFound) {
  UseScenario(R"({"missing_interfaces": ["IVRInputInternal_002"]})");
  vr::IVRSystem* pSystem = nullptr;
  int status = 0;
  ASSERT_TRUE(BOpenBootstrapperSession("{}\n", &pSystem, &status));
  // The sink is made after the open, so it catches only what the binding logs.
  CRecordingLogSink sink;
  EXPECT_FALSE(BBindInternalInterfaces());
  EXPECT_EQ(std::vector<std::string>{std::string("VR_Init error, exiting: ") +
                                     GetEnglishStringForHmdError(
                                         vr::VRInitError_Init_InterfaceNotFound) +
                                     "\n"},
            sink.Texts());
}

TEST_F(SessionLogTest, PollingAnnouncesItself) {
  UseScenario(R"({"enable_home_app": false, "events": [{"type": 700}]})");
  vr::IVRSystem* pSystem = nullptr;
  int status = 0;
  ASSERT_TRUE(BOpenBootstrapperSession("{}\n", &pSystem, &status));
  // RunFirstApplicationLaunch gets the IVRSystem straight from the open, with no binding; with the
  // home app disabled it must log the polling announcement alone and return 0.
  CRecordingLogSink sink;
  EXPECT_EQ(0, RunFirstApplicationLaunch(pSystem));
  EXPECT_EQ(std::vector<std::string>{"Platform handles tutorial / initial home app launch "
                                     "tandem.tool.tolvavr_environments. Starting Event "
                                     "Polling...\n"},
            sink.Texts());
}

}  // namespace
