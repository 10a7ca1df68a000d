// The first-application launch and polling, run through the staged program
// on scenarios of the simulated runtime: one row per state and event.

#include "lark/first_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/lark_process.h"

namespace {

using Steps = std::vector<std::string>;

// Each expected step is a transcript entry the simulated runtime records for a call the program
// makes; the headset class query on index 0 always comes first, before settings are fetched.
const std::string k_sHeadset = "GetTrackedDeviceClass 0";
const std::string k_sSettings = "VR_GetGenericInterface IVRSettings_003";
const std::string k_sHomeSetting = "GetBool enableHomeApp";
// The applications interface is fetched anew at every use, so this step appears once per launch
// and once per connection check.
const std::string k_sApps = "VR_GetGenericInterface IVRApplications_007";
// This launch shows up only when the headset is seen while the home setting is still pending,
// whether at startup or on a later headset activation.
const std::string k_sLaunchHome = "LaunchApplication tandem.tool.tolvavr_environments";

// One scenario of the state table: a display name, the scenario JSON given to the simulated
// runtime, the expected exit status and the expected call sequence.
struct Row {
  const char* name;
  const char* scenario;
  // 0 when polling finishes; rows where the launch routine returns -1 expect 255, the status a -1
  // exit leaves.
  int status;
  Steps steps;  // after the internal input call; empty polls left out
};

// Rows are named by the starting pair (headset seen, home launch pending); event type 100 is a
// device activation, 700 a quit and 1306 a process connection.
TEST(FirstApplication, StateTable) {
  // An "after_polls" of n holds an event back for n empty polls, each of which costs one 500 ms
  // sleep. In the row with events at 1, 60 and 119 polls, the sleeps run 1 + 59 + 59 + 1 = 120.
  // Each pass counts against the 120-pass limit whether or not it took an event. In the "{}" row
  // the headset and the setting are both on, so home launches before polling, and pid 40000
  // connecting with the home key ends the run.
  const Row rows[] = {
      {"headset and home app: launch at once, home connects", "{}", 0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, k_sApps, k_sLaunchHome, "PollNextEvent 1306",
        "ApplicationKeyForProcess 40000"}},
      {"(false, true): headset activated later launches home once",
       R"({"hmd_present": false, "events": [{"type": 100, "after_polls": 2},
                                            {"type": 100, "after_polls": 2}]})",
       0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "sleep 500ms x2", "PollNextEvent 100", k_sApps,
        k_sLaunchHome, "PollNextEvent 100", "PollNextEvent 1306",
        "ApplicationKeyForProcess 40000"}},
      {"(false, false): activation launches nothing, then the monitor counts",
       R"({"hmd_present": false, "enable_home_app": false,
           "events": [{"type": 100, "after_polls": 1},
                      {"type": 1306, "pid": 42, "after_polls": 1}],
           "process_keys": {"42": "tandem.component.plover"}})",
       0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "sleep 500ms", "PollNextEvent 100",
        "PollNextEvent 1306", k_sApps, "ApplicationKeyForProcess 42"}},
      {"(true, false): activation launches nothing; quit ends",
       R"({"enable_home_app": false, "events": [{"type": 100}, {"type": 700}]})", 0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "PollNextEvent 100", "PollNextEvent 700"}},
      {"quit: events behind it are not taken",
       R"({"hmd_present": false, "events": [{"type": 700}, {"type": 100}]})", 0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "PollNextEvent 700"}},
      {"tutorial connects, key in capitals",
       R"({"hmd_present": false, "enable_home_app": false,
           "events": [{"type": 1306, "pid": 5, "after_polls": 1}],
           "process_keys": {"5": "TANDEM.TOOL.TOLVAVR_TUTORIAL"}})",
       0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "sleep 500ms", "PollNextEvent 1306", k_sApps,
        "ApplicationKeyForProcess 5"}},
      {"home connects without our launch",
       R"({"enable_home_app": false, "events": [{"type": 1306, "pid": 6}],
           "process_keys": {"6": "tandem.tool.tolvavr_environments"}})",
       0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "PollNextEvent 1306", k_sApps,
        "ApplicationKeyForProcess 6"}},
      {"(true, any): monitor connects",
       R"({"enable_home_app": false, "events": [{"type": 1306, "pid": 7}],
           "process_keys": {"7": "Tandem.Component.Plover"}})",
       0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "PollNextEvent 1306", k_sApps,
        "ApplicationKeyForProcess 7"}},
      {"(false, any): monitor ignored until the headset is seen",
       R"({"hmd_present": false, "enable_home_app": false,
           "events": [{"type": 1306, "pid": 7},
                      {"type": 100, "after_polls": 1},
                      {"type": 1306, "pid": 7, "after_polls": 1}],
           "process_keys": {"7": "tandem.component.plover"}})",
       0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "PollNextEvent 1306", k_sApps,
        "ApplicationKeyForProcess 7", "sleep 500ms", "PollNextEvent 100",
        "PollNextEvent 1306", "ApplicationKeyForProcess 7"}},
      {"120 passes without an ending event; other events ignored",
       R"({"hmd_present": false,
           "events": [{"type": 100, "device": 1}, {"type": 1306, "pid": 99},
                      {"type": 1306, "pid": 98}, {"type": 1234}],
           "process_keys": {"98": "tandem.tool.other"}})",
       255,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "PollNextEvent 100", "PollNextEvent 1306", k_sApps,
        "ApplicationKeyForProcess 99", "PollNextEvent 1306", "ApplicationKeyForProcess 98",
        "PollNextEvent 1234", "sleep 500ms x120"}},
      {"ignored events in later passes do not lengthen polling",
       R"({"enable_home_app": false,
           "events": [{"type": 1234, "after_polls": 1}, {"type": 100, "device": 2, "after_polls": 60},
                      {"type": 1234, "after_polls": 119}]})",
       255,
       {k_sHeadset, k_sSettings, k_sHomeSetting, "sleep 500ms", "PollNextEvent 1234", "sleep 500ms x59",
        "PollNextEvent 100", "sleep 500ms x59", "PollNextEvent 1234", "sleep 500ms"}},
      {"launch that never connects: time runs out, no second launch",
       R"({"launch_connects": false})", 255,
       {k_sHeadset, k_sSettings, k_sHomeSetting, k_sApps, k_sLaunchHome, "sleep 500ms x120"}},
      {"init token changing: every cached read fetches again",
       R"({"init_token_changes": true})", 0,
       {k_sHeadset, k_sSettings, k_sHomeSetting, k_sApps, k_sLaunchHome, "PollNextEvent 1306", k_sApps,
        "ApplicationKeyForProcess 40000"}},
      {"null settings interface", R"({"missing_interfaces": ["IVRSettings_003"]})", 255,
       {k_sHeadset, k_sSettings}},
      {"null applications interface at the launch",
       R"({"missing_interfaces": ["IVRApplications_007"]})", 255,
       {k_sHeadset, k_sSettings, k_sHomeSetting, k_sApps}},
      {"null applications interface at a connection",
       R"({"missing_interfaces": ["IVRApplications_007"], "enable_home_app": false,
           "events": [{"type": 1306, "pid": 5}]})",
       255, {k_sHeadset, k_sSettings, k_sHomeSetting, "PollNextEvent 1306", k_sApps}},
  };
  // All rows share one test, and an ASSERT failure stops the rows after it as well.
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The trace adds the row index, name and scenario to every failure message, so a mismatch
    // names its row.
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].name + "\n" + rows[i].scenario);
    // Each row gets a fresh run, so no launch state or pending event carries over into the next
    // scenario.
    CLarkRun run;
    run.SetScenario(rows[i].scenario);
    const ProcessResult_t result = run.Run({});
    // Checking the exit first keeps a hung or crashed run from being compared against an expected
    // exit status.
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(rows[i].status, result.nExitStatus) << result.Describe();
    const CTranscript transcript = run.Transcript();
    // On a mismatch the full transcript is printed, including the empty polls the summary leaves
    // out.
    EXPECT_EQ(rows[i].steps, transcript.Summary("InputInternal false")) << transcript.Dump();
  }
}

}  // namespace
