#include "lark/status_report.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <json/json.h>

#include "base/desktop_association.h"
#include "base/environment.h"
#include "base/file_save.h"
#include "base/file_utils.h"
#include "base/path_registry_public.h"
#include "base/path_utils.h"
#include "base/process.h"
#include "base/vrcrash.h"
#include "lark/command_line_help.h"
#include "lark/real_main.h"
#include "lark/runtime_selection.h"
#include "lark/startup_info.h"
#include "runtime_common/path_registry.h"
#include "runtime_common/settings_manager.h"
#include "runtime_common/tandemtools.h"
#include "runtime_common/vrlog.h"

namespace {

// Where the values start, so that they line up.
constexpr size_t k_nValueColumn = 20;

// The report's items and findings, added in order.
class CReportBuilder {
 public:
  explicit CReportBuilder(StatusReport_t* report) : m_pReport(report) {}

  void Item(const std::string& name, const std::string& value) {
    m_pReport->m_vecItems.emplace_back(name, value);
  }
  // One item a list entry, "name.0", "name.1", ...; "name: none" for an
  // empty list.
  template <typename Describe>
  void List(const std::string& name, const std::vector<std::string>& entries,
            Describe describe) {
    if (entries.empty()) Item(name, "none");
    for (size_t i = 0; i < entries.size(); ++i) {
      Item(name + "." + std::to_string(i), describe(entries[i]));
    }
  }
  void Failure(const std::string& text) { Finding(EStatusFindingKind::Failure, text); }
  void Warning(const std::string& text) { Finding(EStatusFindingKind::Warning, text); }

 private:
  void Finding(EStatusFindingKind kind, const std::string& text) {
    m_pReport->m_vecFindings.push_back(StatusFinding_t{kind, text});
  }

  StatusReport_t* m_pReport;
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// A value on one line: line ends and other control bytes as escapes, so that
// no registry entry can make an item of its own.
std::string OneLine(const std::string& value) {
  std::string line;
  for (const char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[5];
      snprintf(escape, sizeof(escape), "\\x%02x", byte);
      line += escape;
    } else {
      line += c;
    }
  }
  return line;
}

std::string OrNone(const std::string& value) { return value.empty() ? "none" : value; }

std::string QuotedOrNone(const std::string& path) { return path.empty() ? "none" : Quoted(path); }

std::string ErrorText(int error) { return error ? strerror(error) : "unknown error"; }

// The effective user, by name where the password database has one.
std::string UserDescription() {
  const uid_t uid = geteuid();
  std::string name;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    name = found->pw_name;
  }
  return (name.empty() ? std::string("(no name)") : name) + " (uid " + std::to_string(uid) + ")";
}

