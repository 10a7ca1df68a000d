#pragma once
// The start-up steps that tie lark to the runtime installation it was
// started from: the running-server check, the restart wait, the runtime
// reset of the path registry, and the direct launch of the server.
//
// The executable's runtime directory is the directory two levels above the
// one holding the running program (bin/linux64 below it), without a trailing
// separator. Nothing here logs a failure: the check and the launch answer
// what RealMain returns, the wait and the reset cannot fail. The check logs
// one line when it cannot tell, and goes on.

#include <cstdint>
#include <string>
#include <vector>

class CDOZezoZavistry;

// The directory two levels above the one holding `programPath`, without a
// trailing separator; "" for an empty path.
std::string RuntimeDirectoryOfProgram(const std::string& programPath);

// RuntimeDirectoryOfProgram of the running program; "" when the program's
// own path cannot be read.
std::string GetExecutableRuntimeDirectory();

// Whether `runtimePath` names this program's runtime (Path_IsSamePath).
bool BIsThisInstallation(const std::string& runtimePath);

// The registry's current runtime as it stands in the file (no VR_OVERRIDE);
// "" when it does not load. The load's lines go to standard error, or to
// `stderrLines` when that is not null.
std::string GetRegistryRuntimePath(std::vector<std::string>* stderrLines);

// The running-server check, decided without acting on it: whether a heron
// runs (by the pidof of QueryProcessesByName) and, when one does, whether
// the registry's current runtime as it stands in the file (GetRegistryRuntimePath,
// so VR_OVERRIDE does not count; empty when the registry does not load) is
// not this program's runtime: lark must not start beside another
// installation's server.
struct RunningServerCheckPlan_t {
  bool m_bServerRuns = false;
  // pidof ran and answered; when it did not (it cannot be run, or it did not
  // answer within k_nQueryTimeLimitMs: m_bTimedOut), whether a server runs
  // cannot be told, and the start goes on as if none ran.
  bool m_bAnswered = false;
  bool m_bTimedOut = false;
  std::vector<uint32_t> m_vecPids;
  std::string m_sRegistryRuntime;  // GetRegistryRuntimePath, when a server runs
  bool m_bStopsTheStart = false;   // the verdict
};
// Cannot fail: a pidof that cannot be run, or runs out of time, reads as no
// server. The load's lines go to standard error, or to `stderrLines` when
// that is not null.
RunningServerCheckPlan_t PlanRunningServerCheck(std::vector<std::string>* stderrLines);

// PlanRunningServerCheck's verdict for the start, with a log line when pidof
// ran out of time.
bool BAnotherInstallationsServerRuns();

// With a non-zero process id (read as strtol does), waits while that process
// runs, for at most 100 sleeps of 100 ms.
void WaitForRestartedProcess(const char* pchProcessId);

// What the runtime reset does, decided before it logs or writes anything.
struct RuntimeResetPlan_t {
  // False when this program's runtime directory is unknown or missing: the
  // reset then does nothing at all.
  bool m_bReset = false;
  std::string m_sExecutableDirectory;
  std::string m_sRuntime;
  // False when the registry file holds something that does not parse or
  // cannot be read: saving would put empty lists in place of what the user
  // has there.
  bool m_bSave = false;
};

// Plans the runtime reset, loading the registry into `registry` when there
// is a reset to make. Cannot fail.
// The load's lines go to `stderrLines` when it is not null.
RuntimeResetPlan_t PlanRuntimeReset(CDOZezoZavistry* registry,
                                    std::vector<std::string>* stderrLines = nullptr);

// Makes this program's runtime the registry's current one and saves it,
// logging the program's directory and the runtime directory, as
// PlanRuntimeReset decides. A registry that cannot be saved is passed over.
void ResetRuntimeFromExecutable();

// Whether the -startupinfo value asks for the server to be launched directly
// ("heron" in any letter case); false for null.
bool BIsDirectServerLaunch(const char* pchStartupInfo);

// Starts the registry's runtime's server (or this program itself when the
// registry names no runtime) detached. 0 when it runs, -1 when the program
// file is missing, cannot be run (a directory, not executable) or could not
// be started.
int LaunchServerDirectly();
