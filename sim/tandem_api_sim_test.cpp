// The simulated platform as a program sees it: the runtime library linked
// in (or a copy of it loaded from another tree), heron and the platform
// client library run and loaded for real.

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/scoped_temp_dir.h"
#include "testing/sim_testing.h"
#include "tandem_api/tandem_api.h"

// Passed to posix_spawn as the child's environment, so a spawned heron sees variables the test has
// set with setenv.
extern char** environ;

namespace {

using namespace vr;

// Starts `path` with SIGTERM and SIGINT blocked, so that a signal sent
// before heron is ready waits for it instead of killing it. -1 on failure.
pid_t SpawnBlocked(const std::string& path) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  pid_t pid = -1;
  // posix_spawn takes non-const argv strings, so the path is cast; argv[0] is the path itself.
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The mask takes effect only with POSIX_SPAWN_SETSIGMASK set. The blocked mask survives exec, so
  // the signals stay pending until heron unblocks them. The || chain skips the spawn after any
  // earlier failure.
  if (posix_spawnattr_setsigmask(&attr, &mask) != 0 ||
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK) != 0 ||
      posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ) != 0) {
    // Any of the three steps failing yields -1, whatever posix_spawn left in pid.
    pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Waits at most `timeoutMs` for the child to end and reaps it; false when
// it did not end in time (it is then left running).
bool WaitForExit(pid_t pid, int timeoutMs, int* status) {
  // A pidfd becomes readable when the process ends, which lets poll bound the wait; a plain
  // waitpid has no timeout. The call fails for a pid that was already reaped, and the function
  // then returns false.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd entry = {fd, POLLIN, 0};
  int ready = 0;
  do {
    // Each EINTR restarts poll with the full timeoutMs.
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  close(fd);
  // 0 means the timeout passed; the fd is closed either way before the reap.
  if (ready != 1) return false;
  pid_t reaped = 0;
  do {
    // The child has already ended, so this blocking waitpid returns promptly; it removes the
    // zombie and fills status.
    reaped = waitpid(pid, status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == pid;
}

// With WNOHANG, waitpid answers 0 only while the child has not ended; an ended child is reaped
// here and gives false, as does an error.
bool StillRunning(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// SIGKILL cannot be blocked, so this ends a child started by SpawnBlocked too; the waitpid reaps
// it so no zombie is left.
void EndChild(pid_t pid) {
  int status = 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Each test gets its own m_sim environment, built before SetUp and destroyed after TearDown.
// TearDown closes any session, so the next test's init starts without one.
class SimLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_sim.TranscriptPath().empty()); }
  void TearDown() override { VR_ShutdownInternal(); }

  // EXPECT rather than ASSERT, so a test that writes a bad scenario still goes on to the open it
  // checks.
  std::string WriteScenario(const std::string& json) {
    const std::string path = m_sim.UseScenario(json);
    EXPECT_FALSE(path.empty());
    return path;
  }
  // Opens a bootstrapper session on `json`; quit never ends a server here,
  // so that no heron of a test running beside this one is touched.
  void Open(const std::string& json = "{}") {
    Json::Value scenario;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &scenario, &errors));
    // Only an absent key is filled in, so a scenario that sets quit_ends_server itself keeps its
    // value; "{}" becomes {"quit_ends_server": false}.
    if (!scenario.isMember("quit_ends_server")) scenario["quit_ends_server"] = false;
    WriteScenario(scenario.toStyledString());
    EVRInitError error = VRInitError_Unknown;
    // An ASSERT failing here returns only from Open; the calling test goes on to its next line.
    VR_InitInternal2(&error, VRApplication_Bootstrapper, nullptr);
    ASSERT_EQ(error, VRInitError_None);
  }
  template <class T>
  T* Interface(const char* version) {
    // Null when the session does not serve that version.
    return static_cast<T*>(VR_GetGenericInterface(version, nullptr));
  }
  // Polls once; the event type, or -1 when the queue answered empty.
  int64_t Poll(VREvent_t* event = nullptr) {
    VREvent_t local;
    // Callers that only want the type get a local record, so every call passes a full-size record.
    VREvent_t* target = event ? event : &local;
    // The int64_t result keeps -1 apart from every uint32_t event type.
    return Interface<IVRSystem>(IVRSystem_Version)->PollNextEvent(target, sizeof(VREvent_t))
               ? static_cast<int64_t>(target->eventType)
               : -1;
  }
  std::string Transcript() const { return m_sim.TranscriptPath(); }

  sim::ScopedSimEnvironment m_sim;
};

TEST_F(SimLibrary, BadScenarioFailsTheOpenWithOneLineNamingTheFile) {
  // nullptr writes no file, so the scenario path names a file that does not exist; the other three
  // are truncated JSON, a value of the wrong type and an unknown key.
  const char* cases[] = {nullptr, "{\"init_error\": ", "{\"hmd_present\": \"no\"}", "{\"x\": 1}"};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + (cases[i] ? cases[i] : "(no file)"));
    // A distinct file per case, so an earlier case's file cannot stand in for a missing one.
    const std::string path = m_sim.Dir().At("scenario" + std::to_string(i) + ".json");
    if (cases[i]) {
      ASSERT_TRUE(ScopedTempDir::WriteFile(path, cases[i]));
    }
    // Set directly rather than through WriteScenario, which writes a file, so case 0 can name a
    // missing path.
    ASSERT_EQ(setenv("TANDEM_SIM_SCENARIO", path.c_str(), 1), 0);

    EVRInitError error = VRInitError_None;
    testing::internal::CaptureStderr();
    EXPECT_EQ(VR_InitInternal2(&error, VRApplication_Bootstrapper, nullptr), 0u);
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, VRInitError_Unknown);
    EXPECT_NE(complaint.find(path), std::string::npos) << complaint;
    ASSERT_FALSE(complaint.empty());
    // The first newline being the last byte means the complaint is exactly one line.
    EXPECT_EQ(complaint.find('\n'), complaint.size() - 1) << complaint;
    // No session: nothing is served.
    EXPECT_EQ(VR_GetGenericInterface(IVRSystem_Version, nullptr), nullptr);
    EXPECT_EQ(VRControlPanel(), nullptr);
  }
}

