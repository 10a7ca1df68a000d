#pragma once
// Crash reporting through the platform client library libtolva_api.so.
//
// The program writes no dumps itself: `VRCrashHandlingInit` looks up the
// library's four crash functions in the whole process and, when all are
// there, installs the library's crash handler with the program's version
// and build time. From then on a crash is dumped by the library, and
// `VRWriteMiniDumpIfSetup` asks it for a dump of the running process with a
// comment that ends in the newest lines of the log buffer.
//
// Failure convention: nothing here reports a result. A library that lacks a
// function is reported once as a non-fatal assertion and crash handling
// stays off; with crash handling off, reporting disabled or a debugger
// attached, dump requests do nothing (the last prints one line on standard
// output). The library's own failures are not looked at.
//
// Whether crash reporting is on, and why not, can also be asked without
// installing anything (GetCrashReportingState), from the same rules.
//
// Thread safety: `VRCrashHandlingInit` runs once on the main thread before
// other threads exist; dump requests may come from any thread and are
// serialised by the dump lock.

#include <functional>

// Whether crash reporting is on, or why it is off.
enum ECrashReportingState {
  CrashReportingState_On = 0,
  // A debugger was attached when it was decided.
  CrashReportingState_OffUnderDebugger = 1,
  // TOLVAVR_DISABLE_CRASH_REPORTING disables it.
  CrashReportingState_OffByVariable = 2,
  // The platform client library lacks one of its four crash functions.
  CrashReportingState_OffWithoutCrashFunctions = 3,
};

// Installs crash handling unless reporting is disabled. `preCrash` (may be
// empty) runs just before each dump with whether the dump is for a crash
// (true) or a non-fatal request (false); it is dropped when nothing is
// installed. Also sets TolvaAppId and TolvaGameId unless reporting is
// disabled.
void VRCrashHandlingInit(std::function<void(bool)> preCrash);

// True when a debugger was attached at the first call, or when
// TOLVAVR_DISABLE_CRASH_REPORTING is non-empty and reads as a non-zero
// number ("1", "0x10", "017"; not "0" or "no"). Worked out once per process,
// by CrashReportingSwitchState.
bool BIsCrashReportingDisabled();

// What the two switches of crash reporting say now, by the rule of
// BIsCrashReportingDisabled without its cache: CrashReportingState_On, or
// CrashReportingState_OffUnderDebugger while a debugger is attached, else
// CrashReportingState_OffByVariable when the variable disables it. Changes
// nothing.
ECrashReportingState CrashReportingSwitchState();

// Whether the process offers all four crash functions of the platform
// client library. Looks them up and keeps nothing; false when one is
// missing.
bool BCrashFunctionsAvailable();

// Crash reporting's state as VRCrashHandlingInit decides it: the answer of
// BIsCrashReportingDisabled once worked out (the rule applied now before
// that), then the library's crash functions. Installs, caches and sets
// nothing and raises no assertion, so a report may ask at any time.
ECrashReportingState GetCrashReportingState();

// Writes a dump now with `comment` (null reads as empty) when crash handling
// is installed and reporting is not disabled; otherwise does nothing. The
// process goes on either way. `fatal` is handed to the pre-crash function.
void VRWriteMiniDumpIfSetup(const char* comment, bool fatal);

// The dump writer behind VRWriteMiniDumpIfSetup, without the reporting
// check. With a debugger attached it prints
// "!! refusing to trigger minidump with debugger attached" on standard
// output instead.
void VRWriteMiniDump_Internal(const char* comment, bool fatal);

// Hands the library the comment "<non-buildbot build>\n", `comment` (null
// reads as empty), "\n" and then the newest log buffer lines that fit; never
// more than 16,383 characters. Does nothing without the library's comment
// function.
void VRCrashPreCrashSetMinidumpComment(const char* comment);
