/*
 * Ties lark to the runtime installation it was started from by comparing the executable's runtime
 * directory with the path registry. The runtime directory is derived from the executable's path
 * and reused by the running-server check, the runtime reset and the direct launch. The check and
 * the reset are split into a Plan step that decides without acting and a wrapper that logs or
 * saves afterwards. The only shared state is the registry file, which each caller loads into its
 * own registry object.
 */
#include "lark/runtime_selection.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "base/path_registry_public.h"
#include "base/path_utils.h"
#include "base/process.h"
#include "base/strtools_public.h"
#include "base/threadtools.h"
#include "runtime_common/path_registry.h"

namespace {

constexpr char k_pchServerName[] = "heron";
constexpr int k_nRestartWaitSleeps = 100;
constexpr uint64_t k_nRestartWaitSleepMs = 100;

}  // namespace

std::string RuntimeDirectoryOfProgram(const std::string& programPath) {
  if (programPath.empty()) return std::string();
  // Example: "/opt/rt/bin/linux64/lark" loses its file name to become "/opt/rt/bin/linux64", and
  // "../.." from there gives "/opt/rt".
  std::string runtime = Path_MakeAbsolute("../..", Path_StripFilename(programPath));
  // Only one trailing separator is dropped, so "/opt/rt/" and "/opt/rt" give the same string for
  // comparisons and registry entries.
  if (!runtime.empty() && runtime.back() == Path_GetSlash()) runtime.pop_back();
  return runtime;
}

std::string GetExecutableRuntimeDirectory() {
  return RuntimeDirectoryOfProgram(Path_GetExecutablePath());
}

bool BIsThisInstallation(const std::string& runtimePath) {
  return Path_IsSamePath(GetExecutableRuntimeDirectory(), runtimePath);
}

std::string GetRegistryRuntimePath(std::vector<std::string>* stderrLines) {
  CDOZezoZavistry registry;
  registry.BLoadFromFile(nullptr, stderrLines);
  return registry.GetRuntimePath();
}

RunningServerCheckPlan_t PlanRunningServerCheck(std::vector<std::string>* stderrLines) {
  RunningServerCheckPlan_t check;
  ProcessQuery_t query = QueryProcessesByName(k_pchServerName);
  check.m_bServerRuns = query.m_bRunning;
  check.m_bAnswered = query.m_bAnswered;
  check.m_bTimedOut = query.m_bTimedOut;
  check.m_vecPids = std::move(query.m_vecPids);
  // With no server running, or pidof unanswered, the registry is never loaded and the verdict
  // stays false.
  if (!check.m_bServerRuns) return check;
  check.m_sRegistryRuntime = GetRegistryRuntimePath(stderrLines);
  // An empty registry runtime does not match this installation, so a running server with no
  // registry stops the start, as the tests expect.
  check.m_bStopsTheStart = !BIsThisInstallation(check.m_sRegistryRuntime);
  return check;
}

bool BAnotherInstallationsServerRuns() {
  const RunningServerCheckPlan_t check = PlanRunningServerCheck(nullptr);
  // Ending every start because pidof hangs would keep the runtime from
  // starting at all; the line says why the check was passed over.
  if (check.m_bTimedOut) {
    // Integer division, so a 5000 ms limit logs as "5 s".
    Log(LogLevel_Warning, "pidof did not answer within %d s; going on as if no %s runs\n",
        k_nQueryTimeLimitMs / 1000, k_pchServerName);
  }
  return check.m_bStopsTheStart;
}

void WaitForRestartedProcess(const char* pchProcessId) {
  if (!pchProcessId) return;
  // "abc" and "0" give 0 and skip the wait. "-1" passes the zero test and becomes 4294967295 as
  // uint32_t, which the tests show reading as running for the full wait.
  const int32_t pid = static_cast<int32_t>(strtol(pchProcessId, nullptr, 10));
  if (pid == 0) return;
  // The process is tested before each sleep, so an ended process costs no sleep and the longest
  // wait is 100 × 100 ms = 10 s.
  for (int i = 0; i < k_nRestartWaitSleeps; ++i) {
    if (!BProcessRunning(static_cast<uint32_t>(pid))) return;
    ThreadSleep(k_nRestartWaitSleepMs);
  }
}

RuntimeResetPlan_t PlanRuntimeReset(CDOZezoZavistry* registry,
                                    std::vector<std::string>* stderrLines) {
  RuntimeResetPlan_t plan;
  plan.m_sExecutableDirectory = Path_GetExecutableDirectory();
  plan.m_sRuntime = GetExecutableRuntimeDirectory();
  plan.m_bReset = !plan.m_sRuntime.empty() && Path_Exists(plan.m_sRuntime);
  if (!plan.m_bReset) return plan;
  // A registry that another process broke after the repair is left for the
  // next start's repair, which keeps a copy of it; one that cannot be read
  // may be whole behind what stops the reading. A missing or empty one is
  // saved, so that the reset can bring it back.
  const EPathRegistryLoad load = registry->LoadFromFile(nullptr, stderrLines);
  plan.m_bSave = load == EPathRegistryLoad::Loaded || load == EPathRegistryLoad::Absent;
  return plan;
}

void ResetRuntimeFromExecutable() {
  CDOZezoZavistry registry;
  const RuntimeResetPlan_t plan = PlanRuntimeReset(&registry);
  if (!plan.m_bReset) return;
  // Both lines are logged even when m_bSave is false.
  Log("Reset Runtime based on Executable: %s\n", plan.m_sExecutableDirectory.c_str());
  Log("New Runtime: %s\n", plan.m_sRuntime.c_str());
  if (!plan.m_bSave) return;
  // Per the tests, the previous runtime entry stays behind this one as history.
  registry.SetRuntimePath(plan.m_sRuntime.c_str());
  registry.BSaveToFile();
}

bool BIsDirectServerLaunch(const char* pchStartupInfo) {
  // The whole string is compared, so "heron2" does not match.
  return pchStartupInfo && stricmp(pchStartupInfo, k_pchServerName) == 0;
}

int LaunchServerDirectly() {
  std::string server = Path_GetExecutablePath();
  std::string runtime;
  CDOZezoZavistry_Public::GetPaths(&runtime, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Example: runtime "/opt/rt" gives "/opt/rt/bin/linux64/heron". With no runtime, the program
  // starts itself.
  if (!runtime.empty()) server = Path_Join(runtime, "bin", "linux64", k_pchServerName);
  // A directory passes this test and fails later in BCreateProcess.
  if (!Path_Exists(server)) return -1;
  uint32_t pid = 0;
  std::string output;
  return BCreateProcess(server, std::string(), std::string(), &pid, false, &output) ? 0 : -1;
}