TEST_F(SimLibrary, TranscriptRecordsEveryCallWithItsArguments) {
  WriteScenario(R"({"quit_ends_server": false})");
  // The key set here and the unset one below are recorded as "t.k" and null in the init lines.
  setenv("TOLVAVR_APPKEY", "t.k", 1);
  unsetenv("TOLVAVR_VKVALIDATION");
  EVRInitError error = VRInitError_Unknown;
  VR_InitInternal2(&error, VRApplication_Bootstrapper, "{\n   \"k\" : true\n}\n");
  ASSERT_EQ(error, VRInitError_None);
  EXPECT_TRUE(VR_IsInterfaceVersionValid(IVRSystem_Version));
  IVRSystem* system = Interface<IVRSystem>(IVRSystem_Version);
  IVRSettings* settings = Interface<IVRSettings>(IVRSettings_Version);
  IVRApplications* applications = Interface<IVRApplications>(IVRApplications_Version);
  IVRInputInternal* input = Interface<IVRInputInternal>(IVRInputInternal_Version);
  ASSERT_TRUE(system && settings && applications && input);
  VR_GetInitToken();  // not recorded

  EXPECT_EQ(system->GetTrackedDeviceClass(0), TrackedDeviceClass_HMD);
  VREvent_t event;
  // The scenario has no events, so this first poll is recorded as returning false.
  EXPECT_FALSE(system->PollNextEvent(&event, sizeof(event)));
  EXPECT_TRUE(settings->GetBool("tolvavr", "enableHomeApp", nullptr));
  // The launch queues a ProcessConnected event for a new pid, read by the next poll.
  EXPECT_EQ(applications->LaunchApplication("tandem.tool.tolvavr_environments"),
            VRApplicationError_None);
  ASSERT_TRUE(system->PollNextEvent(&event, sizeof(event)));
  ASSERT_EQ(event.eventType, VREvent_ProcessConnected);
  char key[k_unMaxApplicationKeyLength];
  EXPECT_EQ(applications->GetApplicationKeyByProcessId(event.data.process.pid, key, sizeof(key)),
            VRApplicationError_None);
  input->Notify(false);
  IGrebeInternal* client = Interface<IGrebeInternal>(IGrebeInternal_Version);
  IHeronInternal* server = Interface<IHeronInternal>(IHeronInternal_Version);
  ASSERT_TRUE(client && server);
  Json::Value message;
  message["type"] = "gpu_profiler_capture";
  EXPECT_TRUE(client->SendMailboxMessage("egret_mailbox", message));
  EXPECT_TRUE(server->SendMailboxMessage("other_mailbox", Json::Value(7)));
  IVRControlPanel* panel = VRControlPanel();
  ASSERT_NE(panel, nullptr);
  // The scenario sets quit_ends_server false, so this request ends no server.
  panel->QuitRequest(false);
  VR_ShutdownInternal();
  // A second session, opened as Background after shutdown, is still recorded with the same app
  // key; TearDown closes it.
  VR_InitInternal2(&error, VRApplication_Background, nullptr);
  unsetenv("TOLVAVR_APPKEY");

  const std::string pid = std::to_string(event.data.process.pid);
  const std::vector<std::string> expected = {
      R"({"call":"VR_InitInternal2","type":7,"startup_info":"{\n   \"k\" : true\n}\n","app_key":"t.k","vkvalidation":null})",
      R"({"call":"VR_IsInterfaceVersionValid","version":"IVRSystem_023"})",
      R"({"call":"VR_GetGenericInterface","version":"IVRSystem_023"})",
      R"({"call":"VR_GetGenericInterface","version":"IVRSettings_003"})",
      R"({"call":"VR_GetGenericInterface","version":"IVRApplications_007"})",
      R"({"call":"VR_GetGenericInterface","version":"IVRInputInternal_002"})",
      R"({"call":"GetTrackedDeviceClass","device":0})",
      R"({"call":"PollNextEvent","size":60,"returned":false})",
      R"({"call":"GetBool","section":"tolvavr","key":"enableHomeApp"})",
      R"({"call":"LaunchApplication","key":"tandem.tool.tolvavr_environments"})",
      R"({"call":"PollNextEvent","size":60,"returned":true,"type":1306})",
      R"({"call":"ApplicationKeyForProcess","pid":)" + pid + R"(,"size":128})",
      R"({"call":"InputInternal","arg":false})",
      R"({"call":"VR_GetGenericInterface","version":"IGrebeInternal_XXX"})",
      R"({"call":"VR_GetGenericInterface","version":"IHeronInternal_XXX"})",
      R"({"call":"MailboxSend","interface":"IGrebeInternal_XXX","mailbox":"egret_mailbox","message":{"type":"gpu_profiler_capture"}})",
      R"({"call":"MailboxSend","interface":"IHeronInternal_XXX","mailbox":"other_mailbox","message":7})",
      R"({"call":"VRControlPanel"})",
      R"({"call":"QuitRequest","arg":false})",
      R"({"call":"VR_ShutdownInternal"})",
      R"({"call":"VR_InitInternal2","type":3,"startup_info":null,"app_key":"t.k","vkvalidation":null})",
  };
  // Lines are compared as parsed JSON, so key order and spacing do not matter; only the raw-text
  // check below depends on layout.
  const std::vector<Json::Value> lines = sim::ReadTranscript(Transcript());
  // A call recorded that should not be, such as VR_GetInitToken, changes the count and stops the
  // test here.
  ASSERT_EQ(lines.size(), expected.size());
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + ": " + expected[i]);
    Json::Value want;
    std::string errors;
    ASSERT_TRUE(reader->parse(expected[i].data(), expected[i].data() + expected[i].size(), &want,
                              &errors))
        << errors;
    EXPECT_EQ(lines[i], want) << lines[i].toStyledString();
  }
  // "call" leads each line, so that a person can read the transcript.
  FILE* file = fopen(Transcript().c_str(), "re");
  // The "e" mode is the glibc close-on-exec flag.
  ASSERT_NE(file, nullptr);
  // 32 bytes hold the 26-character prefix checked below.
  char first[32] = {};
  ASSERT_NE(fgets(first, sizeof(first), file), nullptr);
  fclose(file);
  // rfind at position 0 returning 0 is a starts-with test.
  EXPECT_EQ(std::string(first).rfind("{\"call\":\"VR_InitInternal2\"", 0), 0u) << first;
}

