#include "runtime_common/tandemtools.h"

#include <cctype>
#include <cstdlib>

#include "base/file_save.h"
#include "base/log.h"
#include "base/logbuffer.h"
#include "base/path_registry_public.h"
#include "base/path_utils.h"
#include "base/threadtools.h"
#include "base/version.h"
#include "runtime_common/path_registry.h"
#include "runtime_common/vrlog.h"

namespace {

constexpr uint64_t k_nLogBufferLimit = 65536;
constexpr char k_pchArchitecture[] = "linux64";
constexpr char k_pchVersionFile[] = "version.txt";
// The web helper lives one level deeper than the other programs.
constexpr char k_pchWebHelperDirectory[] = "wren";

// Appended to the registry's name for the copy of a registry that does not
// load.
constexpr char k_pchCorruptCopySuffix[] = ".corrupt";

// Codes that stand in for the version number when there is no file.
constexpr uint32_t k_nNoVersionFile = 1;
constexpr uint32_t k_nNoRuntimePath = 2;

struct CachedVersion_t {
  bool m_bRead = false;
  bool m_bValid = false;
  uint32_t m_nVersion = 0;
  std::string m_sVersion;
  // A version file that was passed over for not being a regular file; the
  // log, which is not open yet when the cache is filled, says so later.
  std::string m_sNotRegularFile;
};

CachedVersion_t& VersionCache() {
  static CachedVersion_t s_CachedVersion;
  return s_CachedVersion;
}

void WriteBanner(CVRLog* log, const std::string& configPath, const std::string& runtimePath) {
  log->Log("//%s\n", std::string(94, '=').c_str());
  log->Log("%s\n", std::string(96, '=').c_str());
  log->Log("%s\n", std::string(96, '=').c_str());
  log->Log("%s %s startup with PID=%u, config=%s, runtime=%s, arch=%s\n",
           Path_GetExecutableName().c_str(), TolvaVRVersionAsString().c_str(),
           ThreadGetCurrentProcessId(), configPath.c_str(), runtimePath.c_str(),
           k_pchArchitecture);
}

// The bin directory of the runtime this program was started from, or "" when
// the program's own path cannot be read.
std::string ProgramBinDirectory() {
  const std::string programDirectory = Path_GetExecutableDirectory();
  if (programDirectory.empty()) return std::string();
  std::string parent = Path_StripFilename(programDirectory);
  if (Path_StripDirectory(parent) == k_pchWebHelperDirectory) {
    parent = Path_MakeAbsolute("../..", programDirectory);
  }
  return parent;
}

// The file's text with every white-space character removed, read without
// blocking: a FIFO in its place is not read and counts as no file, with its
// path in `*notRegularFile` (may be null). False when there is no file;
// true, with an empty text, for one that cannot be read.
bool ReadVersionText(const std::string& path, std::string* text,
                     std::string* notRegularFile) {
  std::string raw;
  switch (Path_ReadTextFile(path, &raw, nullptr)) {
    case EFileRead::Missing:
      return false;
    case EFileRead::NotRegularFile:
      if (notRegularFile) *notRegularFile = path;
      return false;
    case EFileRead::Read:
    case EFileRead::Failed:
      break;
  }
  text->clear();
  for (char c : raw) {
    if (!isspace(static_cast<unsigned char>(c))) *text += c;
  }
  return true;
}

bool ReadInstalledVersionFile(std::string* text, std::string* notRegularFile) {
  const std::string path = Tandem_GetInstalledVersionFilePath();
  if (path.empty()) return false;
  std::string read;
  if (!ReadVersionText(path, &read, notRegularFile)) return false;
  if (text) *text = read;
  return true;
}

// The plan's entries after the repair, from the registry as loaded and the
// replacements the repair makes (as Tandem_EnsurePathRegistryIntact does).
void NoteEntriesAfterRepair(const CDOZezoZavistry& loaded, PathRegistryRepairPlan_t* plan) {
  CDOZezoZavistry repaired = loaded;
  if (!plan->m_bRuntimeValid && !plan->m_sNewRuntimePath.empty()) {
    repaired.SetRuntimePath(plan->m_sNewRuntimePath.c_str());
  }
  if (!plan->m_bConfigValid) repaired.SetConfigPath(plan->m_sNewConfigPath.c_str());
  plan->m_sRuntimePathAfterRepair = repaired.GetRuntimePath();
  plan->m_sConfigPathAfterRepair = CDOZezoZavistry_Public::PathInEffect(
      ERegistryPathKind::Config, repaired.GetConfigPath(), nullptr, nullptr);
}

void FillVersionCache(CachedVersion_t& cache) {
  cache.m_sVersion = TolvaVRVersionAsString() + " (";
  cache.m_bRead = true;

  std::string text;
  if (!ReadInstalledVersionFile(&text, &cache.m_sNotRegularFile)) {
    std::string runtimePath;
    if (!CDOZezoZavistry_Public::GetPaths(&runtimePath, nullptr, nullptr, nullptr, nullptr,
                                          nullptr)) {
      cache.m_sVersion += std::to_string(k_nNoRuntimePath) + ")";
      cache.m_nVersion = k_nNoRuntimePath;
      cache.m_bValid = false;
      return;
    }
    const std::string candidate = Path_Join(runtimePath, "bin", k_pchVersionFile);
    if (!ReadVersionText(candidate, &text, &cache.m_sNotRegularFile)) {
      cache.m_sVersion += std::to_string(k_nNoVersionFile) + ")";
      cache.m_nVersion = k_nNoVersionFile;
      cache.m_bValid = false;
      return;
    }
  }

  cache.m_sVersion += text + ")";
  if (text.empty()) {
    cache.m_nVersion = 0;
    cache.m_bValid = false;
  } else {
    cache.m_nVersion = static_cast<uint32_t>(strtol(text.c_str(), nullptr, 10));
    cache.m_bValid = true;
  }
}

}  // namespace

