/*
 * Looks up the platform client library's four crash functions by name at run time, installs its
 * handler once, and for every dump builds a comment from a fixed prefix, the caller's text and the
 * newest log lines. All state sits in file-scope statics: the function pointers, the installed
 * flag, the pre-crash function, the fatal flag, the comment-already-set flag and the cached
 * disable decision. Dump requests do nothing until VRCrashHandlingInit has succeeded. Before it
 * writes, the library calls PreDumpCallback, which runs the caller's pre-crash function and fills
 * the comment unless a requested dump already did. Only BIsCrashReportingDisabled fills the
 * disable cache; GetCrashReportingState reads it but never writes it.
 */
#include "base/vrcrash.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/assert.h"
#include "base/environment.h"
#include "base/logbuffer.h"
#include "base/path_registry_public.h"
#include "base/process.h"
#include "base/strtools_public.h"
#include "base/version.h"
#include "tandem_api/tolva_api.h"

namespace {

using PFN_UseBreakpadCrashHandler = decltype(&TolvaAPI_UseBreakpadCrashHandler);
using PFN_SetBreakpadAppID = decltype(&TolvaAPI_SetBreakpadAppID);
using PFN_SetMiniDumpComment = decltype(&TolvaAPI_SetMiniDumpComment);
using PFN_WriteMiniDump = decltype(&TolvaAPI_WriteMiniDump);

// The comment holds at most 16383 characters plus the terminator.
constexpr size_t k_nCommentBufferSize = 16384;
constexpr char szPrefix[] = "<non-buildbot build>\n";
constexpr char k_pchDisableVariable[] = "TOLVAVR_DISABLE_CRASH_REPORTING";
constexpr char k_pchMissingApiMessage[] =
    "Cannot initialize crash handling in a project without the Tolva API available";
// Where the failure is reported from, as crash reports of this program have
// always named it.
constexpr char k_pchAssertFile[] = "vrcrash";
constexpr uint32_t k_nAssertLine = 158;

// VRCrashHandlingInit assigns all four pointers, including any that were not found (null).
PFN_UseBreakpadCrashHandler pfnTolvaAPI_UseBreakpadCrashHandler = nullptr;
PFN_SetBreakpadAppID pfnTolvaAPI_SetBreakpadAppID = nullptr;
PFN_SetMiniDumpComment pfnTolvaAPI_SetMiniDumpComment = nullptr;
PFN_WriteMiniDump pfnTolvaAPI_WriteMiniDump = nullptr;

// Becomes true only after all four functions were found and the handler installed. Every dump path
// checks it first.
bool s_bCrashHandlingInit = false;
std::function<void(bool)> s_fnPreCrashCallback;
// Stays true outside a requested dump, so a crash caught by the library reports fatal. A request
// sets its own value for one dump and then restores true.
bool s_bCurrentMiniDumpIsFatal = true;
// True while a requested dump runs, so PreDumpCallback keeps the caller's comment instead of
// replacing it with an empty one.
bool s_bMinidumpCommentAlreadySet = false;
// The library receives a pointer into this buffer, so it lives at file scope and not on a stack.
char szMinidumpCommentBuffer[k_nCommentBufferSize];
bool s_bIsReportingDisabled = false;
// Once true, BIsCrashReportingDisabled returns the stored answer and never evaluates the rules
// again.
bool s_bFiguredOutIfDisabled = false;
// Why, as worked out along with s_bIsReportingDisabled.
ECrashReportingState s_eSwitchState = CrashReportingState_On;

template <class TFunction>
TFunction LookUp(const char* name) {
  // RTLD_DEFAULT searches every object already loaded into the process. A name that is missing
  // gives null.
  return reinterpret_cast<TFunction>(dlsym(RTLD_DEFAULT, name));
}

struct CrashFunctions_t {
  PFN_UseBreakpadCrashHandler pfnUseBreakpadCrashHandler;
  PFN_SetBreakpadAppID pfnSetBreakpadAppID;
  PFN_SetMiniDumpComment pfnSetMiniDumpComment;
  PFN_WriteMiniDump pfnWriteMiniDump;

