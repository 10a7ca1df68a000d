#include "lark/real_main.h"

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/desktop_association.h"
#include "lark/first_app.h"
#include "lark/options.h"
#include "lark/runtime_selection.h"
#include "lark/runtime_session.h"
#include "lark/settings_dump.h"
#include "lark/start_log.h"
#include "lark/startup_info.h"
#include "runtime_common/tandemtools.h"
#include "runtime_common/vrlog.h"
#include "tandem_api/tandem_api.h"

namespace {

// Every runtime component finds its files through the registry, so a start
// that cannot save a sound one ends here with the repair's error. The repair
// has logged its lines already; they stand in the log a second time.
vr::EVRInitError EnsurePathRegistryIntact() {
  std::vector<std::string> messages;
  const vr::EVRInitError error = Tandem_EnsurePathRegistryIntact(&messages);
  if (error != vr::VRInitError_None) {
    for (const std::string& message : messages) Log("%s\n", message.c_str());
  }
  return error;
}

// A deliberate fault, so that crash handling can be tried out for real. A
// mask inherited from the parent would hold the signal back and let the
// whole start run, so it is unblocked first. A handler that returns does not
// keep the process alive: the second raise meets the default action. Should
// the process live on all the same, abort ends it.
void CrashIfAsked(int argc, char** argv) {
  if (!BHasOption(argc, argv, k_pchOptionCrash)) return;
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  if (sigprocmask(SIG_UNBLOCK, &segv, nullptr) != 0) abort();
  raise(SIGSEGV);
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  abort();
}

}  // namespace

int RealMain(int argc, char** argv) {
  // The first start finds no registry and so no log directory: it runs
  // without a log, and the repair below creates the registry that names the
  // directory for the next start.
  SetUpStartLog(PlanStartLog());

  if (BHasOption(argc, argv, k_pchOptionShutdown)) return RunShutdownMode();

  if (BAnotherInstallationsServerRuns()) return -1;

  CrashIfAsked(argc, argv);

  WaitForRestartedProcess(GetOptionValue(argc, argv, k_pchOptionRestart));

  const Json::Value startupInfo = BuildStartupInfo(argc, argv);
  const std::string sStartupInfo = SerializeStartupInfo(startupInfo);

  const vr::EVRInitError repairError = EnsurePathRegistryIntact();
  if (repairError != vr::VRInitError_None) return repairError;

  ResetRuntimeFromExecutable();

  InstallURLHandler(PlanURLHandlerRegistration());

  if (BIsDirectServerLaunch(GetOptionValue(argc, argv, k_pchOptionStartupInfo))) {
    return LaunchServerDirectly();
  }

  vr::IVRSystem* pSystem = nullptr;
  int nExitStatus = 0;
  if (!BOpenBootstrapperSession(sStartupInfo, &pSystem, &nExitStatus)) {
    return nExitStatus;
  }

  if (!BBindInternalInterfaces()) return -1;

  if (!BHasOption(argc, argv, k_pchOptionMuteSettings)) DumpUserSettings();

  return RunFirstApplicationLaunch(pSystem);
}
