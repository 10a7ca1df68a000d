// The simulated runtime client library: the exported functions and the
// interfaces the start-up program uses, answering from the scenario named by
// TANDEM_SIM_SCENARIO and recording every call, one JSON object per line, in
// the file named by TANDEM_SIM_TRANSCRIPT. A bad scenario is reported on
// standard error and fails the open; nothing here aborts the host process.

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/proc_scan.h"
#include "sim/scenario.h"
#include "tandem_api/tandem_api.h"

namespace {

using namespace vr;

// Error values the simulated interfaces return, made by casting numbers into the library's enums.
constexpr EVRApplicationError k_eAppErrorUnknownKey = static_cast<EVRApplicationError>(101);
constexpr EVRApplicationError k_eAppErrorBufferTooSmall = static_cast<EVRApplicationError>(102);
constexpr EVRApplicationError k_eAppErrorInvalidArgument = static_cast<EVRApplicationError>(103);
constexpr EVRSettingsError k_eSettingsErrorUnknownSetting = static_cast<EVRSettingsError>(1);
// Simulated process ids of launched applications: above what the scenario
// files of the tests use, and never looked up as real processes.
constexpr uint32_t k_nFirstLaunchedPid = 40000;

// A queued event together with the number of empty polls that must pass in the session before
// PollNextEvent may hand it out.
struct QueuedEvent {
  VREvent_t event;
  uint32_t afterPolls;
};

// All mutable state of the simulated library; every exported function and interface method below
// takes mutex before reading or changing it.
struct SimState {
  std::mutex mutex;
  sim::Scenario scenario;
  bool sessionOpen = false;
  // Returned by a successful open and by VR_GetInitToken; it only ever grows.
  uint32_t token = 0;
  // Count of polls since the last open that returned no event; each queued event's afterPolls is
  // compared against it.
  uint32_t falsePolls = 0;
  // The pid the next launched application gets; reset at every open.
  uint32_t nextPid = k_nFirstLaunchedPid;
  std::deque<QueuedEvent> events;
  // The scenario's pid-to-key map plus the keys of applications launched in this session.
  std::map<uint32_t, std::string> processKeys;
  // Stand-in objects for interfaces the program only holds, one per version.
  std::map<std::string, std::unique_ptr<char>> opaqueInterfaces;
  // Limits transcript write failures to one report on standard error.
  bool transcriptFailureReported = false;
};

SimState& State() {
  // Never destroyed: the host may call in from its own exit handlers.
  static SimState* s_pState = new SimState;
  return *s_pState;
}

// A null C string becomes JSON null instead of being read.
Json::Value Text(const char* text) { return text ? Json::Value(text) : Json::Value(); }

// Appends {"call":<call>, <fields>...} as one line. The caller holds the
// state lock, so lines of concurrent calls do not interleave.
void Record(SimState& state, const char* call, const Json::Value& fields = Json::Value()) {
  // Read on every call, so the transcript can be moved or turned off between calls; an unset or
  // empty variable records nothing.
  const char* path = getenv("TANDEM_SIM_TRANSCRIPT");
  if (!path || !*path) return;

  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Writing the call name through jsoncpp quotes and escapes it.
  std::string line = "{\"call\":" + Json::writeString(builder, Json::Value(call));
  if (fields.isObject() && !fields.empty()) {
    const std::string rest = Json::writeString(builder, fields);  // "{...}"
    // The fields object is spliced in by dropping its opening brace, so its members and closing
    // brace follow the call name on the same line.
    line += "," + rest.substr(1);
  } else {
    line += "}";
  }
  line += "\n";

  // Each line opens, appends and closes the file, so no file stays open between calls; the "e"
  // flag asks glibc for close-on-exec.
  FILE* file = fopen(path, "ae");
  bool ok = file != nullptr;
  // Kept so the report names the cause of the fopen or fwrite failure, not a later one.
  int savedErrno = errno;
  if (file) {
    ok = fwrite(line.data(), 1, line.size(), file) == line.size();
    savedErrno = errno;
    // fclose may fail while flushing, so its error counts only when the write itself looked fine,
    // keeping the earlier errno otherwise.
    if (fclose(file) != 0 && ok) {
      ok = false;
      savedErrno = errno;
    }
  }
  if (!ok && !state.transcriptFailureReported) {
    state.transcriptFailureReported = true;
    fprintf(stderr, "libtandem_api (sim): cannot append to transcript %s: %s\n", path,
            strerror(savedErrno));
  }
}

// Shorthand for a record with a single field.
void Record(SimState& state, const char* call, const char* key, const Json::Value& value) {
  Json::Value fields;
  fields[key] = value;
  Record(state, call, fields);
}

void QueueEvent(SimState& state, uint32_t type, uint32_t device, uint32_t pid,
                uint32_t afterPolls) {
  QueuedEvent queued;
  // Zeroing the whole event leaves every field not set here at 0 in what PollNextEvent copies out.
  memset(&queued.event, 0, sizeof(queued.event));
  queued.event.eventType = type;
  queued.event.trackedDeviceIndex = device;
  queued.event.data.process.pid = pid;
  queued.afterPolls = afterPolls;
  state.events.push_back(queued);
}

// Takes the next scenario state: the session's event queue and process keys
// start afresh at every open.
void ResetSession(SimState& state) {
  state.falsePolls = 0;
  state.nextPid = k_nFirstLaunchedPid;
  state.events.clear();
  // The queue is rebuilt from the scenario at each open, so events consumed in an earlier session
  // come back.
  for (const sim::ScenarioEvent& event : state.scenario.events) {
    QueueEvent(state, event.type, event.device, event.pid, event.afterPolls);
  }
  // Drops the keys of applications launched in an earlier session.
  state.processKeys = state.scenario.processKeys;
}

std::string DirectoryOfThisLibrary() {
  Dl_info info;
  // dladdr on a function of this library yields the file it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&DirectoryOfThisLibrary), &info) == 0 || !info.dli_fname) {
    return std::string();
  }
  char resolved[PATH_MAX];
  // The resolved path is what gets compared with each process's executable below.
  if (!realpath(info.dli_fname, resolved)) return std::string();
  std::string path(resolved);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Ends the simulated server of this runtime tree: a heron whose executable
// lies beside this library. Servers of other trees are left alone.
void EndServerOfThisTree() {
  const std::string directory = DirectoryOfThisLibrary();
  if (directory.empty()) return;
  const std::string server = directory + "/heron";
  for (pid_t pid : sim::ListProcesses()) {
    // Name and full executable path must both match, so a heron from another tree is skipped.
    if (sim::ProcessName(pid) != "heron" || sim::ProcessExecutable(pid) != server) continue;
    // ESRCH means the process ended between the listing and the kill; that is not reported.
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) {
      fprintf(stderr, "libtandem_api (sim): cannot end heron %d: %s\n", static_cast<int>(pid),
              strerror(errno));
    }
  }
}

