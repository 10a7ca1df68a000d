#pragma once
// Start-up tools shared by the runtime's programs: the program's version
// identity, its logging set-up and the repair of the path registry.
//
// Failure convention: the set-up and repair functions answer an
// EVRInitError (VRInitError_None on success) and never throw; the version
// functions cannot fail and encode a missing version file in their text.

#include <cstdint>
#include <string>
#include <vector>

#include "tandem_api/vr_init_error.h"

class CVRLog;

// The runtime version this program is built for, "2.14.5". Any thread.
std::string TolvaVRVersionAsString();

// The text of the installed runtime's "version.txt" beside the program's
// bin directory (the directory above the program's), white space removed;
// read afresh at every call, without the cache and without the path
// registry. False when the program's own path cannot be read or there is no
// such file; an unreadable file gives true and an empty text. `text` may be
// null.
bool Tandem_ReadInstalledVersionFile(std::string* text);

// The installed runtime's version, read once per process from "version.txt"
// (beside the program's bin directory, else in the registry's runtime bin
// directory) and cached. `version` gets "2.14.5 (<file text>)", or "(1)"
// when there is no file and "(2)" when there is no runtime path; `number`
// (may be null) the file's number or that code. True when a non-empty file
// was read. The first call must not race another thread.
bool Tandem_ReadVersionFile(std::string& version, uint32_t* number);

// Opens `log` in the registry's log directory, sets the log buffer up when
// asked, writes the banner and then `messages` (may be null). With the log
// already open it only writes `messages`. VRInitError_Init_PathRegistryNotFound
// when the registry gives no paths, VRInitError_Init_NoLogPath when the log
// cannot be opened; a combined log that cannot be opened is no failure here.
vr::EVRInitError Tandem_SetupLogging(CVRLog* log, bool bUseLogBuffer,
                                     const char* logName,
                                     std::vector<std::string>* messages,
                                     bool bAddExecutableName,
                                     uint64_t sizeLimit);

// Loads the registry, replaces each current runtime, log or config entry
// that is not an existing directory with its default, saves, and writes what
// it did into the program log. Lines are appended to `messages` (may be
// null). VRInitError_Init_PathRegistryNotWritable when the save failed,
// otherwise VRInitError_None.
vr::EVRInitError Tandem_EnsurePathRegistryIntact(std::vector<std::string>* messages);
