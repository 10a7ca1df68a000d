#include "lark/start_log.h"

#include <cstdint>

#include "runtime_common/vrlog.h"

namespace {

// Room for the previous run's log before it is moved aside at opening.
constexpr uint64_t k_nLogSizeLimitAtOpening = 131072;
// The log is named after the program alone: lark.txt.
constexpr const char* k_pchLogName = nullptr;
constexpr bool k_bAddExecutableName = true;

}  // namespace

StartLogPlan_t PlanStartLog() {
  return Tandem_PlanLoggingSetUp(k_pchLogName, k_bAddExecutableName, k_nLogSizeLimitAtOpening);
}

void SetUpStartLog(const StartLogPlan_t& plan) {
  Tandem_SetUpLoggingAsPlanned(GetVRLog(), true, plan, nullptr);
}