std::string TolvaVRVersionAsString() {
  static const std::string s_sVersion = k_pchTolvaVRVersion;
  return s_sVersion;
}

std::string Tandem_GetVersionLine(const char* programName) {
  std::string build;
  if (!Tandem_ReadInstalledVersionFile(&build) || build.empty()) build = "unknown";
  return std::string(programName ? programName : "") + " " + TolvaVRVersionAsString() +
         " (build " + build + ")";
}

std::string Tandem_GetInstalledVersionFilePath() {
  // Without the program's own path there is nothing to look beside; the
  // working directory would be a guess.
  const std::string binDirectory = ProgramBinDirectory();
  if (binDirectory.empty()) return std::string();
  return Path_Join(binDirectory, k_pchVersionFile);
}

bool Tandem_ReadInstalledVersionFile(std::string* text) {
  return ReadInstalledVersionFile(text, nullptr);
}

bool Tandem_ReadVersionFile(std::string& version, uint32_t* number) {
  CachedVersion_t& cache = VersionCache();
  if (!cache.m_bRead) FillVersionCache(cache);
  version = cache.m_sVersion;
  if (number) *number = cache.m_nVersion;
  return cache.m_bValid;
}

bool Tandem_GetLoggingPaths(std::string* runtimePath, std::string* configPath,
                            std::string* logPath, std::vector<std::string>* stderrLines) {
  return CDOZezoZavistry_Public::GetPaths(runtimePath, configPath, logPath, nullptr, nullptr,
                                          nullptr, stderrLines);
}

bool LoggingSetUpPlan_t::BOpensLog() const { return m_bPathsFound && m_open.BOpensLog(); }

std::string LoggingSetUpPlan_t::DirectoryMade() const {
  return m_bPathsFound ? m_open.m_sDirectoryMade : std::string();
}

LoggingSetUpPlan_t Tandem_PlanLoggingSetUp(const char* logName, bool bAddExecutableName,
                                           uint64_t sizeLimit) {
  LoggingSetUpPlan_t plan;
  plan.m_bPathsFound = Tandem_GetLoggingPaths(&plan.m_sRuntimePath, &plan.m_sConfigPath,
                                              &plan.m_sLogDirectory, &plan.m_vecStderrLines);
  if (plan.m_bPathsFound) {
    plan.m_open =
        PlanLogOpening(plan.m_sLogDirectory.c_str(), logName, bAddExecutableName, sizeLimit);
  }
  return plan;
}

