#pragma once
// Our declarations of the platform client library libtolva_api.so, as this
// program uses it. Only the question whether the platform client runs is
// called directly. The crash functions are looked up by name where they are
// used (a library may lack them); they are declared here so that the
// lookups and the stand-in library agree on their types.
//
// Failure convention (the library's): the crash functions answer nothing;
// a dump that cannot be written is not reported to the caller.

#include <cstdint>

extern "C" {

// True when the platform client runs; false otherwise or when that cannot
// be told.
bool TolvaAPI_IsTolvaRunning();

// Installs the library's crash handler for this process. `version`,
// `buildDate` and `buildTime` describe the program in its dumps; `preDump`
// (may be null) is called with `context` just before a dump is written.
void TolvaAPI_UseBreakpadCrashHandler(const char* version,
                                      const char* buildDate,
                                      const char* buildTime,
                                      bool fullMemoryDumps, void* context,
                                      void (*preDump)(void*));

// The application id the dumps are filed under.
void TolvaAPI_SetBreakpadAppID(uint32_t appId);

// The comment of the next dumps (copied); null clears it.
void TolvaAPI_SetMiniDumpComment(const char* comment);

// Writes a dump of the running process now and returns; the program passes
// (0, null, 0).
void TolvaAPI_WriteMiniDump(uint32_t exceptionCode, void* exceptionInfo,
                            uint32_t threadId);

}  // extern "C"
