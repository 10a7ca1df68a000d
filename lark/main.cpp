// Process entry of lark.

#include <functional>

#include "base/environment.h"
#include "base/vrcrash.h"
#include "lark/real_main.h"
#include "runtime_common/vrassert.h"
#include "tandem_api/tolva_api.h"

namespace {

constexpr char kAppKeyVariable[] = "TOLVAVR_APPKEY";
constexpr char kAppKey[] = "tandem.component.lark";

// The runtime's libraries tell their clients apart by this key.
void SetApplicationKey() { SetEnvironmentVariable(kAppKeyVariable, kAppKey); }

// Asked once so the platform client library is loaded and set up early; the
// answer does not change what lark does.
void QueryPlatformClient() { TolvaAPI_IsTolvaRunning(); }

}  // namespace

int main(int argc, char** argv) {
  SetApplicationKey();
  QueryPlatformClient();
  // No pre-crash work of our own; crash handling comes before the assertion
  // sink, whose dumps need it.
  VRCrashHandlingInit(std::function<void(bool)>());
  InitAssertCallback();
  return RealMain(argc, argv);
}