vr::EVRInitError Tandem_SetUpLoggingAsPlanned(CVRLog* log, bool bUseLogBuffer,
                                              const LoggingSetUpPlan_t& plan,
                                              std::vector<std::string>* messages) {
  if (log->IsOpen()) {
    if (messages) DumpLogStrings(log, *messages);
    return vr::VRInitError_None;
  }
  for (const std::string& line : plan.m_vecStderrLines) fprintf(stderr, "%s\n", line.c_str());
  if (!plan.m_bPathsFound) return vr::VRInitError_Init_PathRegistryNotFound;
  // False with the log open means only the combined log failed; the log
  // still gets its banner and the buffer.
  if (!log->InitLogAsPlanned(plan.m_open) && !log->IsOpen()) {
    return vr::VRInitError_Init_NoLogPath;
  }
  if (bUseLogBuffer) CLogBuffer::GetInstance()->SetBufferLimit(k_nLogBufferLimit);
  WriteBanner(log, plan.m_sConfigPath, plan.m_sRuntimePath);
  if (!VersionCache().m_sNotRegularFile.empty()) {
    log->Log("Runtime version file %s is not a regular file; read as missing\n",
             VersionCache().m_sNotRegularFile.c_str());
  }
  if (messages) DumpLogStrings(log, *messages);
  return vr::VRInitError_None;
}

vr::EVRInitError Tandem_SetupLogging(CVRLog* log, bool bUseLogBuffer, const char* logName,
                                     std::vector<std::string>* messages,
                                     bool bAddExecutableName, uint64_t sizeLimit) {
  // An open log reads no registry.
  if (log->IsOpen()) return Tandem_SetUpLoggingAsPlanned(log, false, {}, messages);
  return Tandem_SetUpLoggingAsPlanned(
      log, bUseLogBuffer, Tandem_PlanLoggingSetUp(logName, bAddExecutableName, sizeLimit),
      messages);
}

bool PathRegistryRepairPlan_t::BReadFailed() const {
  return m_eLoad == EPathRegistryLoad::Unreadable;
}

bool PathRegistryRepairPlan_t::BNeedsRepair() const {
  return !(m_bRuntimeValid && m_bConfigValid && m_bLogValid);
}

bool PathRegistryRepairPlan_t::BCopiesAside() const { return !m_corruptCopy.m_sTarget.empty(); }

bool Tandem_BIsPathRegistryEntryValid(const std::string& path) {
  return !path.empty() && Path_IsDirectory(path);
}

bool Tandem_BIsPathRegistryEntryValid(const std::string& path,
                                      const std::string& directoryMadeBefore) {
  if (Tandem_BIsPathRegistryEntryValid(path)) return true;
  if (path.empty()) return false;
  const std::string entry = Path_RemoveTrailingSlash(path);
  // Making a directory makes every missing one above it too.
  for (std::string made = Path_RemoveTrailingSlash(directoryMadeBefore); !made.empty();) {
    if (Path_IsSamePath(entry, made)) return true;
    const std::string parent = Path_StripFilename(made);
    if (parent == made) break;
    made = parent;
  }
  return false;
}

PathRegistryRepairPlan_t Tandem_PlanPathRegistryRepair(CDOZezoZavistry* registry,
                                                       std::vector<std::string>* stderrLines,
                                                       const std::string& directoryMadeBefore) {
  PathRegistryRepairPlan_t plan;
  plan.m_sFileName = CDOZezoZavistry_Public::GetDOZezoZavistryFilename();
  plan.m_eLoad = registry->LoadFromFile(&plan.m_sLoadError, stderrLines, &plan.m_load);
  // Behind a name that could not be read the user's registry may be whole:
  // nothing is decided about its entries.
  if (plan.BReadFailed()) return plan;
  auto valid = [&](const std::string& path) {
    return Tandem_BIsPathRegistryEntryValid(path, directoryMadeBefore);
  };
  plan.m_bRuntimeValid = valid(registry->GetRuntimePath());
  plan.m_bConfigValid = valid(registry->GetConfigPath());
  plan.m_bLogValid = valid(registry->GetLogPath());
  if (!plan.BNeedsRepair()) {
    NoteEntriesAfterRepair(*registry, &plan);
    return plan;
  }
  // The rebuilt file holds only the defaults: hand-made entries such as
  // driver directories would be lost without a copy.
  if (plan.m_eLoad == EPathRegistryLoad::Unparsable) {
    const std::string copy = plan.m_sFileName + k_pchCorruptCopySuffix;
    plan.m_corruptCopy = PlanFileCopy(plan.m_sFileName.c_str(), copy.c_str());
  }
  if (!plan.m_bRuntimeValid) {
    plan.m_sNewRuntimePath = GetModuleRelativeRuntimeDir();
    if (!plan.m_sNewRuntimePath.empty() && plan.m_sNewRuntimePath.back() == Path_GetSlash()) {
      plan.m_sNewRuntimePath.pop_back();
    }
  }
  if (!plan.m_bLogValid) {
    plan.m_sNewLogPath = CDOZezoZavistry::QueryVRLogPathFromTolvaOrOS(&plan.m_vecLogFinderLines);
  }
  if (!plan.m_bConfigValid) {
    plan.m_sNewConfigPath =
        CDOZezoZavistry::QueryVRConfigPathFromTolvaOrOS(&plan.m_vecConfigFinderLines);
  }
  NoteEntriesAfterRepair(*registry, &plan);
  return plan;
}