TEST_F(SimLibrary, EventsBecomeVisibleAfterTheirCountOfEmptyPolls) {
  // Trace: poll 1 gives 1306, which needs no empty polls. Poll 2 is empty (count 1), since 700
  // needs 1 and 100 needs 2. Poll 3 gives 700. The refused poll makes count 2, so poll 5 gives
  // 100.
  Open(R"({"events": [{"type": 100, "device": 3, "after_polls": 2},
                      {"type": 1306, "pid": 77},
                      {"type": 700, "after_polls": 1}]})");
  VREvent_t event;
  // A byte pattern in every field shows any field that the answer leaves unset.
  memset(&event, 0xab, sizeof(event));
  ASSERT_EQ(Poll(&event), VREvent_ProcessConnected);
  EXPECT_EQ(event.data.process.pid, 77u);
  EXPECT_EQ(event.trackedDeviceIndex, 0u);
  EXPECT_EQ(event.reserved, 0u);
  EXPECT_EQ(Poll(), -1);  // 1 empty poll
  EXPECT_EQ(Poll(), VREvent_Quit);
  // A record of the wrong size is refused, and counts as an empty poll.
  VREvent_t untouched;
  memset(&untouched, 0x5a, sizeof(untouched));
  EXPECT_FALSE(Interface<IVRSystem>(IVRSystem_Version)->PollNextEvent(&untouched, 48));
  // The refused record is not written at all.
  EXPECT_EQ(untouched.eventType, 0x5a5a5a5au);
  ASSERT_EQ(Poll(&event), VREvent_TrackedDeviceActivated);
  EXPECT_EQ(event.trackedDeviceIndex, 3u);
  EXPECT_EQ(Poll(), -1);

  // Every open starts the queue afresh.
  Open(R"({"events": [{"type": 700}]})");
  // The empty-poll count of the previous session is gone: an event without after_polls shows on
  // the first poll.
  EXPECT_EQ(Poll(), VREvent_Quit);
  EXPECT_EQ(Poll(), -1);
}

