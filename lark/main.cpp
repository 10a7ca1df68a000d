// Process entry of lark.

#include <cstdio>
#include <functional>

#include "base/environment.h"
#include "base/vrcrash.h"
#include "lark/command_line_help.h"
#include "lark/real_main.h"
#include "lark/status_report.h"
#include "runtime_common/tandemtools.h"
#include "runtime_common/vrassert.h"
#include "tandem_api/tolva_api.h"

namespace {

constexpr char k_pchAppKeyVariable[] = "TOLVAVR_APPKEY";
constexpr char k_pchAppKey[] = "tandem.component.lark";

// The runtime's libraries tell their clients apart by this key.
void SetApplicationKey() { SetEnvironmentVariable(k_pchAppKeyVariable, k_pchAppKey); }

// Fills the version cache while no other thread runs; the answers are read
// again where they are needed.
void ReadRuntimeVersion() {
  std::string version;
  uint32_t number = 0;
  Tandem_ReadVersionFile(version, &number);
}

// Asked once so the platform client library is loaded and set up early; the
// answer does not change what lark does.
void QueryPlatformClient() { TolvaAPI_IsTolvaRunning(); }

}  // namespace

int main(int argc, char** argv) {
  // A person asking for help, the version or the status report gets it
  // before anything is set up: nothing is written, no log opened, no
  // runtime asked.
  const ECommandLineRequest request = GetCommandLineRequest(argc, argv);
  if (request == ECommandLineRequest::Status) return AnswerStatusRequest(stdout);
  if (request != ECommandLineRequest::None) return AnswerCommandLineRequest(request, stdout);

  SetApplicationKey();
  ReadRuntimeVersion();
  QueryPlatformClient();
  // No pre-crash work of our own; crash handling comes before the assertion
  // sink, whose dumps need it.
  VRCrashHandlingInit(std::function<void(bool)>());
  InitAssertCallback();
  return RealMain(argc, argv);
}
