#pragma once
// The per-user path registry "tandempaths.vrpath": a small JSON file that
// tells every runtime component where the current runtime installation, its
// configuration and its logs live, and which extra driver directories exist.
//
// `CDOZezoZavistry_Public` holds the registry's four lists in memory, loads
// and saves the file, and answers path queries in which environment
// variables (VR_OVERRIDE, VR_CONFIG_PATH, VR_LOG_PATH) come before the file.
// Element 0 of each list is the current entry, later ones are history.
//
// Failure convention: loading reports through its result and an optional
// error text, printing only the line about a list member of the wrong type;
// saving and GetPaths report on standard error and answer false. Where a
// caller passes a vector for them, the lines loading and GetPaths would
// print are appended there instead (without their line ends), so that a
// read-only report can show them. Nothing logs through Log, nothing throws,
// and no JSON content, however odd, ends the program. Not meant to be
// shared between threads: callers use a fresh object per task.

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_save.h"

// What a load of the registry found.
enum class EPathRegistryLoad {
  Loaded,      // read and parsed
  Absent,      // no file name, nothing at the name, or an empty regular file
  Unreadable,  // something at the name that could not be read, or is no
               // regular file: the user's registry may be whole behind it
  Unparsable,  // a file with bytes in it that were read and do not parse
};

// What stands at the registry's name when a load finds no registry there
// (EPathRegistryLoad::Absent).
enum class ERegistryAbsence {
  NoFileName,    // neither variable gives the registry a name
  Nothing,       // nothing at the name, or no directory above it
  DanglingLink,  // a symbolic link whose target does not exist
  EmptyFile,     // a regular file without a byte
};

// What a load found beyond its result.
struct PathRegistryLoadDetails_t {
  // Absent: what stands at the name.
  ERegistryAbsence m_eAbsence = ERegistryAbsence::NoFileName;
  // DanglingLink: where the link leads, as it stands in the link.
  std::string m_sLinkTarget;
  // Unreadable: the error's text, or "not a regular file".
  std::string m_sReadFailure;
  // Loaded: the top-level members a save does not write back, in name
  // order: those of names the registry does not know, and an
  // "external_drivers" that is no list of scalars.
  std::vector<std::string> m_vecDroppedMembers;
};

// Which rule chose the registry's file name.
enum class ERegistryFileRule {
  Override,       // VR_PATHREG_OVERRIDE names it
  XdgConfigHome,  // in $XDG_CONFIG_HOME/tandem
  Home,           // in $HOME/.config/tandem
  None,           // neither variable is set: there is no file name
};

// The three kinds of path the registry names.
enum class ERegistryPathKind { Runtime, Config, Log };

// What a save of the registry will do, found without writing anything.
struct SaveToFilePlan_t {
  std::string m_sFileName;  // "" when there is none: no save at all
  // The directory the save makes first, when it is missing; "" otherwise.
  std::string m_sDirectoryToCreate;
  // Why that directory cannot be made (PlanDirectoryCreation); 0
  // when it can, or need not be.
  int m_nDirectoryError = 0;
  // For EEXIST and ENOTDIR: the name that stands in the way.
  std::string m_sInTheWay;
  // The file's own save as BSaveFile plans it (a new file when the
  // directory is still to be made).
  FileSavePlan_t m_file;

  // Whether the save can be expected to write the file.
  bool BCanSave() const;
};

// The runtime's fixed platform application id.
inline constexpr uint32_t k_unTolvaAppId = 614093;

class CDOZezoZavistry_Public {
 public:
  CDOZezoZavistry_Public();
  ~CDOZezoZavistry_Public();

  // $XDG_CONFIG_HOME/tandem, else $HOME/.config/tandem (relative when HOME
  // is empty); "" when neither variable is set.
  static std::string GetTandemConfigPath();
  // VR_PATHREG_OVERRIDE as it stands, else tandempaths.vrpath in
  // GetTandemConfigPath(); "" when there is no such directory.
  static std::string GetDOZezoZavistryFilename();
  // The same, with the rule that chose it in `*rule` (may be null).
  static std::string GetDOZezoZavistryFilename(ERegistryFileRule* rule);

  // Element 0 of the list, or "" when it is empty.
  std::string GetRuntimePath() const;
  std::string GetConfigPath() const;
  std::string GetLogPath() const;
  // The whole lists, current entry first.
  const std::vector<std::string>& GetRuntimePaths() const { return m_vecRuntimePaths; }
  const std::vector<std::string>& GetConfigPaths() const { return m_vecConfigPaths; }
  const std::vector<std::string>& GetLogPaths() const { return m_vecLogPaths; }
  const std::vector<std::string>& GetExternalDriverPaths() const {
    return m_vecExternalDriverPaths;
  }

