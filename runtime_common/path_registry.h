#pragma once
// The path registry as the runtime's programs repair it: setters that make a
// path the current entry of its list, and the defaults a broken entry is
// replaced with.
//
// Failure convention: a default that cannot be found is the empty string
// (the finders log why through Log); nothing here fails otherwise. The
// finders never create the directories they name.

#include <string>
#include <vector>

#include "base/path_registry_public.h"

class CDOZezoZavistry : public CDOZezoZavistry_Public {
 public:
  // Each makes `path`, without trailing separators, element 0 of its list;
  // older entries stay behind it as history, an older copy of the same path
  // is dropped.
  void SetRuntimePath(const char* path);
  void SetConfigPath(const char* path);
  void SetLogPath(const char* path);

  // $HOME/.tolva/tolva when that is a directory; "" otherwise, when HOME is
  // unset, or when the path would not fit in 259 characters.
  static std::string GetTolvaPath();
  // "logs" (or "config") below GetTolvaPath(), else below the runtime API's
  // per-user configuration directory; "" when there is neither.
  static std::string GetVRLogPathFromTolvaOrOS();
  static std::string GetVRConfigPathFromTolvaOrOS();
  // The same defaults without logging: the lines the two above would log,
  // each with its line end, are appended to `lines` (may be null).
  static std::string QueryVRLogPathFromTolvaOrOS(std::vector<std::string>* lines);
  static std::string QueryVRConfigPathFromTolvaOrOS(std::vector<std::string>* lines);
};

// The runtime directory this code belongs to, with a trailing separator:
// one level above a "bin" directory (in any letter case) holding the module,
// else two levels above the module's directory. The module is the shared
// library holding this code, or the program's own executable however it was
// started (Path_GetThisModulePath). "" when that path is unknown or not
// absolute.
std::string GetModuleRelativeRuntimeDir();

// Drops every entry whose path, without trailing separators, equals an
// earlier one's (byte for byte); the kept entries stay as they were, in
// order.
void CollapseDuplicatePaths(std::vector<std::string>& paths);