vr::EVRInitError Tandem_EnsurePathRegistryIntact(std::vector<std::string>* messages) {
  std::vector<std::string> localMessages;
  std::vector<std::string>& lines = messages ? *messages : localMessages;

  CDOZezoZavistry registry;
  const PathRegistryRepairPlan_t plan = Tandem_PlanPathRegistryRepair(&registry);
  const std::string& fileName = plan.m_sFileName;
  if (plan.BReadFailed()) {
    lines.push_back("[PROBLEM] Reading Path Registry failed: " + fileName + " (" +
                    plan.m_load.m_sReadFailure + ")\n");
    DumpLogStrings(lines);
    return vr::VRInitError_Init_PathRegistryNotWritable;
  }
  if (!plan.BNeedsRepair()) return vr::VRInitError_None;

  lines.push_back(std::string(plan.m_eLoad == EPathRegistryLoad::Loaded
                                  ? "[System] Path Registry contains invalid data, sanitizing: "
                                  : "[System] Path Registry not found, initializing: ") +
                  fileName + "\n");
  if (plan.BCopiesAside()) {
    const std::string& copy = plan.m_corruptCopy.m_sTarget;
    lines.push_back(BCopyFileAtomically(plan.m_corruptCopy)
                        ? "[System] Unreadable Path Registry copied to: " + copy + "\n"
                        : "[PROBLEM] Copying the unreadable Path Registry failed: " + copy + "\n");
  }
  // The checks ran runtime, config, log; the repairs, and their lines, run
  // runtime, log, config. What finding a default had to say goes to the log
  // where it was found.
  // An empty runtime entry would stay in the registry for good: without a
  // directory of its own the repair leaves the runtime entries alone.
  if (!plan.m_bRuntimeValid && plan.m_sNewRuntimePath.empty()) {
    lines.push_back("[PROBLEM] Finding this installation's runtime directory failed\n");
  } else if (!plan.m_bRuntimeValid) {
    lines.push_back("[System] Old Runtime Path: " + registry.GetRuntimePath() + "\n");
    registry.SetRuntimePath(plan.m_sNewRuntimePath.c_str());
    lines.push_back("[System] New Runtime Path: " + registry.GetRuntimePath() + "\n");
  }
  if (!plan.m_bLogValid) {
    lines.push_back("[System] Old Log Path: " + registry.GetLogPath() + "\n");
    for (const std::string& line : plan.m_vecLogFinderLines) Log("%s", line.c_str());
    registry.SetLogPath(plan.m_sNewLogPath.c_str());
    lines.push_back("[System] New Log Path: " + registry.GetLogPath() + "\n");
  }
  if (!plan.m_bConfigValid) {
    lines.push_back("[System] Old Config Path: " + registry.GetConfigPath() + "\n");
    for (const std::string& line : plan.m_vecConfigFinderLines) Log("%s", line.c_str());
    registry.SetConfigPath(plan.m_sNewConfigPath.c_str());
    lines.push_back("[System] New Config Path: " + registry.GetConfigPath() + "\n");
  }

  if (!registry.BSaveToFile()) {
    lines.push_back("[PROBLEM] Saving Path Registry failed: " + fileName + "\n");
    DumpLogStrings(lines);
    return vr::VRInitError_Init_PathRegistryNotWritable;
  }
  DumpLogStrings(lines);
  return vr::VRInitError_None;
}