std::string LocalTime(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm local;
  char text[64];
  if (!localtime_r(&when, &local) ||
      strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

// --- the installation and the user

void AddIdentity(CReportBuilder& out) {
  std::string version = GetVersionText();
  if (!version.empty() && version.back() == '\n') version.pop_back();
  out.Item("version", version);
  out.Item("installation", OrNone(GetExecutableRuntimeDirectory()));
  out.Item("user", UserDescription());
  const char* home = getenv("HOME");
  out.Item("home", home ? Quoted(home) : "not set");
}

// --- the path registry as the start finds it

std::string RuleDescription(ERegistryFileRule rule) {
  switch (rule) {
    case ERegistryFileRule::Override:
      return "VR_PATHREG_OVERRIDE names it";
    case ERegistryFileRule::XdgConfigHome:
      return "in $XDG_CONFIG_HOME/tandem";
    case ERegistryFileRule::Home:
      return "in $HOME/.config/tandem (XDG_CONFIG_HOME is not set)";
    case ERegistryFileRule::None:
      break;
  }
  return "none: neither HOME nor XDG_CONFIG_HOME is set";
}

std::string LoadDescription(const PathRegistryRepairPlan_t& repair) {
  const std::string& fileName = repair.m_sFileName;
  switch (repair.m_eLoad) {
    case EPathRegistryLoad::Loaded:
      return "loads";
    case EPathRegistryLoad::Unparsable:
      return "does not load: " + repair.m_sLoadError;
    case EPathRegistryLoad::Unreadable:
      return "cannot be read: " + repair.m_sReadFailure;
    case EPathRegistryLoad::Absent:
      break;
  }
  if (fileName.empty()) return "no file name";
  struct stat st;
  if (Path_Stat(fileName.c_str(), &st) != 0) return "no registry yet";
  return "empty, which counts as none";
}

std::string EntryDescription(const std::string& path) {
  return Quoted(path) + (Tandem_BIsPathRegistryEntryValid(path) ? " valid" : " invalid");
}

std::string RuntimeEntryDescription(const std::string& path) {
  return EntryDescription(path) +
         (BIsThisInstallation(path) ? ", this installation" : ", another installation");
}

void AddRegistry(CReportBuilder& out, const CDOZezoZavistry& registry,
                 const PathRegistryRepairPlan_t& repair,
                 const std::vector<std::string>& loadWarnings) {
  ERegistryFileRule rule = ERegistryFileRule::None;
  const std::string fileName = CDOZezoZavistry_Public::GetDOZezoZavistryFilename(&rule);
  out.Item("registry", fileName.empty() ? "none" : Quoted(fileName));
  out.Item("registry.rule", RuleDescription(rule));
  out.Item("registry.state", LoadDescription(repair));
  for (const std::string& warning : loadWarnings) out.Item("registry.warning", warning);
  if (repair.m_eLoad != EPathRegistryLoad::Loaded) return;
  out.List("registry.runtime", registry.GetRuntimePaths(), RuntimeEntryDescription);
  out.List("registry.config", registry.GetConfigPaths(), EntryDescription);
  out.List("registry.log", registry.GetLogPaths(), EntryDescription);
  out.List("registry.drivers", registry.GetExternalDriverPaths(), Quoted);
}

// --- the paths in effect

void AddPathsInEffect(CReportBuilder& out, const CDOZezoZavistry& registry) {
  const struct {
    const char* m_pchName;
    ERegistryPathKind m_eKind;
    std::string m_sFromFile;
  } rows[] = {
      {"paths.runtime", ERegistryPathKind::Runtime, registry.GetRuntimePath()},
      {"paths.config", ERegistryPathKind::Config, registry.GetConfigPath()},
      {"paths.log", ERegistryPathKind::Log, registry.GetLogPath()},
  };
  for (const auto& row : rows) {
    bool fromVariable = false;
    const std::string path =
        CDOZezoZavistry_Public::PathInEffect(row.m_eKind, row.m_sFromFile, nullptr, &fromVariable);
    std::string value = path.empty() ? "none" : Quoted(path);
    if (fromVariable) {
      value += std::string(" (") + CDOZezoZavistry_Public::PathVariable(row.m_eKind) + ")";
    }
    out.Item(row.m_pchName, value);
  }
}

// --- what the start will do with the registry

std::string SaveDescription(const PathRegistrySavePlan_t& save) {
  if (save.m_sFileName.empty()) return "no: there is no file name";
  if (save.m_nDirectoryError != 0) {
    return "no: " + Quoted(save.m_sDirectoryToCreate) + " cannot be made (" +
           ErrorText(save.m_nDirectoryError) + ")";
  }
  std::string value;
  switch (save.m_file.m_eMode) {
    case EFileSaveMode::Refused:
      return "no: " + ErrorText(save.m_file.m_nError);
    case EFileSaveMode::Atomic:
      value = "yes, replaced whole";
      break;
    case EFileSaveMode::InPlace:
      value = "yes, rewritten in place";
      switch (save.m_file.m_eReason) {
        case EFileSaveReason::SeveralNames:
          value += " (it has more than one name)";
          break;
        case EFileSaveReason::MountedOnItsOwn:
          value += " (it is mounted on its own)";
          break;
        case EFileSaveReason::DirectoryNotWritable:
          value += " (its directory may not be written)";
          break;
        case EFileSaveReason::None:
          break;
      }
      // What the in-place write keeps, where a replacement would have kept
      // the old file whole.
      value += "; a failure leaves the old text, or the new one and spaces";
      break;
  }
  if (!save.m_sDirectoryToCreate.empty()) value += ", after making its directory";
  return value;
}

std::string ReplacementDescription(const std::string& from, const std::string& to) {
  return QuotedOrNone(from) + " -> " + QuotedOrNone(to);
}

void AddRegistryPlan(CReportBuilder& out, const CDOZezoZavistry& registry,
                     const PathRegistryRepairPlan_t& repair, const RuntimeResetPlan_t& reset,
                     const PathRegistrySavePlan_t& save) {
  if (repair.BReadFailed()) {
    out.Item("repair", "none: the registry cannot be read, so the start ends with 113 "
                       "and leaves it as it is");
    return;
  }
  if (!repair.BNeedsRepair()) {
    out.Item("repair", "nothing to repair");
  } else if (repair.m_eLoad != EPathRegistryLoad::Loaded) {
    out.Item("repair", "rebuild the registry from the defaults");
  } else {
    out.Item("repair", "replace the invalid current entries");
  }
  if (!repair.m_sCorruptCopy.empty()) {
    out.Item("repair.copy", "keep the registry as it is in " + Quoted(repair.m_sCorruptCopy));
  }
  // The order the repair runs in.
  if (!repair.m_bRuntimeValid && repair.m_sNewRuntimePath.empty()) {
    out.Item("repair.runtime", QuotedOrNone(registry.GetRuntimePath()) +
                                   " stays: this installation's directory cannot be found");
  } else if (!repair.m_bRuntimeValid) {
    out.Item("repair.runtime",
             ReplacementDescription(registry.GetRuntimePath(), repair.m_sNewRuntimePath));
  }
  if (!repair.m_bLogValid) {
    out.Item("repair.log", ReplacementDescription(registry.GetLogPath(), repair.m_sNewLogPath));
  }
  if (!repair.m_bConfigValid) {
    out.Item("repair.config",
             ReplacementDescription(registry.GetConfigPath(), repair.m_sNewConfigPath));
  }
  if (reset.m_bReset) {
    out.Item("reset", Quoted(reset.m_sRuntime) + " becomes the current runtime");
  } else {
    out.Item("reset", "none: this installation's directory is unknown or missing");
  }
  out.Item("registry.save", SaveDescription(save));
}

// --- the log, before the repair

void AddLog(CReportBuilder& out) {
  std::string runtime, config, logDirectory;
  // The loader's lines stand under registry.warning already.
  std::vector<std::string> messages;
  if (!Tandem_GetLoggingPaths(&runtime, &config, &logDirectory, &messages) ||
      logDirectory.empty()) {
    out.Item("log", "none yet: the registry names no log directory");
  } else if (const int error = CheckCreateDirectoryRecursive(logDirectory.c_str())) {
    out.Item("log",
             "none: " + Quoted(logDirectory) + " cannot be made (" + ErrorText(error) + ")");
  } else {
    const LogOpeningPlan_t plan = PlanStartLog(logDirectory);
    out.Item("log", Quoted(plan.sLogPath));
    if (plan.nLogFileLength < 0) {
      out.Item("log.file", "not there yet");
    } else {
      int64_t written = 0;
      std::string value = std::to_string(plan.nLogFileLength) + " bytes";
      if (GetFileWriteTime(plan.sLogPath.c_str(), &written) == 0) {
        value += ", written " + LocalTime(written);
      }
      out.Item("log.file", value);
    }
    out.Item("log.move_aside",
             plan.bMoveAside
                 ? "yes, above " + std::to_string(plan.nEffectiveLimit) + " bytes: to " +
                       Quoted(plan.sPreviousLogPath)
                 : "no, limit " + std::to_string(plan.nEffectiveLimit) + " bytes" +
                       (plan.bWrittenRecently ? " (doubled: written in the last 15 min)" : ""));
    if (plan.bCombinedLogging) {
      out.Item("log.combined", "on: " + Quoted(plan.sCombinedLogPath));
    }
  }
  if (logDirectory.empty() && BCombinedLoggingOn()) {
    out.Item("log.combined", "on, but there is no log to go with it");
  }
  if (BLogDebugEchoOn()) out.Item("log.debug_echo", "on (VR_LOG_DEBUG)");
}

// --- the settings file, after the repair

void AddSettings(CReportBuilder& out, const CDOZezoZavistry& registry,
                 const PathRegistryRepairPlan_t& repair) {
  const std::string configAfterRepair =
      repair.m_bConfigValid ? registry.GetConfigPath() : repair.m_sNewConfigPath;
  const std::string config = CDOZezoZavistry_Public::PathInEffect(
      ERegistryPathKind::Config, configAfterRepair, nullptr, nullptr);
  const std::string path = CSettingsManager::GetSettingsFilePath(
      config, CSettingsManager::GetDefaultSettingsFilename());
  out.Item("settings", Quoted(path) + (Path_Exists(path) ? " there" : " not there"));
}

// --- the server

std::string ProgramOfProcess(uint32_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

void AddServer(CReportBuilder& out, bool bRunQueries) {
  if (!bRunQueries) {
    out.Item("server", "not asked");
    return;
  }
  std::vector<std::string> loadWarnings;
  const RunningServerCheck_t check = CheckRunningServer(&loadWarnings);
  if (!check.m_bServerRuns) {
    out.Item("server", "no heron runs");
    out.Item("server.check", "the start goes on");
    return;
  }
  out.Item("server", "heron runs");
  std::string pids;
  for (size_t i = 0; i < check.m_vecPids.size(); ++i) {
    const uint32_t pid = check.m_vecPids[i];
    const std::string program = ProgramOfProcess(pid);
    std::string value = std::to_string(pid);
    if (program.empty()) {
      value += ", its program cannot be read";
    } else {
      const std::string runtime = RuntimeDirectoryOfProgram(program);
      value += BIsThisInstallation(runtime) ? ", this installation" : ", of " + Quoted(runtime);
    }
    out.Item("server.pid." + std::to_string(i), value);
    pids += (i ? " " : "") + std::to_string(pid);
  }
  // The check compares with the registry's own entry, not VR_OVERRIDE.
  const std::string registryRuntime =
      "the registry's current runtime " + QuotedOrNone(check.m_sRegistryRuntime);
  if (check.m_bStopsTheStart) {
    out.Item("server.check", "the start ends with 255: " + registryRuntime +
                                 " is not this installation (VR_OVERRIDE does not count)");
    out.Failure("a heron runs (pid " + pids + ") while " + registryRuntime +
                " is not this installation: the start ends with 255. End that server "
                "(lark -shutdown of its installation) before starting this one.");
  } else {
    out.Item("server.check", "the start goes on: " + registryRuntime +
                                 " is this installation (VR_OVERRIDE does not count)");
  }
}

// --- the link handler

void AddLinkHandler(CReportBuilder& out, bool bRunQueries) {
  const std::string handler = GetURLHandlerPath();
  std::string why;
  if (!BCanRegisterURLHandler(handler, &why)) {
    out.Item("link.handler", "cannot be registered: " + why);
  }
  if (!bRunQueries) {
    out.Item("link.entry", "not asked");
  } else {
    const URLHandlerQuery_t query = QueryInstalledURLHandler();
    if (!query.m_bAnswered) {
      out.Item("link.entry", "unknown: xdg-mime did not answer");
    } else if (query.m_sDesktopId.empty()) {
      out.Item("link.entry", "not registered");
    } else if (query.m_sFile.empty()) {
      out.Item("link.entry", query.m_sDesktopId + ", not found in the data directories");
    } else {
      out.Item("link.entry", query.m_sDesktopId + " in " + Quoted(query.m_sFile));
      const bool bThisKite = !query.m_sExecLine.empty() &&
                             query.m_sExecLine == DesktopEntry_ExecLine(handler);
      out.Item("link.exec", bThisKite ? "this installation's kite"
                                      : OrNone(query.m_sExecLine) +
                                            " (not this installation's kite; the start "
                                            "registers it again)");
    }
    out.Item("link.query", "xdg-mime, run directly, not through the launcher");
  }
  const std::string launcher = FindProgramOnPath(GetURLHandlerLauncher());
  out.Item("link.launcher", launcher.empty() ? GetURLHandlerLauncher() + " is not on PATH"
                                             : Quoted(launcher));
  if (launcher.empty()) {
    out.Warning(GetURLHandlerLauncher() +
                " is not on PATH: the start cannot register the tolvavr link handler. Put "
                "the platform's launcher on PATH.");
  }
}

// --- crash reporting

void AddCrashReporting(CReportBuilder& out) {
  switch (GetCrashReportingState()) {
    case CrashReportingState_On:
      out.Item("crash_reporting", "on");
      break;
    case CrashReportingState_OffUnderDebugger:
      out.Item("crash_reporting", "off: a debugger is attached");
      break;
    case CrashReportingState_OffByVariable:
      out.Item("crash_reporting", "off: TOLVAVR_DISABLE_CRASH_REPORTING");
      break;
    case CrashReportingState_OffWithoutCrashFunctions:
      out.Item("crash_reporting", "off: the platform client library lacks its crash functions");
      break;
  }
}

// --- what a plain start hands the runtime

void AddStartupInfo(CReportBuilder& out) {
  char program[] = "lark";
  char* argv[] = {program, nullptr};
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  out.Item("startup_info", Json::writeString(builder, BuildStartupInfo(1, argv)));
}

// --- findings of the registry and the version

void AddRegistryFindings(CReportBuilder& out, const PathRegistryRepairPlan_t& repair,
                         const PathRegistrySavePlan_t& save) {
  if (save.m_sFileName.empty()) {
    out.Failure("there is no path registry file name (neither HOME nor XDG_CONFIG_HOME is "
                "set): the start ends with 113. Set HOME, or name a file with "
                "VR_PATHREG_OVERRIDE.");
    return;
  }
  if (repair.BReadFailed()) {
    out.Failure("the registry " + Quoted(save.m_sFileName) + " cannot be read (" +
                repair.m_sReadFailure +
                "): the start ends with 113 and leaves it as it is. Make it a regular file "
                "the user may read, or move it aside so that the start makes a new one.");
    return;
  }
  if (save.BCanSave()) return;
  if (repair.BNeedsRepair()) {
    out.Failure("the registry must be repaired and cannot be saved (" + SaveDescription(save) +
                "): the start ends with 113. Make " + Quoted(save.m_sFileName) +
                " and its directory writable.");
  } else {
    out.Warning("the registry cannot be saved (" + SaveDescription(save) +
                "): the start cannot make this installation the current runtime. Make " +
                Quoted(save.m_sFileName) + " writable.");
  }
}

void AddVersionFinding(CReportBuilder& out) {
  std::string text;
  if (Tandem_ReadInstalledVersionFile(&text) && !text.empty()) return;
  const std::string path = Tandem_GetInstalledVersionFilePath();
  out.Warning("the runtime's version file " + QuotedOrNone(path) +
              " is missing or unreadable: --version says \"build unknown\". Reinstall the "
              "runtime.");
}

}  // namespace

int StatusReport_t::ExitStatus() const {
  int status = 0;
  for (const StatusFinding_t& finding : m_vecFindings) {
    status = std::max(status, finding.m_eKind == EStatusFindingKind::Failure ? 2 : 1);
  }
  return status;
}

StatusReport_t BuildStatusReport(bool bRunQueries) {
  StatusReport_t report;
  CReportBuilder out(&report);

  // The registry as the repair loads it; its lines belong in the report.
  CDOZezoZavistry registry;
  std::vector<std::string> loadWarnings;
  const PathRegistryRepairPlan_t repair = Tandem_PlanPathRegistryRepair(&registry, &loadWarnings);
  CDOZezoZavistry resetRegistry;
  std::vector<std::string> resetWarnings;
  const RuntimeResetPlan_t reset = PlanRuntimeReset(&resetRegistry, &resetWarnings);
  const PathRegistrySavePlan_t save = CDOZezoZavistry_Public::PlanSaveToFile();

  AddIdentity(out);
  AddRegistry(out, registry, repair, loadWarnings);
  AddPathsInEffect(out, registry);
  AddRegistryPlan(out, registry, repair, reset, save);
  AddLog(out);
  AddSettings(out, registry, repair);
  AddServer(out, bRunQueries);
  AddLinkHandler(out, bRunQueries);
  AddCrashReporting(out);
  AddStartupInfo(out);
  AddRegistryFindings(out, repair, save);
  AddVersionFinding(out);
  return report;
}

std::string FormatStatusReport(const StatusReport_t& report) {
  std::string text;
  for (const auto& item : report.m_vecItems) {
    std::string name = item.first + ":";
    if (name.size() < k_nValueColumn) name.resize(k_nValueColumn, ' ');
    else name += ' ';
    text += name + OneLine(item.second) + "\n";
  }
  size_t failures = 0;
  for (const StatusFinding_t& finding : report.m_vecFindings) {
    const bool bFailure = finding.m_eKind == EStatusFindingKind::Failure;
    failures += bFailure ? 1 : 0;
    text += std::string(bFailure ? "failure: " : "warning: ") + OneLine(finding.m_sText) + "\n";
  }
  const size_t count = report.m_vecFindings.size();
  text += "findings: " + std::to_string(count);
  if (count) {
    const size_t warnings = count - failures;
    text += " (" + std::to_string(failures) + (failures == 1 ? " failure, " : " failures, ") +
            std::to_string(warnings) + (warnings == 1 ? " warning)" : " warnings)");
  }
  text += "\n";
  return text;
}

int AnswerStatusRequest(FILE* out) {
  const StatusReport_t report = BuildStatusReport(true);
  const std::string text = FormatStatusReport(report);
  if (fputs(text.c_str(), out) < 0 || fflush(out) != 0) {
    const int error = errno;
    fprintf(stderr, "lark: cannot write to standard output: %s\n", strerror(error));
    return -1;
  }
  return report.ExitStatus();
}