TEST_F(SimLibrary, LaunchConnectsAFreshProcessWithTheLaunchedKey) {
  // process_keys gives a fixed key to a pid that was never launched.
  Open(R"({"process_keys": {"4242": "tandem.component.plover"}})");
  IVRApplications* applications = Interface<IVRApplications>(IVRApplications_Version);
  ASSERT_NE(applications, nullptr);
  ASSERT_EQ(applications->LaunchApplication("first.key"), VRApplicationError_None);
  ASSERT_EQ(applications->LaunchApplication("Second.Key"), VRApplicationError_None);
  VREvent_t first, second;
  ASSERT_EQ(Poll(&first), VREvent_ProcessConnected);
  ASSERT_EQ(Poll(&second), VREvent_ProcessConnected);
  EXPECT_NE(first.data.process.pid, second.data.process.pid);
  // A launched process gets a pid other than the ones the scenario names.
  EXPECT_NE(first.data.process.pid, 4242u);

  char key[k_unMaxApplicationKeyLength];
  struct Case {
    uint32_t pid;
    uint32_t size;
    bool ok;
    const char* key;
  };
  const Case cases[] = {
      {first.data.process.pid, sizeof(key), true, "first.key"},
      {second.data.process.pid, sizeof(key), true, "Second.Key"},
      {4242, sizeof(key), true, "tandem.component.plover"},
      {4243, sizeof(key), false, ""},
      {first.data.process.pid, 9, false, ""},  // no room for the terminator
      {first.data.process.pid, 10, true, "first.key"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": pid " + std::to_string(cases[i].pid));
    // The 'x' fill makes any buffer the call did not terminate fail the EXPECT_STREQ.
    memset(key, 'x', sizeof(key));
    const EVRApplicationError result =
        applications->GetApplicationKeyByProcessId(cases[i].pid, key, cases[i].size);
    EXPECT_EQ(result == VRApplicationError_None, cases[i].ok);
    EXPECT_STREQ(key, cases[i].key);
  }
  // A null buffer of size 0 is refused even for a known pid.
  EXPECT_NE(applications->GetApplicationKeyByProcessId(4242, nullptr, 0),
            VRApplicationError_None);

  // With launch_connects false a launch still succeeds but queues no event.
  Open(R"({"launch_connects": false})");
  EXPECT_EQ(Interface<IVRApplications>(IVRApplications_Version)->LaunchApplication("first.key"),
            VRApplicationError_None);
  EXPECT_EQ(Poll(), -1);
}