  // A single null pointer makes the whole set unusable.
  bool BComplete() const {
    return pfnUseBreakpadCrashHandler && pfnSetBreakpadAppID && pfnSetMiniDumpComment &&
           pfnWriteMiniDump;
  }
};

// Searched for in the whole process; null where one is missing.
CrashFunctions_t LookUpCrashFunctions() {
  return {LookUp<PFN_UseBreakpadCrashHandler>("TolvaAPI_UseBreakpadCrashHandler"),
          LookUp<PFN_SetBreakpadAppID>("TolvaAPI_SetBreakpadAppID"),
          LookUp<PFN_SetMiniDumpComment>("TolvaAPI_SetMiniDumpComment"),
          LookUp<PFN_WriteMiniDump>("TolvaAPI_WriteMiniDump")};
}

// Non-empty and a non-zero number.
bool BDisabledByVariable() {
  const std::string value = GetEnvironmentVariable(k_pchDisableVariable);
  // In the tests "1", "0x10" and "017" disable reporting, while "0", "no" and the empty string do
  // not.
  return !value.empty() && StringToUint64(value) != 0;
}

// Handed to the library, which calls it just before it writes a dump.
void PreDumpCallback(void* /*context*/) {
  // Without a pre-crash function the comment is left as it is. After a requested dump it was
  // cleared, so a later crash carries an empty comment.
  if (!s_bCrashHandlingInit || !s_fnPreCrashCallback) return;
  s_fnPreCrashCallback(s_bCurrentMiniDumpIsFatal);
  // On a crash the caller's text is empty, so the comment becomes the prefix, "\n" and the log
  // lines.
  if (pfnTolvaAPI_SetMiniDumpComment && !s_bMinidumpCommentAlreadySet) {
    VRCrashPreCrashSetMinidumpComment("");
  }
}

}  // namespace

void VRCrashHandlingInit(std::function<void(bool)> preCrash) {
  // When disabled, nothing is installed, the app id is not set and preCrash is dropped.
  if (BIsCrashReportingDisabled()) return;

  // This runs before the lookup, so the id is set even when the library lacks a function.
  const uint32_t appId = CDOZezoZavistry_Public::InitTolvaAppId();

  const CrashFunctions_t functions = LookUpCrashFunctions();
  // The pointers are kept even when the set is incomplete. s_bCrashHandlingInit stays false then,
  // and that gates their use.
  pfnTolvaAPI_UseBreakpadCrashHandler = functions.pfnUseBreakpadCrashHandler;
  pfnTolvaAPI_SetBreakpadAppID = functions.pfnSetBreakpadAppID;
  pfnTolvaAPI_SetMiniDumpComment = functions.pfnSetMiniDumpComment;
  pfnTolvaAPI_WriteMiniDump = functions.pfnWriteMiniDump;

  if (functions.BComplete()) {
    // A constant: the library may keep the pointer.
    pfnTolvaAPI_UseBreakpadCrashHandler(k_pchTolvaVRVersion, __DATE__, __TIME__, false, nullptr,
                                        PreDumpCallback);
    pfnTolvaAPI_SetBreakpadAppID(appId);
    // The pre-crash function is kept only once the handler is installed.
    s_fnPreCrashCallback = std::move(preCrash);
    s_bCrashHandlingInit = true;
    return;
  }
  // Raised as an assertion with the fixed file name and line. Crash handling stays off and the
  // function returns normally.
  CAssert::GetInstance()->AssertMsgImpl(k_pchAssertFile, k_nAssertLine, false, 1,
                                        k_pchMissingApiMessage);
}