class SimSystem final : public IVRSystem {
 public:
  ETrackedDeviceClass GetTrackedDeviceClass(TrackedDeviceIndex_t index) override {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, "GetTrackedDeviceClass", "device", index);
    // Only the HMD index can report a device, and only when the scenario has one present.
    return index == k_unTrackedDeviceIndex_Hmd && state.scenario.hmdPresent
               ? TrackedDeviceClass_HMD
               : TrackedDeviceClass_Invalid;
  }

  bool PollNextEvent(VREvent_t* event, uint32_t eventSize) override {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Json::Value fields;
    fields["size"] = eventSize;

    // end() stands for no visible event.
    auto visible = state.events.end();
    // A null buffer or a size other than VREvent_t's counts as an empty poll, and the queue is
    // left untouched.
    if (event && eventSize == sizeof(VREvent_t)) {
      for (auto it = state.events.begin(); it != state.events.end(); ++it) {
        // Takes the first event in queue order whose wait has passed: one with afterPolls 3 is
        // handed out on the fourth poll after open, provided the first three found nothing.
        if (it->afterPolls <= state.falsePolls) {
          visible = it;
          break;
        }
      }
    }
    if (visible == state.events.end()) {
      // Only empty polls advance the count; a returned event does not.
      ++state.falsePolls;
      fields["returned"] = false;
      Record(state, "PollNextEvent", fields);
      return false;
    }
    memcpy(event, &visible->event, sizeof(VREvent_t));
    state.events.erase(visible);
    fields["returned"] = true;
    fields["type"] = event->eventType;
    Record(state, "PollNextEvent", fields);
    return true;
  }
};

class SimSettings final : public IVRSettings {
 public:
  bool GetBool(const char* section, const char* key, EVRSettingsError* error) override {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Json::Value fields;
    fields["section"] = Text(section);
    fields["key"] = Text(key);
    Record(state, "GetBool", fields);
    // The only setting this simulation knows; any other section or key is reported unknown and
    // reads false.
    const bool known = section && key && strcmp(section, "tolvavr") == 0 &&
                       strcmp(key, "enableHomeApp") == 0;
    if (error) *error = known ? VRSettingsError_None : k_eSettingsErrorUnknownSetting;
    return known && state.scenario.enableHomeApp;
  }
};