TEST_F(SimLibrary, AnswersFollowTheScenario) {
  Open(R"({"hmd_present": false, "enable_home_app": false, "system_interface_valid": false,
           "missing_interfaces": ["IVRControlPanel_006", "IVRDebug_001"],
           "quit_posts_event": false, "init_token_changes": true})");
  // system_interface_valid false makes only the IVRSystem version invalid; IVRMailbox_002 stays
  // valid below.
  EXPECT_FALSE(VR_IsInterfaceVersionValid(IVRSystem_Version));
  EXPECT_FALSE(VR_IsInterfaceVersionValid("IVRDebug_001"));
  EXPECT_TRUE(VR_IsInterfaceVersionValid("IVRMailbox_002"));
  EVRInitError error = VRInitError_None;
  EXPECT_EQ(VR_GetGenericInterface("IVRDebug_001", &error), nullptr);
  // A missing interface sets the error argument as well as answering null.
  EXPECT_EQ(error, VRInitError_Init_InterfaceNotFound);
  // With IVRControlPanel_006 listed missing, VRControlPanel answers null.
  EXPECT_EQ(VRControlPanel(), nullptr);
  void* mailbox = VR_GetGenericInterface("IVRMailbox_002", &error);
  EXPECT_EQ(error, VRInitError_None);
  EXPECT_NE(mailbox, nullptr);
  // Asking again for one version gives the same object; another version gives a different one.
  EXPECT_EQ(VR_GetGenericInterface("IVRMailbox_002", nullptr), mailbox);
  EXPECT_NE(VR_GetGenericInterface("IVRBlockQueue_005", nullptr), mailbox);

  IVRSystem* system = Interface<IVRSystem>(IVRSystem_Version);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->GetTrackedDeviceClass(0), TrackedDeviceClass_Invalid);
  IVRSettings* settings = Interface<IVRSettings>(IVRSettings_Version);
  EVRSettingsError settingsError = VRSettingsError_None;
  // The known key answers the scenario's value without an error; an unknown key answers false and
  // sets one.
  EXPECT_FALSE(settings->GetBool("tolvavr", "enableHomeApp", &settingsError));
  EXPECT_EQ(settingsError, VRSettingsError_None);
  EXPECT_FALSE(settings->GetBool("tolvavr", "other", &settingsError));
  EXPECT_NE(settingsError, VRSettingsError_None);
  EXPECT_NE(VR_GetInitToken(), VR_GetInitToken());

  Open(R"({"quit_posts_event": false})");
  // By default only device 0 is an HMD.
  EXPECT_EQ(Interface<IVRSystem>(IVRSystem_Version)->GetTrackedDeviceClass(0),
            TrackedDeviceClass_HMD);
  EXPECT_EQ(Interface<IVRSystem>(IVRSystem_Version)->GetTrackedDeviceClass(1),
            TrackedDeviceClass_Invalid);
  EXPECT_EQ(VR_GetInitToken(), VR_GetInitToken());
  // With quit_posts_event false a quit request queues no event.
  VRControlPanel()->QuitRequest(false);
  EXPECT_EQ(Poll(), -1);
}

TEST(Heron, EndsWithStatusZeroOnTermOrInt) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    // Heron starts with both signals blocked, so the kill below stays pending until heron is ready
    // and unblocks them.
    const pid_t pid = SpawnBlocked(SIM_HERON_PATH);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signalNumber), 0);
    int status = 0;
    // On timeout the child is killed and reaped before FAIL, so no heron outlives the test.
    if (!WaitForExit(pid, 10000, &status)) {
      EndChild(pid);
      FAIL() << "heron did not end";
    }
    // A death by the signal itself, rather than an exit, fails here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Quit ends the heron beside the library that was asked, and no other. A