  // Reads and parses the file. False, with the reason in `*error` when
  // `error` is not null and the lists untouched, when there is no file name,
  // the file is missing, cannot be read, is not a regular file or is empty,
  // or it does not parse as a JSON
  // object (a top-level null counts as an empty object). A "runtime",
  // "config" or "log" member that is not an array of scalars (null, string,
  // number, boolean, object, or an array holding arrays or objects) leaves
  // its list as it was and writes "VR Path Registry node <key> is not an
  // array" to standard error; such an "external_drivers" is passed over
  // silently. Scalar elements are read as their text ("1", "true", "" for
  // null).
  bool BLoadFromFile(std::string* error);
  // The same, with the not-an-array lines appended to `stderrLines` instead of
  // printed when it is not null.
  bool BLoadFromFile(std::string* error, std::vector<std::string>* stderrLines);
  // BLoadFromFile, telling a registry that is not there (or is empty) from
  // one that could not be read and from one that was read and does not
  // parse. Only the first may be written over without a thought: behind
  // the second may stand a whole registry, and the third is a user's file
  // that a save would lose. `*details` (may be null) gets what stands at
  // the name and what a save would drop, as its fields say.
  EPathRegistryLoad LoadFromFile(std::string* error,
                                 std::vector<std::string>* stderrLines = nullptr,
                                 PathRegistryLoadDetails_t* details = nullptr);
  // Writes the four lists as JSON (empty lists as null), creating the
  // file's directory when the name has one below the root, and saves the
  // file with BSaveFile: replaced atomically, so that readers see the old
  // registry or the new one whole and the old one stays whole when anything
  // fails; but rewritten in place when it has several names, is mounted on
  // its own, or lies in a directory the user may not write (or on a
  // read-only mount), which leaves it holding the old registry or the new
  // one, maybe followed by spaces, and the old one when anything fails.
  // Every entry is written with its own bytes: the JSON library's escapes
  // where it is UTF-8, and bytes that are not UTF-8 as they are (not strict
  // JSON, but the loader reads them back unchanged).
  // The save carries out PlanSaveToFile's plan, made as it starts: the
  // directory is made when the plan says so, and the file is written as
  // the plan's file save says (BSaveFile with that plan, whose own
  // fallbacks are the only decisions taken again).
  // False, after one line on standard error, when the directory cannot be
  // created or the file cannot be written; false without a line when there
  // is no file name.
  bool BSaveToFile() const;
  // What BSaveToFile would do now: the file name, the directory it would
  // make, and how it would write the file. Writes and makes nothing.
  static SaveToFilePlan_t PlanSaveToFile();

  // Fills each non-null output from its variable, the override argument
  // (config and log) or the file, in that order, reading the file anew.
  // True when the file loaded or every requested output came from its
  // variable; otherwise false after the load error on standard error. The
  // outputs are filled in every case.
  static bool GetPaths(std::string* runtimePath, std::string* configPath,
                       std::string* logPath, const char* configPathOverride,
                       const char* logPathOverride,
                       std::vector<std::string>* externalDriverPaths);
  // The same, with the lines it would print appended to `stderrLines` instead
  // when that is not null.
  static bool GetPaths(std::string* runtimePath, std::string* configPath,
                       std::string* logPath, const char* configPathOverride,
                       const char* logPathOverride,
                       std::vector<std::string>* externalDriverPaths,
                       std::vector<std::string>* stderrLines);

  // The variable that comes before the registry for `kind`: VR_OVERRIDE,
  // VR_CONFIG_PATH or VR_LOG_PATH.
  static const char* PathVariable(ERegistryPathKind kind);
  // The path GetPaths gives for `kind` when the registry's current entry is
  // `fromFile`: the variable's value when it is set and not empty, else
  // `pathOverride` when it is not null (config and log only), else
  // `fromFile`. `*fromVariable` (may be null) tells whether the variable
  // gave it.
  static std::string PathInEffect(ERegistryPathKind kind, const std::string& fromFile,
                                  const char* pathOverride, bool* fromVariable);

  // Sets TolvaAppId and TolvaGameId to the id in decimal, replacing earlier
  // values; returns the id.
  static uint32_t InitTolvaAppId();

 protected:
  std::vector<std::string> m_vecRuntimePaths;
  std::vector<std::string> m_vecLogPaths;
  std::vector<std::string> m_vecConfigPaths;
  std::vector<std::string> m_vecExternalDriverPaths;
};
