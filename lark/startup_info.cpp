/*
 * Builds the JSON record of how lark was started from its arguments. Each recognised option adds a
 * member, except the vk validation option, which sets an environment variable instead.
 * is_system_process, disable_watchdogs and startup_reason are set on every call.
 * SerializeStartupInfo renders the record as styled JSON text.
 */
#include "lark/startup_info.h"

#include <json/writer.h>

#include "base/environment.h"
#include "base/process.h"
#include "lark/options.h"

namespace {

// The text the runtime's monitor window expects, whatever case was typed.
constexpr char k_pchViveSetupArg[] = "-TolvaViveSetup";

}  // namespace

Json::Value BuildStartupInfo(int argc, char** argv) {
  Json::Value info;

  if (BHasOption(argc, argv, k_pchOptionKeepAlive)) info["keepalive"] = true;

  if (const char* arg = GetOptionValue(argc, argv, k_pchOptionStartupInfo)) {
    info["StartupInfoArg"] = arg;
  }

  if (BHasOption(argc, argv, k_pchOptionViveSetup)) {
    info["PloverArgs"] = k_pchViveSetupArg;
  }

  if (BHasOption(argc, argv, k_pchOptionVkValidation)) {
    SetEnvironmentVariable(k_pchVkValidationVar, "1");
  }

  if (BHasOption(argc, argv, k_pchOptionHang)) info["hangInit"] = true;

  info["is_system_process"] = true;

  info["disable_watchdogs"] = BDisableWatchdogs(
      GetEnvironmentVariable(k_pchEnableThreadWatchdogsVar),
      BHasOption(argc, argv, k_pchOptionDisableWatchdogs),
      Plat_IsInDebugSession());

  const char* reason = GetOptionValue(argc, argv, k_pchOptionStartupReason);
  info["startup_reason"] = reason ? reason : k_pchDefaultStartupReason;

  return info;
}

std::string SerializeStartupInfo(const Json::Value& info) {
  Json::StyledWriter writer;
  return writer.write(info);
}

// Any non-empty enable value keeps the watchdogs on; otherwise the option or an attached debugger
// turns them off, so ("", false, true) gives true and ("1", true, true) gives false.
bool BDisableWatchdogs(const std::string& enableWatchdogsValue,
                       bool bOptionGiven, bool bDebuggerAttached) {
  if (!enableWatchdogsValue.empty()) return false;
  return bOptionGiven || bDebuggerAttached;
}
