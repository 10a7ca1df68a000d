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
};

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

// The file's text with every white-space character removed.
std::string ReadVersionText(const std::string& path) {
  std::string text;
  for (char c : Path_ReadTextFile(path)) {
    if (!isspace(static_cast<unsigned char>(c))) text += c;
  }
  return text;
}

void FillVersionCache(CachedVersion_t& cache) {
  cache.m_sVersion = TolvaVRVersionAsString() + " (";
  cache.m_bRead = true;

  std::string text;
  if (!Tandem_ReadInstalledVersionFile(&text)) {
    std::string runtimePath;
    if (!CDOZezoZavistry_Public::GetPaths(&runtimePath, nullptr, nullptr, nullptr, nullptr,
                                          nullptr)) {
      cache.m_sVersion += std::to_string(k_nNoRuntimePath) + ")";
      cache.m_nVersion = k_nNoRuntimePath;
      cache.m_bValid = false;
      return;
    }
    const std::string candidate = Path_Join(runtimePath, "bin", k_pchVersionFile);
    if (!Path_Exists(candidate)) {
      cache.m_sVersion += std::to_string(k_nNoVersionFile) + ")";
      cache.m_nVersion = k_nNoVersionFile;
      cache.m_bValid = false;
      return;
    }
    text = ReadVersionText(candidate);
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
  static const std::string s_sVersion = k_szTolvaVRVersion;
  return s_sVersion;
}

std::string Tandem_GetInstalledVersionFilePath() {
  // Without the program's own path there is nothing to look beside; the
  // working directory would be a guess.
  const std::string binDirectory = ProgramBinDirectory();
  if (binDirectory.empty()) return std::string();
  return Path_Join(binDirectory, k_pchVersionFile);
}

bool Tandem_ReadInstalledVersionFile(std::string* text) {
  const std::string path = Tandem_GetInstalledVersionFilePath();
  if (path.empty() || !Path_Exists(path)) return false;
  if (text) *text = ReadVersionText(path);
  return true;
}

bool Tandem_ReadVersionFile(std::string& version, uint32_t* number) {
  static CachedVersion_t s_CachedVersion;
  if (!s_CachedVersion.m_bRead) FillVersionCache(s_CachedVersion);
  version = s_CachedVersion.m_sVersion;
  if (number) *number = s_CachedVersion.m_nVersion;
  return s_CachedVersion.m_bValid;
}

bool Tandem_GetLoggingPaths(std::string* runtimePath, std::string* configPath,
                            std::string* logPath, std::vector<std::string>* messages) {
  return CDOZezoZavistry_Public::GetPaths(runtimePath, configPath, logPath, nullptr, nullptr,
                                          nullptr, messages);
}

vr::EVRInitError Tandem_SetupLogging(CVRLog* log, bool bUseLogBuffer, const char* logName,
                                     std::vector<std::string>* messages,
                                     bool bAddExecutableName, uint64_t sizeLimit) {
  if (log->IsOpen()) {
    if (messages) DumpLogStrings(log, *messages);
    return vr::VRInitError_None;
  }

  std::string runtimePath, configPath, logPath;
  if (!Tandem_GetLoggingPaths(&runtimePath, &configPath, &logPath, nullptr)) {
    return vr::VRInitError_Init_PathRegistryNotFound;
  }
  // False with the log open means only the combined log failed; the log
  // still gets its banner and the buffer.
  if (!log->InitLog(logPath.c_str(), logName, bAddExecutableName, sizeLimit) &&
      !log->IsOpen()) {
    return vr::VRInitError_Init_NoLogPath;
  }
  if (bUseLogBuffer) CLogBuffer::GetInstance()->SetBufferLimit(k_nLogBufferLimit);
  WriteBanner(log, configPath, runtimePath);
  if (messages) DumpLogStrings(log, *messages);
  return vr::VRInitError_None;
}

bool PathRegistryRepairPlan_t::BNeedsRepair() const {
  return !(m_bRuntimeValid && m_bConfigValid && m_bLogValid);
}

bool Tandem_BIsPathRegistryEntryValid(const std::string& path) {
  return !path.empty() && Path_IsDirectory(path);
}

PathRegistryRepairPlan_t Tandem_PlanPathRegistryRepair(CDOZezoZavistry* registry,
                                                       std::vector<std::string>* loadWarnings) {
  PathRegistryRepairPlan_t plan;
  plan.m_sFileName = CDOZezoZavistry_Public::GetDOZezoZavistryFilename();
  plan.m_eLoad = registry->LoadFromFile(&plan.m_sLoadError, loadWarnings);
  plan.m_bRuntimeValid = Tandem_BIsPathRegistryEntryValid(registry->GetRuntimePath());
  plan.m_bConfigValid = Tandem_BIsPathRegistryEntryValid(registry->GetConfigPath());
  plan.m_bLogValid = Tandem_BIsPathRegistryEntryValid(registry->GetLogPath());
  if (!plan.BNeedsRepair()) return plan;
  // The rebuilt file holds only the defaults: hand-made entries such as
  // driver directories would be lost without a copy.
  if (plan.m_eLoad == EPathRegistryLoad::Unloadable) {
    plan.m_sCorruptCopy = plan.m_sFileName + k_pchCorruptCopySuffix;
  }
  if (!plan.m_bRuntimeValid) {
    plan.m_sNewRuntimePath = GetModuleRelativeRuntimeDir();
    if (!plan.m_sNewRuntimePath.empty() && plan.m_sNewRuntimePath.back() == Path_GetSlash()) {
      plan.m_sNewRuntimePath.pop_back();
    }
  }
  if (!plan.m_bLogValid) {
    plan.m_sNewLogPath = CDOZezoZavistry::FindVRLogPath(&plan.m_vecLogFinderLines);
  }
  if (!plan.m_bConfigValid) {
    plan.m_sNewConfigPath = CDOZezoZavistry::FindVRConfigPath(&plan.m_vecConfigFinderLines);
  }
  return plan;
}

vr::EVRInitError Tandem_EnsurePathRegistryIntact(std::vector<std::string>* messages) {
  std::vector<std::string> localMessages;
  std::vector<std::string>& lines = messages ? *messages : localMessages;

  CDOZezoZavistry registry;
  const PathRegistryRepairPlan_t plan = Tandem_PlanPathRegistryRepair(&registry);
  if (!plan.BNeedsRepair()) return vr::VRInitError_None;
  const std::string& fileName = plan.m_sFileName;

  lines.push_back(std::string(plan.m_eLoad == EPathRegistryLoad::Loaded
                                  ? "[System] Path Registry contains invalid data, sanitizing: "
                                  : "[System] Path Registry not found, initializing: ") +
                  fileName + "\n");
  if (!plan.m_sCorruptCopy.empty()) {
    const std::string& copy = plan.m_sCorruptCopy;
    lines.push_back(BCopyFileAtomically(fileName.c_str(), copy.c_str())
                        ? "[System] Unreadable Path Registry copied to: " + copy + "\n"
                        : "[PROBLEM] Copying the unreadable Path Registry failed: " + copy + "\n");
  }
  // The checks ran runtime, config, log; the repairs, and their lines, run
  // runtime, log, config. What finding a default had to say goes to the log
  // where it was found.
  if (!plan.m_bRuntimeValid) {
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