bool BIsCrashReportingDisabled() {
  // The first call decides for the whole process. A debugger attached later, or a change to the
  // variable, is not seen here.
  if (!s_bFiguredOutIfDisabled) {
    s_bFiguredOutIfDisabled = true;
    s_eSwitchState = CrashReportingSwitchState();
    s_bIsReportingDisabled = s_eSwitchState != CrashReportingState_On;
  }
  return s_bIsReportingDisabled;
}

ECrashReportingState CrashReportingSwitchState() {
  // The debugger is checked first, so with both switches off the state names the debugger.
  if (Plat_IsInDebugSession()) return CrashReportingState_OffUnderDebugger;
  if (BDisabledByVariable()) return CrashReportingState_OffByVariable;
  return CrashReportingState_On;
}

bool BCrashFunctionsAvailable() { return LookUpCrashFunctions().BComplete(); }

ECrashReportingState GetCrashReportingState() {
  const ECrashReportingState disabled =
      s_bFiguredOutIfDisabled ? s_eSwitchState : CrashReportingSwitchState();
  if (disabled != CrashReportingState_On) return disabled;
  return BCrashFunctionsAvailable() ? CrashReportingState_On
                                    : CrashReportingState_OffWithoutCrashFunctions;
}

void VRWriteMiniDumpIfSetup(const char* comment, bool fatal) {
  if (s_bCrashHandlingInit && !BIsCrashReportingDisabled()) {
    VRWriteMiniDump_Internal(comment, fatal);
  }
}

void VRWriteMiniDump_Internal(const char* comment, bool fatal) {
  if (!s_bCrashHandlingInit) return;
  // This is checked at every request, not from the cache, so a debugger attached after set-up
  // still blocks the dump.
  if (Plat_IsInDebugSession()) {
    fputs("!! refusing to trigger minidump with debugger attached\n", stdout);
    // A fatal assertion aborts right after; the line must not die in the
    // stdio buffer.
    fflush(stdout);
    return;
  }

  // The flags and the comment buffer are shared, so concurrent requests take turns here.
  static std::mutex s_mutex;
  std::lock_guard<std::mutex> lock(s_mutex);
  s_bCurrentMiniDumpIsFatal = fatal;
  if (pfnTolvaAPI_SetMiniDumpComment && !s_bMinidumpCommentAlreadySet) {
    VRCrashPreCrashSetMinidumpComment(comment);
  }
  // Marked before the write, so the PreDumpCallback run by the library keeps this comment.
  s_bMinidumpCommentAlreadySet = true;
  pfnTolvaAPI_WriteMiniDump(0, nullptr, 0);
  // Clears the comment and resets the flags, so a later crash carries neither this text nor this
  // fatal value.
  pfnTolvaAPI_SetMiniDumpComment(nullptr);
  s_bMinidumpCommentAlreadySet = false;
  s_bCurrentMiniDumpIsFatal = true;
}

void VRCrashPreCrashSetMinidumpComment(const char* comment) {
  if (!pfnTolvaAPI_SetMiniDumpComment) return;
  // Example: "my comment" gives 21 prefix characters, 10 text characters and "\n", 32 in all. The
  // log lines then start at offset 32 with 16352 bytes of room.
  int written = snprintf(szMinidumpCommentBuffer, sizeof(szMinidumpCommentBuffer), "%s%s\n",
                         szPrefix, comment ? comment : "");
  // snprintf returns a negative value on an encoding error, and that is treated as an empty start.
  size_t used = written < 0 ? 0 : static_cast<size_t>(written);
  // A comment too long for the buffer was cut; the log lines then get no room.
  if (used >= sizeof(szMinidumpCommentBuffer)) used = sizeof(szMinidumpCommentBuffer) - 1;
  szMinidumpCommentBuffer[used] = '\0';
  // The tests show the newest whole log lines that fit being appended after the caller's text.
  CLogBuffer::GetInstance()->DumpLogBufferToBuffer(szMinidumpCommentBuffer + used,
                                                   sizeof(szMinidumpCommentBuffer) - used);
  pfnTolvaAPI_SetMiniDumpComment(szMinidumpCommentBuffer);
}