// copy of the library and of heron in their own trees keeps this test away
// from servers of the build's runtime tree.
TEST(SimQuit, EndsTheServerOfTheSameTreeOnly) {
  ScopedTempDir tree, otherTree;
  ASSERT_FALSE(tree.path().empty() || otherTree.path().empty());
  std::error_code copyError;
  // The library copy and heron sit in one tree; otherTree holds only heron.
  std::filesystem::copy_file(SIM_TANDEM_API_PATH, tree.At("libtandem_api.so"), copyError);
  ASSERT_FALSE(copyError) << copyError.message();
  std::filesystem::copy_file(SIM_HERON_PATH, tree.At("heron"), copyError);
  ASSERT_FALSE(copyError) << copyError.message();
  std::filesystem::copy_file(SIM_HERON_PATH, otherTree.At("heron"), copyError);
  ASSERT_FALSE(copyError) << copyError.message();

  // RTLD_LOCAL keeps the copy's symbols from standing in for the ones linked into the test.
  void* library = dlopen(tree.At("libtandem_api.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto init = reinterpret_cast<decltype(&VR_InitInternal2)>(dlsym(library, "VR_InitInternal2"));
  auto panel = reinterpret_cast<decltype(&VRControlPanel)>(dlsym(library, "VRControlPanel"));
  auto shutdown =
      reinterpret_cast<decltype(&VR_ShutdownInternal)>(dlsym(library, "VR_ShutdownInternal"));
  ASSERT_TRUE(init && panel && shutdown);
  // The dlsym result must be the copy's function, not the linked one.
  ASSERT_NE(reinterpret_cast<void*>(init), reinterpret_cast<void*>(&VR_InitInternal2));

  sim::ScopedSimEnvironment defaults;  // quit ends the server
  EVRInitError error = VRInitError_Unknown;
  // The session is opened through the copy, so the quit below comes from the library in tree.
  init(&error, VRApplication_Background, nullptr);
  ASSERT_EQ(error, VRInitError_None);

  const pid_t ours = SpawnBlocked(tree.At("heron"));
  const pid_t other = SpawnBlocked(otherTree.At("heron"));
  ASSERT_GT(ours, 0);
  ASSERT_GT(other, 0);
  // The spawned children must have exec'd before their executables can be
  // told apart; the name changes at exec.
  for (pid_t pid : {ours, other}) {
    // Until the child has exec'd, this link names the test binary.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    std::string target;
    // Up to 100000 tries, yielding after each miss; a child that never exec'd fails the EXPECT
    // below.
    for (int tries = 0; tries < 100000 && target.find("/heron") == std::string::npos; ++tries) {
      char buffer[4096];
      // readlink does not terminate the buffer, so only length bytes are used.
      const ssize_t length = readlink(exe.c_str(), buffer, sizeof(buffer) - 1);
      target = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
      if (target.find("/heron") == std::string::npos) sched_yield();
    }
    EXPECT_NE(target.find("/heron"), std::string::npos) << "child " << pid << " did not exec";
  }

  IVRControlPanel* controlPanel = panel();
  ASSERT_NE(controlPanel, nullptr);
  // The default scenario has quit end the server, so this should end ours and leave other running.
  controlPanel->QuitRequest(false);

  int status = 0;
  const bool ended = WaitForExit(ours, 10000, &status);
  EXPECT_TRUE(ended) << "the server of the same tree did not end";
  if (ended) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    // Killed and reaped, so a heron that did not end does not outlive the test.
    EndChild(ours);
  }
  // StillRunning reaps other if it had ended.
  EXPECT_TRUE(StillRunning(other)) << "a server of another tree was ended";
  EndChild(other);
  // Closes the copy's session; the linked library's session is left to TearDown.
  shutdown();
  // Left loaded, as a program leaves it: its state lives to the process's end.
}

TEST(SimTolva, RunningWhileAProcessNamedTolvaRuns) {
  void* library = dlopen(SIM_TOLVA_API_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Looked up by name because the library is loaded at run time.
  auto isRunning = reinterpret_cast<bool (*)()>(dlsym(library, "TolvaAPI_IsTolvaRunning"));
  ASSERT_NE(isRunning, nullptr);

  ScopedTempDir dir;
  std::error_code copyError;
  // The check goes by process name, so a copy of heron named tolva is enough.
  std::filesystem::copy_file(SIM_HERON_PATH, dir.At("tolva"), copyError);
  ASSERT_FALSE(copyError) << copyError.message();
  const pid_t pid = SpawnBlocked(dir.At("tolva"));
  ASSERT_GT(pid, 0);
  bool seen = false;
  // Before exec the child still has the test's name, so this loops until the name shows.
  for (int tries = 0; tries < 100000 && !seen; ++tries) seen = isRunning();  // until it exec'd
  EXPECT_TRUE(seen);
  // The child is killed and reaped, so no process named tolva remains for the check below.
  EndChild(pid);
  EXPECT_FALSE(isRunning());
  dlclose(library);
}

}  // namespace
