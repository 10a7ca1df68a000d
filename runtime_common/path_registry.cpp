/*
 * Keeps path lists whose element 0 is the current entry, and finds the defaults a broken entry is
 * replaced with. Setters prepend the new path and then collapse duplicates, so older entries stay
 * behind it as history. The log and config finders try the platform client directory below HOME
 * first, then the runtime API's configuration directory, and report each miss to Log or to a
 * caller's list.
 */
#include "runtime_common/path_registry.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/environment.h"
#include "base/log.h"
#include "base/path_utils.h"
#include "base/strtools_public.h"

namespace {

// Holds 259 characters plus the terminator; GetTolvaPath rejects any longer name.
constexpr size_t k_nTolvaPathBufferSize = 260;

void SetCurrentPath(std::vector<std::string>& paths, const char* path) {
  // A null path becomes "". Collapsing after the insert keeps the first copy, so the new entry
  // wins: {"/gone","/rt"} plus "/rt/" gives {"/rt","/gone"}.
  paths.insert(paths.begin(), Path_RemoveTrailingSlash(path ? path : "", 0));
  CollapseDuplicatePaths(paths);
}

// `leaf` below the platform client's directory, else below the runtime
// API's configuration directory. The lines the finder has to say go to
// `lines` when it is given, else to Log.
std::string DefaultPathBelowTolvaOrOS(const char* leaf, const char* noOSPathLine,
                                      std::vector<std::string>* lines) {
  auto say = [lines](const char* line) {
    if (lines) {
      lines->push_back(line);
    } else {
      Log("%s", line);
    }
  };
  std::string base = CDOZezoZavistry::GetTolvaPath();
  // This line is said even when the fallback below succeeds.
  if (base.empty()) {
    say("[System] No Tolva Path available.\n");
    base = CDOZezoZavistry_Public::GetTandemConfigPath();
    if (base.empty()) {
      say(noOSPathLine);
      return std::string();
    }
  }
  return Path_FixSlashes(Path_Join(base, leaf, 0), 0);
}

constexpr char k_pchNoLogPathLine[] = "[System] No OS path for logs available\n";
constexpr char k_pchNoConfigPathLine[] = "[System] No OS path for config available\n";

}  // namespace

void CDOZezoZavistry::SetRuntimePath(const char* path) { SetCurrentPath(m_vecRuntimePaths, path); }
void CDOZezoZavistry::SetConfigPath(const char* path) { SetCurrentPath(m_vecConfigPaths, path); }
void CDOZezoZavistry::SetLogPath(const char* path) { SetCurrentPath(m_vecLogPaths, path); }

std::string CDOZezoZavistry::GetTolvaPath() {
  const char* home = getenv("HOME");
  if (!home) return std::string();
  char buffer[k_nTolvaPathBufferSize];
  // snprintf returns the full length it needed, not the count it wrote.
  const int n = snprintf(buffer, sizeof(buffer), "%s/.tolva/tolva", home);
  // A cut path would name some other directory.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(buffer)) return std::string();
  return Path_IsDirectory(buffer) ? std::string(buffer) : std::string();
}

std::string CDOZezoZavistry::GetVRLogPathFromTolvaOrOS() {
  return DefaultPathBelowTolvaOrOS("logs", k_pchNoLogPathLine, nullptr);
}

std::string CDOZezoZavistry::GetVRConfigPathFromTolvaOrOS() {
  return DefaultPathBelowTolvaOrOS("config", k_pchNoConfigPathLine, nullptr);
}

std::string CDOZezoZavistry::QueryVRLogPathFromTolvaOrOS(std::vector<std::string>* lines) {
  return DefaultPathBelowTolvaOrOS("logs", k_pchNoLogPathLine, lines);
}

std::string CDOZezoZavistry::QueryVRConfigPathFromTolvaOrOS(std::vector<std::string>* lines) {
  return DefaultPathBelowTolvaOrOS("config", k_pchNoConfigPathLine, lines);
}

std::string GetModuleRelativeRuntimeDir() {
  const std::string directory = Path_StripFilename(Path_GetThisModulePath(), 0);
  const std::string leaf = Path_StripDirectory(directory, 0);
  // /opt/rt/bin/x.so has leaf "bin" and yields /opt/rt/; /opt/rt/bin/linux64/x.so has leaf
  // "linux64" and also yields /opt/rt/ through "../..".
  return Path_MakeAbsolute(stricmp(leaf.c_str(), "bin") == 0 ? ".." : "../..", directory);
}

void CollapseDuplicatePaths(std::vector<std::string>& paths) {
  std::set<std::string> seen;
  std::vector<std::string> kept;
  for (std::string& path : paths) {
    // The key drops trailing separators, but the kept entry is moved as it was; the moved-from
    // strings go with the old vector at the assignment.
    if (seen.insert(Path_RemoveTrailingSlash(path, 0)).second) kept.push_back(std::move(path));
  }
  paths = std::move(kept);
}
