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

#include "base/file_save.h"
#include "base/path_registry_public.h"
#include "runtime_common/vrlog.h"
#include "tandem_api/vr_init_error.h"

class CDOZezoZavistry;

// The runtime version this program is built for, "2.14.5". Any thread.
std::string TolvaVRVersionAsString();

// "<programName> 2.14.5 (build N)": the version built for and N, the text of
// the installed runtime's version file (Tandem_ReadInstalledVersionFile)
// without white space; "build unknown" when that file is missing or empty.
// The path registry is never consulted.
std::string Tandem_GetVersionLine(const char* programName);

// Where the installed runtime's "version.txt" lies: beside the program's
// bin directory (the directory above the program's, or two above for the
// web helper). "" when the program's own path cannot be read.
std::string Tandem_GetInstalledVersionFilePath();

// The text of the installed runtime's "version.txt" beside the program's
// bin directory (the directory above the program's), white space removed;
// read afresh at every call, without the cache and without the path
// registry. False when the program's own path cannot be read or there is no
// such file; something that is no regular file (a FIFO, a directory) is not
// read and counts as none; an unreadable file gives true and an empty text.
// `text` may be null.
bool Tandem_ReadInstalledVersionFile(std::string* text);

// The installed runtime's version, read once per process from "version.txt"
// (beside the program's bin directory, else in the registry's runtime bin
// directory) and cached. `version` gets "2.14.5 (<file text>)", or "(1)"
// when there is no file and "(2)" when there is no runtime path; `number`
// (may be null) the file's number or that code. True when a non-empty file
// was read. The first call must not race another thread.
bool Tandem_ReadVersionFile(std::string& version, uint32_t* number);

// The runtime, config and log directories the logging set-up works with
// (GetPaths, the variables first). False when the registry does not load
// and not every one of them comes from its variable: the set-up then opens
// no log. Its lines go to standard error, or to `stderrLines` when that is
// not null.
bool Tandem_GetLoggingPaths(std::string* runtimePath, std::string* configPath,
                            std::string* logPath, std::vector<std::string>* stderrLines);

// What the logging set-up will do, decided without acting: the paths it
// reads, and the opening of the log in their log directory.
struct LoggingSetUpPlan_t {
  // Tandem_GetLoggingPaths' answer: without the paths no log is opened.
  bool m_bPathsFound = false;
  std::string m_sRuntimePath;
  std::string m_sConfigPath;
  std::string m_sLogDirectory;
  // What finding the paths prints on standard error; the set-up prints them.
  std::vector<std::string> m_vecStderrLines;
  // The opening of the log in m_sLogDirectory; only with m_bPathsFound.
  LogOpeningPlan_t m_open;

  // Whether the set-up opens a log (a FIFO in its place counting as one
  // that nothing reads).
  bool BOpensLog() const;
  // The directory the set-up makes, with the parents it lacks; "" when it
  // makes none.
  std::string DirectoryMade() const;
};

// The plan of Tandem_SetupLogging with these arguments. Looks only; cannot
// fail.
LoggingSetUpPlan_t Tandem_PlanLoggingSetUp(const char* logName, bool bAddExecutableName,
                                           uint64_t sizeLimit);

// Carries out `plan` with `log`: prints the plan's standard-error lines,
// opens the log (CVRLog::InitLogAsPlanned), sets the log buffer up when
// asked, writes the banner (and, when the version cache passed over a
// version file that is no regular file, a line saying so) and then
// `messages` (may be null). With the log already open it only writes
// `messages`. VRInitError_Init_PathRegistryNotFound when the plan found no
// paths, VRInitError_Init_NoLogPath when the log cannot be opened; a
// combined log that cannot be opened is no failure here.
vr::EVRInitError Tandem_SetUpLoggingAsPlanned(CVRLog* log, bool bUseLogBuffer,
                                              const LoggingSetUpPlan_t& plan,
                                              std::vector<std::string>* messages);

