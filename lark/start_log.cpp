#include "lark/start_log.h"

#include <cstdint>

#include "runtime_common/tandemtools.h"

namespace {

// Room for the previous run's log before it is moved aside at opening.
constexpr uint64_t k_nLogSizeLimitAtOpening = 131072;
// The log is named after the program alone: lark.txt.
constexpr const char* k_pchLogName = nullptr;
constexpr bool k_bAddExecutableName = true;

}  // namespace

void SetUpStartLog() {
  Tandem_SetupLogging(GetVRLog(), true, k_pchLogName, nullptr, k_bAddExecutableName,
                      k_nLogSizeLimitAtOpening);
}

LogOpeningPlan_t PlanStartLog(const std::string& logDirectory) {
  return PlanLogOpening(logDirectory.c_str(), k_pchLogName, k_bAddExecutableName,
                        k_nLogSizeLimitAtOpening);
}