class SimApplications final : public IVRApplications {
 public:
  EVRApplicationError LaunchApplication(const char* appKey) override {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, "LaunchApplication", "key", Text(appKey));
    // A null or empty key is refused before any pid is handed out.
    if (!appKey || !*appKey) return k_eAppErrorInvalidArgument;
    if (state.scenario.launchConnects) {
      // Pids start at 40000 and go up by one per launch within a session.
      const uint32_t pid = state.nextPid++;
      state.processKeys[pid] = appKey;
      // Queued with afterPolls 0, so it is visible at once, though earlier visible events come out
      // first.
      QueueEvent(state, VREvent_ProcessConnected, 0, pid, 0);
    }
    return VRApplicationError_None;
  }

  EVRApplicationError GetApplicationKeyByProcessId(uint32_t pid, char* keyBuffer,
                                                   uint32_t keyBufferSize) override {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Json::Value fields;
    fields["pid"] = pid;
    fields["size"] = keyBufferSize;
    Record(state, "ApplicationKeyForProcess", fields);
    // Clearing the buffer first means a failed lookup leaves an empty string.
    if (keyBuffer && keyBufferSize > 0) keyBuffer[0] = '\0';
    const auto found = state.processKeys.find(pid);
    if (found == state.processKeys.end()) return k_eAppErrorUnknownKey;
    // The key needs size() + 1 bytes with its terminator: a 5-character key needs a buffer of at
    // least 6, so a buffer of 5 is too small.
    if (!keyBuffer || found->second.size() >= keyBufferSize) return k_eAppErrorBufferTooSmall;
    memcpy(keyBuffer, found->second.c_str(), found->second.size() + 1);
    return VRApplicationError_None;
  }
};

class SimControlPanel final : public IVRControlPanel {
 public:
  void QuitRequest(bool bForce) override {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, "QuitRequest", "arg", bForce);
    // The quit event is queued first, so it is already waiting if the server is then ended.
    if (state.scenario.quitPostsEvent) QueueEvent(state, VREvent_Quit, 0, 0, 0);
    if (state.scenario.quitEndsServer) EndServerOfThisTree();
  }
};

class SimInputInternal final : public IVRInputInternal {
 public:
  void Notify(bool bValue) override {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Record(state, "InputInternal", "arg", bValue);
  }
};

// The internal server and client interfaces share their mailbox send; the
// transcript names the interface that was used.
void RecordMailboxSend(const char* interfaceVersion, const char* mailbox,
                       const Json::Value& message) {
  SimState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  Json::Value fields;
  fields["interface"] = interfaceVersion;
  fields["mailbox"] = Text(mailbox);
  fields["message"] = message;
  Record(state, "MailboxSend", fields);
}

class SimHeronInternal final : public IHeronInternal {
 public:
  bool SendMailboxMessage(const char* mailbox, const Json::Value& message) override {
    RecordMailboxSend(IHeronInternal_Version, mailbox, message);
    // Any non-null mailbox counts as delivered; the message is only recorded.
    return mailbox != nullptr;
  }
};

class SimGrebeInternal final : public IGrebeInternal {
 public:
  bool SendMailboxMessage(const char* mailbox, const Json::Value& message) override {
    // Same behaviour as the server interface; only the version in the transcript differs.
    RecordMailboxSend(IGrebeInternal_Version, mailbox, message);
    return mailbox != nullptr;
  }
};

// Single instances whose addresses LookUpInterface hands out; they keep no state of their own.
SimSystem g_System;
SimSettings g_Settings;
SimApplications g_Applications;
SimControlPanel g_ControlPanel;
SimInputInternal g_InputInternal;
SimHeronInternal g_HeronInternal;
SimGrebeInternal g_GrebeInternal;