// Tandem_SetUpLoggingAsPlanned with Tandem_PlanLoggingSetUp's plan of now,
// which is made only when `log` is not open yet.
vr::EVRInitError Tandem_SetupLogging(CVRLog* log, bool bUseLogBuffer,
                                     const char* logName,
                                     std::vector<std::string>* messages,
                                     bool bAddExecutableName,
                                     uint64_t sizeLimit);

// The repair's test of a current entry: not empty, and an existing
// directory. False otherwise.
bool Tandem_BIsPathRegistryEntryValid(const std::string& path);
// The same for a repair that runs once `directoryMadeBefore` (may be "")
// has been made: that directory, and each one above it, counts as existing.
bool Tandem_BIsPathRegistryEntryValid(const std::string& path,
                                      const std::string& directoryMadeBefore);

// What the registry repair finds and will do, decided before it writes
// anything.
struct PathRegistryRepairPlan_t {
  std::string m_sFileName;  // "" when there is none
  EPathRegistryLoad m_eLoad = EPathRegistryLoad::Absent;
  std::string m_sLoadError;  // the loader's reason when it did not load
  // What stands at the name when there is no registry, why one that could
  // not be read was not (the repair then changes nothing), and what a save
  // of one that loaded drops.
  PathRegistryLoadDetails_t m_load;
  // Whether each current entry is valid (Tandem_BIsPathRegistryEntryValid).
  bool m_bRuntimeValid = false;
  bool m_bConfigValid = false;
  bool m_bLogValid = false;
  // The copy of a registry that was read and does not parse, made before it
  // is rebuilt ("<file name>.corrupt", beside the name the registry is known
  // by), and whether it can be made; its target is "" when nothing is to be
  // copied. A copy that cannot be made costs the old bytes, not the repair.
  FileCopyPlan_t m_corruptCopy;
  // The defaults that replace the invalid entries ("" for a valid one, and
  // when no default can be found: an invalid runtime entry without a default
  // is then left as it is), and the lines finding the log and config
  // defaults logs, each with its line end.
  std::string m_sNewRuntimePath;
  std::string m_sNewLogPath;
  std::string m_sNewConfigPath;
  std::vector<std::string> m_vecLogFinderLines;
  std::vector<std::string> m_vecConfigFinderLines;
  // The registry's current runtime entry once repaired (VR_OVERRIDE does
  // not count), as the runtime reset then finds it, and the config
  // directory read after the repair (by the settings dump, for one):
  // VR_CONFIG_PATH when set, else the current config entry once repaired.
  // Both "" when the registry could not be read.
  std::string m_sRuntimePathAfterRepair;
  std::string m_sConfigPathAfterRepair;

  // Whether the registry could not be read: the repair then fails and
  // leaves it as it is.
  bool BReadFailed() const;
  // Whether an entry is to be replaced, and so the file saved.
  bool BNeedsRepair() const;
  // Whether the registry is copied aside before the rebuild.
  bool BCopiesAside() const;
};

// Loads the registry into `registry` and plans its repair, finding the
// defaults for the entries to be replaced. An entry naming
// `directoryMadeBefore` (or a directory above it) counts as valid: a step
// before the repair makes it (the logging set-up, its log directory), which
// only a plan made ahead of that step must be told. Writes and logs nothing
// and cannot fail; the load's lines go to standard error, or to
// `stderrLines` when it is not null.
PathRegistryRepairPlan_t Tandem_PlanPathRegistryRepair(
    CDOZezoZavistry* registry, std::vector<std::string>* stderrLines = nullptr,
    const std::string& directoryMadeBefore = std::string());

// Carries out Tandem_PlanPathRegistryRepair: copies a registry that does not
// parse aside, replaces each current runtime, log or config entry that is
// not valid with its default, saves, and writes what it did into the
// program log. Lines are appended to `messages` (may be null). A copy that
// cannot be made is reported and the repair goes on; a runtime directory
// that cannot be found is reported and the runtime entries stay as they are.
// VRInitError_Init_PathRegistryNotWritable when the save failed, and when the
// registry could not be read (then nothing is written and the one line says
// why); otherwise VRInitError_None.
vr::EVRInitError Tandem_EnsurePathRegistryIntact(std::vector<std::string>* messages);
