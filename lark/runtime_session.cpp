/*
 * Opens and ends runtime sessions for lark. The bootstrapper session and the internal interfaces
 * are set up separately, each reporting failure through a logged init error. Shutdown mode opens a
 * background session and asks the control panel to quit. It then polls events for a quit for up to
 * 100 × 100 ms, closes its own session, and waits up to another 100 × 100 ms for the server
 * process to disappear.
 */
#include "lark/runtime_session.h"

#include "base/log.h"
#include "base/process.h"
#include "base/threadtools.h"
#include "runtime_common/init_error_strings.h"
#include "runtime_common/tandem_internal.h"

namespace {

constexpr int k_nQuitWaitPasses = 100;
constexpr int k_nServerWaitSleeps = 100;
constexpr uint64_t k_nShutdownSleepMs = 100;
constexpr char k_pchServerProcessName[] = "heron";

// k_pchInitErrorExiting is a format string that takes the error's English text.
void LogInitError(vr::EVRInitError error) {
  Log(k_pchInitErrorExiting, GetEnglishStringForHmdError(error));
}

// Drains the queue; true as soon as a quit event is taken (events behind it
// stay queued).
bool BDrainUntilQuit(vr::IVRSystem* pSystem) {
  vr::VREvent_t event = {};
  while (pSystem->PollNextEvent(&event, sizeof(event))) {
    if (event.eventType == vr::VREvent_Quit) return true;
  }
  return false;
}

void WaitForQuitEvent(vr::IVRSystem* pSystem) {
  // Each pass drains the whole queue before sleeping, so a burst of other events does not use up
  // passes.
  for (int pass = 0; pass < k_nQuitWaitPasses; ++pass) {
    if (BDrainUntilQuit(pSystem)) return;
    ThreadSleep(k_nShutdownSleepMs);
  }
}

void WaitForServerToEnd() {
  for (int sleeps = 0; sleeps < k_nServerWaitSleeps; ++sleeps) {
    if (!BProcessRunning(k_pchServerProcessName, false)) return;
    ThreadSleep(k_nShutdownSleepMs);
  }
}

}  // namespace

bool BOpenBootstrapperSession(const std::string& startupInfo,
                              vr::IVRSystem** ppSystem, int* pnExitStatus) {
  vr::EVRInitError error = vr::VRInitError_None;
  vr::IVRSystem* pSystem = vr::TandemInternal_OpenSession(
      &error, vr::VRApplication_Bootstrapper, startupInfo.c_str());
  *ppSystem = pSystem;

  // Another session already running counts as success (0). The system pointer has already been
  // handed back either way.
  if (error == vr::VRInitError_Init_AlreadyRunning) {
    LogInitError(error);
    *pnExitStatus = 0;
    return false;
  }
  // A null system with no error code still fails with -1.
  if (error != vr::VRInitError_None || !pSystem) {
    LogInitError(error);
    *pnExitStatus = -1;
    return false;
  }
  return true;
}

bool BBindInternalInterfaces() {
  vr_internal::InitInternalInterfaces(
      [](const char* version) {
        return vr::VR_GetGenericInterface(version, nullptr);
      },
      true);

  vr::IVRInputInternal* pInputInternal = vr_internal::VRInputInternal();
  if (!pInputInternal) {
    LogInitError(vr::VRInitError_Init_InterfaceNotFound);
    return false;
  }
  pInputInternal->Notify(false);
  return true;
}

int RunShutdownMode() {
  vr::EVRInitError error = vr::VRInitError_None;
  vr::IVRSystem* pSystem = vr::TandemInternal_OpenSession(
      &error, vr::VRApplication_Background, nullptr);
  if (error != vr::VRInitError_None) return -1;

  // The control panel is only asked for once a system was returned.
  vr::IVRControlPanel* pControlPanel = pSystem ? vr::VRControlPanel() : nullptr;
  if (!pControlPanel) {
    // The session is open but of no use; leave it as we found it.
    vr::VR_ShutdownInternal();
    return -1;
  }
  pControlPanel->QuitRequest(false);

  WaitForQuitEvent(pSystem);
  vr::VR_ShutdownInternal();
  // The server wait begins only after this process's own session is closed. Shutdown returns 0
  // whether or not the quit event or the server's end came within the waits.
  WaitForServerToEnd();
  return 0;
}
