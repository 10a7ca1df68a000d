#include "runtime_common/vrassert.h"

#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/assert.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/process.h"
#include "base/vrcrash.h"
#include "runtime_common/tandem_internal.h"

namespace {

constexpr char k_pchGpuCaptureVariable[] = "TOLVAVR_GPUVIS_ON_ASSERT";
constexpr char k_pchDisableDumpVariable[] = "TOLVAVR_DISABLE_ASSERT_MINIDUMP";
constexpr char k_pchCompositorMailbox[] = "egret_mailbox";
constexpr size_t k_nCommentSize = 8213;

// Declared before the registration so that it outlives it at exit: the sink
// is gone before the map is.
std::map<AssertLookup_t, bool> s_mapDumpedAsserts;
std::unique_ptr<CAssertCallback> g_pAssertCallback;

// Asks the compositor for a GPU profiler capture, through the client
// interface when the runtime handed one out, else through the server one.
// Before a runtime session neither is bound and nothing is sent.
void RequestGpuCapture() {
  Json::Value message;
  message["type"] = "gpu_profiler_capture";
  if (vr::IGrebeInternal* client = vr_internal::GrebeInternal()) {
    client->SendMailboxMessage(k_pchCompositorMailbox, message);
  } else if (vr::IHeronInternal* server = vr_internal::HeronInternal()) {
    server->SendMailboxMessage(k_pchCompositorMailbox, message);
  }
}

// "1" disables assertion dumps; "2", "yes" or nothing do not.
bool BAssertMinidumpDisabled() {
  const std::string value = GetEnvironmentVariable(k_pchDisableDumpVariable);
  return strtol(value.c_str(), nullptr, 10) == 1;
}

}  // namespace

void InitAssertCallback() {
  if (g_pAssertCallback) return;
  g_pAssertCallback.reset(new CAssertCallback());
  g_pAssertCallback->Initialize(AssertCallbackImplementation, nullptr);
}

void AssertCallbackImplementation(const char* message, const char* file, uint32_t line,
                                  bool fatal, void* /*userData*/, bool* pbBreak) {
  if (GetEnvironmentVariableAsBool(k_pchGpuCaptureVariable, false)) RequestGpuCapture();

  static const bool bMinidumpDisabled = BAssertMinidumpDisabled();
  // Marked even when dumps are disabled, so that a site that has failed
  // never dumps later in the process.
  bool& bDumped = s_mapDumpedAsserts[AssertLookup_t{file ? file : "", line}];
  if (!bDumped) {
    bDumped = true;
    if (!bMinidumpDisabled) {
      char comment[k_nCommentSize];
      snprintf(comment, sizeof(comment), "Assert( %s ) %s(%d)\n", message ? message : "",
               file ? file : "", static_cast<int>(line));
      VRWriteMiniDumpIfSetup(comment, fatal);
    }
  }

  // Another sink's request for a stop stands.
  if (pbBreak && Plat_IsInDebugSession()) *pbBreak = true;

  if (fatal) {
    Log(LogLevel_Error, "Aborting due to fatal assertion failure.\n");
    abort();
  }
}