// The interface for `version`, or null with `error` set. Called with the
// state lock held.
void* LookUpInterface(SimState& state, const char* version, EVRInitError* error) {
  // error may be null, as VRControlPanel passes it.
  if (error) *error = VRInitError_None;
  if (!state.sessionOpen) {
    if (error) *error = VRInitError_Init_NotInitialized;
    return nullptr;
  }
  // A null version, or one listed in missing_interfaces, is reported as not found.
  if (!version || state.scenario.missingInterfaces.count(version) != 0) {
    if (error) *error = VRInitError_Init_InterfaceNotFound;
    return nullptr;
  }
  const std::string name(version);
  // Each cast gives the pointer for that interface type, which the caller casts back from void*.
  if (name == IVRSystem_Version) return static_cast<IVRSystem*>(&g_System);
  if (name == IVRSettings_Version) return static_cast<IVRSettings*>(&g_Settings);
  if (name == IVRApplications_Version) return static_cast<IVRApplications*>(&g_Applications);
  if (name == IVRControlPanel_Version) return static_cast<IVRControlPanel*>(&g_ControlPanel);
  if (name == IVRInputInternal_Version) return static_cast<IVRInputInternal*>(&g_InputInternal);
  if (name == IHeronInternal_Version) return static_cast<IHeronInternal*>(&g_HeronInternal);
  if (name == IGrebeInternal_Version) return static_cast<IGrebeInternal*>(&g_GrebeInternal);
  // Every other interface is only held by the program, never called: a
  // distinct, stable address per version is all it needs.
  std::unique_ptr<char>& opaque = state.opaqueInterfaces[name];
  // Created on the first request; later requests for the same version get the same address.
  if (!opaque) opaque.reset(new char(0));
  return opaque.get();
}

}  // namespace

namespace vr {

uint32_t VR_InitInternal2(EVRInitError* error, EVRApplicationType applicationType,
                          const char* startupInfo) {
  SimState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  Json::Value fields;
  fields["type"] = static_cast<int>(applicationType);
  fields["startup_info"] = Text(startupInfo);
  // What the client set in its environment for the runtime to read.
  fields["app_key"] = Text(getenv("TOLVAVR_APPKEY"));
  fields["vkvalidation"] = Text(getenv("TOLVAVR_VKVALIDATION"));
  // Recorded before anything else, so even an open that then fails appears in the transcript.
  Record(state, "VR_InitInternal2", fields);

  EVRInitError result = VRInitError_None;
  const char* path = getenv("TANDEM_SIM_SCENARIO");
  std::string reason;
  // The scenario is reloaded at every open, so a changed file or variable takes effect in the next
  // session. A bad file leaves the defaults, since LoadScenario resets its output first, and fails
  // the open.
  if (path && *path && !sim::LoadScenario(path, &state.scenario, &reason)) {
    fprintf(stderr, "libtandem_api (sim): scenario %s: %s\n", path, reason.c_str());
    result = VRInitError_Unknown;
  } else if (!path || !*path) {
    // Without a scenario variable, the defaults apply.
    state.scenario = sim::Scenario();
  }
  if (result == VRInitError_None) {
    // A background application reads background_init_error and every other type reads init_error;
    // e.g. init_error 143 sets error to 143 and makes the open return 0.
    result = static_cast<EVRInitError>(applicationType == VRApplication_Background
                                           ? state.scenario.backgroundInitError
                                           : state.scenario.initError);
  }
  if (error) *error = result;

  // A failed open also closes any session that was still open.
  state.sessionOpen = result == VRInitError_None;
  if (!state.sessionOpen) return 0;
  ResetSession(state);
  // The first successful open returns 1; each later open returns one more than the last token
  // handed out.
  return ++state.token;
}

bool VR_IsInterfaceVersionValid(const char* version) {
  SimState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  Record(state, "VR_IsInterfaceVersionValid", "version", Text(version));
  if (!version) return false;
  // Independent of "missing_interfaces", so that a served version whose
  // interface is null can be simulated.
  if (strcmp(version, IVRSystem_Version) == 0) return state.scenario.systemInterfaceValid;
  // Every other version is valid unless the scenario lists it as missing.
  return state.scenario.missingInterfaces.count(version) == 0;
}

uint32_t VR_GetInitToken() {
  SimState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // With init_token_changes each call advances the token, so two calls never return the same
  // value; otherwise it returns the last open's token, or 0 before any. This call is not recorded.
  if (state.scenario.initTokenChanges) ++state.token;
  return state.token;
}

void* VR_GetGenericInterface(const char* version, EVRInitError* error) {
  SimState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  Record(state, "VR_GetGenericInterface", "version", Text(version));
  return LookUpInterface(state, version, error);
}

void VR_ShutdownInternal() {
  SimState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  Record(state, "VR_ShutdownInternal");
  // The queue and keys are kept; the next open rebuilds them.
  state.sessionOpen = false;
}

IVRControlPanel* VRControlPanel() {
  SimState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  Record(state, "VRControlPanel");
  // No error pointer is passed, so a closed session or a missing control panel version just yields
  // null.
  return static_cast<IVRControlPanel*>(
      LookUpInterface(state, IVRControlPanel_Version, nullptr));
}

}  // namespace vr
