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
#include "base/file_utils.h"
#include "base/path_registry_public.h"
#include "base/path_utils.h"
#include "base/process.h"
#include "base/strtools_public.h"
#include "base/vrcrash.h"
#include "lark/answer.h"
#include "lark/runtime_selection.h"
#include "lark/start_log.h"
#include "lark/startup_info.h"
#include "runtime_common/path_registry.h"
#include "runtime_common/settings_manager.h"
#include "runtime_common/tandemtools.h"
#include "runtime_common/vrlog.h"
#include "tandem_api/vr_init_error.h"

namespace {

// Where the values start, so that they line up.
constexpr size_t k_nValueColumn = 20;

// What the parent sees when RealMain answers -1.
constexpr int k_nStartFailedStatus = -1 & 0xff;
// What the parent sees when the registry repair fails.
constexpr int k_nRegistryFailedStatus = vr::VRInitError_Init_PathRegistryNotWritable;

const char* const k_rgpchItemNames[] = {
    "version",          "installation",    "user",           "home",
    "crash_reporting",  "registry",        "registry.rule",  "registry.state",
    "registry.warning", "paths.runtime",   "paths.config",   "paths.log",
    "log",              "log.file",        "log.move_aside", "log.combined",
    "log.debug_echo",   "server",          "server.pid.N",   "server.check",
    "startup_info",     "registry.runtime.N", "registry.config.N", "registry.log.N",
    "registry.drivers", "registry.drivers.N", "repair",          "repair.copy",    "repair.runtime",
    "repair.log",       "repair.config",   "registry.save",  "reset",
    "link.registration", "link.handler",   "link.launcher",  "link.tools",
    "link.default",     "link.entry",      "link.exec",
    "link.query",       "settings",        "start",
};
static_assert(std::size(k_rgpchItemNames) == static_cast<size_t>(EStatusItem::Start) + 1,
              "every item needs its name");

// The report's items and findings, added in the order of the start's steps,
// and where the start ends, when a step ends it.
class CReportBuilder {
 public:
  explicit CReportBuilder(StatusReport_t* report) : m_pReport(report) {}

  void Item(EStatusItem item, const std::string& value) {
    m_pReport->m_vecItems.emplace_back(StatusItemName(item), value);
  }
  // Entry `index` of an item that stands once for each entry of a list
  // ("name.N" becomes "name.<index>").
  void Entry(EStatusItem item, size_t index, const std::string& value) {
    std::string name = StatusItemName(item);
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".N") == 0) {
      name.replace(name.size() - 1, 1, std::to_string(index));
    }
    m_pReport->m_vecItems.emplace_back(name, value);
  }
  // One entry a list entry, described by `describe`.
  template <typename Describe>
  void List(EStatusItem item, const std::vector<std::string>& entries, Describe describe) {
    for (size_t i = 0; i < entries.size(); ++i) Entry(item, i, describe(entries[i]));
  }
  void Failure(const std::string& text) { Finding(EStatusFindingKind::Failure, text); }
  void Warning(const std::string& text) { Finding(EStatusFindingKind::Warning, text); }

  // Marks the step where the start ends, with the status its parent sees;
  // only the first step counts.
  void EndsTheStart(int status, const std::string& step) {
    if (!m_sEndStep.empty()) return;
    m_nEndStatus = status;
    m_sEndStep = step;
  }
  // Whether a step before ends the start, so that the current one is not
  // reached.
  bool BEnded() const { return !m_sEndStep.empty(); }
  // What a step that is not reached adds to its first item.
  std::string NotReached() const {
    return BEnded() ? "; not reached: the start ends with " + std::to_string(m_nEndStatus) +
                          " at " + m_sEndStep
                    : std::string();
  }
  std::string EndText() const {
    return BEnded() ? "ends with " + std::to_string(m_nEndStatus) + " at " + m_sEndStep
                    : "goes on to the runtime session";
  }

 private:
  void Finding(EStatusFindingKind kind, const std::string& text) {
    m_pReport->m_vecFindings.push_back(StatusFinding_t{kind, text});
  }

  StatusReport_t* m_pReport;
  int m_nEndStatus = 0;
  std::string m_sEndStep;
};

// The byte as the report escapes it: "\xNN".
std::string HexEscape(unsigned char byte) {
  char escape[5];
  snprintf(escape, sizeof(escape), "\\x%02x", byte);
  return escape;
}

// The text with line ends, other control bytes and bytes that are not
// UTF-8 escaped, quotes and backslashes as they are when `bQuoted` is
// false, escaped too when it is true.
std::string Escaped(const std::string& value, bool bQuoted) {
  std::string text;
  for (size_t i = 0; i < value.size();) {
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    const size_t length = UTF8SequenceLength(value, i);
    if (length == 0) {
      text += HexEscape(byte);
      ++i;
      continue;
    }
    if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      text += HexEscape(byte);
    } else if (bQuoted && (byte == '"' || byte == '\\')) {
      text += '\\';
      text += static_cast<char>(byte);
    } else {
      text.append(value, i, length);
    }
    i += length;
  }
  return text;
}

// A value on one line: line ends and other control bytes as escapes, so that
// no text can make an item of its own, and every line UTF-8.
std::string OneLine(const std::string& value) { return Escaped(value, false); }

std::string Quoted(const std::string& value) { return StatusQuoted(value); }

std::string OrNone(const std::string& value) { return value.empty() ? "none" : value; }

std::string QuotedOrNone(const std::string& path) { return path.empty() ? "none" : Quoted(path); }

std::string ErrorText(int error) { return error ? strerror(error) : "unknown error"; }

// How long the queries may take, as the report says it: "5 s".
std::string QueryLimitText() { return std::to_string(k_nQueryTimeLimitMs / 1000) + " s"; }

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

// What the report needs of the registry, gathered once as the start's steps
// ask it: the repair's plan with the registry it loaded, the reset's plan
// and the save's plan.
struct RegistryFacts_t {
  CDOZezoZavistry m_registry;
  std::vector<std::string> m_vecLoadLines;  // what loading it prints on standard error
  PathRegistryRepairPlan_t m_repair;
  RuntimeResetPlan_t m_reset;
  PathRegistrySavePlan_t m_save;
};

// --- before the start's steps: what main sets up

void AddIdentity(CReportBuilder& out) {
  out.Item(EStatusItem::Version, Tandem_GetVersionLine("lark"));
  out.Item(EStatusItem::Installation, OrNone(GetExecutableRuntimeDirectory()));
  out.Item(EStatusItem::User, UserDescription());
  const char* home = getenv("HOME");
  out.Item(EStatusItem::Home, home ? Quoted(home) : "not set");
}

void AddCrashReporting(CReportBuilder& out) {
  switch (GetCrashReportingState()) {
    case CrashReportingState_On:
      out.Item(EStatusItem::CrashReporting, "on");
      break;
    case CrashReportingState_OffUnderDebugger:
      out.Item(EStatusItem::CrashReporting, "off: a debugger is attached");
      break;
    case CrashReportingState_OffByVariable:
      out.Item(EStatusItem::CrashReporting, "off: TOLVAVR_DISABLE_CRASH_REPORTING");
      break;
    case CrashReportingState_OffWithoutCrashFunctions:
      out.Item(EStatusItem::CrashReporting,
               "off: the platform client library lacks its crash functions");
      break;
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

// --- step 1: the logging set-up, which reads the registry for its paths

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

void AddRegistryFile(CReportBuilder& out, const RegistryFacts_t& facts) {
  ERegistryFileRule rule = ERegistryFileRule::None;
  const std::string fileName = CDOZezoZavistry_Public::GetDOZezoZavistryFilename(&rule);
  out.Item(EStatusItem::Registry, QuotedOrNone(fileName));
  out.Item(EStatusItem::RegistryRule, RuleDescription(rule));
  out.Item(EStatusItem::RegistryState, LoadDescription(facts.m_repair));
  for (const std::string& line : facts.m_vecLoadLines) {
    out.Item(EStatusItem::RegistryWarning, line);
  }
}

void AddPathsInEffect(CReportBuilder& out, const CDOZezoZavistry& registry) {
  const struct {
    EStatusItem m_eItem;
    ERegistryPathKind m_eKind;
    std::string m_sFromFile;
  } rows[] = {
      {EStatusItem::PathsRuntime, ERegistryPathKind::Runtime, registry.GetRuntimePath()},
      {EStatusItem::PathsConfig, ERegistryPathKind::Config, registry.GetConfigPath()},
      {EStatusItem::PathsLog, ERegistryPathKind::Log, registry.GetLogPath()},
  };
  for (const auto& row : rows) {
    bool fromVariable = false;
    const std::string path =
        CDOZezoZavistry_Public::PathInEffect(row.m_eKind, row.m_sFromFile, nullptr, &fromVariable);
    std::string value = QuotedOrNone(path);
    if (fromVariable) {
      value += std::string(" (") + CDOZezoZavistry_Public::PathVariable(row.m_eKind) + ")";
    }
    out.Item(row.m_eItem, value);
  }
}

void AddLog(CReportBuilder& out) {
  std::string runtime, config, logDirectory;
  // The loader's lines stand under registry.warning already.
  std::vector<std::string> stderrLines;
  if (!Tandem_GetLoggingPaths(&runtime, &config, &logDirectory, &stderrLines) ||
      logDirectory.empty()) {
    out.Item(EStatusItem::Log, "none yet: the registry names no log directory");
  } else if (const int error = CheckCreateDirectoryRecursive(logDirectory.c_str())) {
    out.Item(EStatusItem::Log,
             "none: " + Quoted(logDirectory) + " cannot be made (" + ErrorText(error) + ")");
  } else {
    const LogOpeningPlan_t plan = PlanStartLog(logDirectory);
    out.Item(EStatusItem::Log, Quoted(plan.sLogPath));
    if (plan.nLogFileLength < 0) {
      out.Item(EStatusItem::LogFile, "not there yet");
    } else {
      int64_t written = 0;
      std::string value = std::to_string(plan.nLogFileLength) + " bytes";
      if (GetFileWriteTime(plan.sLogPath.c_str(), &written) == 0) {
        value += ", written " + LocalTime(written);
      }
      out.Item(EStatusItem::LogFile, value);
    }
    out.Item(EStatusItem::LogMoveAside,
             plan.bMoveAside
                 ? "yes, above " + std::to_string(plan.nEffectiveLimit) + " bytes: to " +
                       Quoted(plan.sPreviousLogPath)
                 : "no, limit " + std::to_string(plan.nEffectiveLimit) + " bytes" +
                       (plan.bWrittenRecently ? " (doubled: written in the last 15 min)" : ""));
    if (plan.bCombinedLogging) {
      out.Item(EStatusItem::LogCombined, "on: " + Quoted(plan.sCombinedLogPath));
    }
  }
  if (logDirectory.empty() && BCombinedLoggingOn()) {
    out.Item(EStatusItem::LogCombined, "on, but there is no log to go with it");
  }
  if (BLogDebugEchoOn()) out.Item(EStatusItem::LogDebugEcho, "on (VR_LOG_DEBUG)");
}

void AddLoggingSetUp(CReportBuilder& out, const RegistryFacts_t& facts) {
  AddRegistryFile(out, facts);
  AddPathsInEffect(out, facts.m_registry);
  AddLog(out);
}

// --- step 3: the running-server check

std::string ProgramOfProcess(uint32_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

void AddServerCheck(CReportBuilder& out, bool bRunQueries) {
  if (!bRunQueries) {
    out.Item(EStatusItem::Server, "not asked");
    return;
  }
  std::vector<std::string> stderrLines;
  const RunningServerCheck_t check = CheckRunningServer(&stderrLines);
  if (!check.m_bAnswered) {
    const std::string why = check.m_bTimedOut
                                ? "pidof did not answer within " + QueryLimitText()
                                : std::string("pidof cannot be run");
    out.Item(EStatusItem::Server, "unknown: " + why + "; the start goes on");
    out.Item(EStatusItem::ServerCheck,
             check.m_bTimedOut ? "the start goes on as if no heron ran, after a log line"
                               : "the start goes on as if no heron ran");
    out.Warning(why + ": the start cannot tell whether another installation's heron runs, "
                "and goes on as if none ran. " +
                (check.m_bTimedOut ? "Find out what holds pidof up (a process that does not "
                                     "answer, a hung file system under /proc)."
                                   : "Put pidof on PATH."));
    return;
  }
  if (!check.m_bServerRuns) {
    out.Item(EStatusItem::Server, "no heron runs");
    out.Item(EStatusItem::ServerCheck, "the start goes on");
    return;
  }
  out.Item(EStatusItem::Server, "heron runs");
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
    out.Entry(EStatusItem::ServerPid, i, value);
    pids += (i ? " " : "") + std::to_string(pid);
  }
  // The check compares with the registry's own entry, not VR_OVERRIDE.
  const std::string registryRuntime =
      check.m_sRegistryRuntime.empty()
          ? std::string("the registry names no current runtime")
          : "the registry's current runtime " + Quoted(check.m_sRegistryRuntime) +
                " is not this installation";
  const std::string ends = "the start ends with " + std::to_string(k_nStartFailedStatus);
  if (check.m_bStopsTheStart) {
    out.Item(EStatusItem::ServerCheck,
             ends + ": " + registryRuntime + " (VR_OVERRIDE does not count)");
    out.Failure("a heron runs (pid " + pids + ") while " + registryRuntime + ": " + ends +
                ". End that server (lark -shutdown of its installation) before starting "
                "this one.");
    out.EndsTheStart(k_nStartFailedStatus, "the running-server check");
  } else {
    out.Item(EStatusItem::ServerCheck, "the start goes on: the registry's current runtime " +
                                           Quoted(check.m_sRegistryRuntime) +
                                           " is this installation (VR_OVERRIDE does not count)");
  }
}

// --- steps 6 and 7: what a plain start hands the runtime

void AddStartupInfo(CReportBuilder& out) {
  char program[] = "lark";
  char* argv[] = {program, nullptr};
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  out.Item(EStatusItem::StartupInfo, Json::writeString(builder, BuildStartupInfo(1, argv)));
}

// --- step 8: the registry repair and its save

std::string EntryDescription(const std::string& path) {
  return Quoted(path) + (Tandem_BIsPathRegistryEntryValid(path) ? " valid" : " invalid");
}

std::string RuntimeEntryDescription(const std::string& path) {
  return EntryDescription(path) +
         (BIsThisInstallation(path) ? ", this installation" : ", another installation");
}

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

void AddRegistryEntries(CReportBuilder& out, const CDOZezoZavistry& registry) {
  out.List(EStatusItem::RegistryRuntime, registry.GetRuntimePaths(), RuntimeEntryDescription);
  out.List(EStatusItem::RegistryConfig, registry.GetConfigPaths(), EntryDescription);
  out.List(EStatusItem::RegistryLog, registry.GetLogPaths(), EntryDescription);
  if (registry.GetExternalDriverPaths().empty()) {
    out.Item(EStatusItem::RegistryDrivers, "none");
  } else {
    out.List(EStatusItem::RegistryDriver, registry.GetExternalDriverPaths(), Quoted);
  }
}

void AddRegistryRepair(CReportBuilder& out, const RegistryFacts_t& facts) {
  const PathRegistryRepairPlan_t& repair = facts.m_repair;
  const PathRegistrySavePlan_t& save = facts.m_save;
  const std::string ends = "the start ends with " + std::to_string(k_nRegistryFailedStatus);
  const std::string step = "the path registry repair";
  if (repair.m_eLoad == EPathRegistryLoad::Loaded) AddRegistryEntries(out, facts.m_registry);

  if (repair.BReadFailed()) {
    out.Item(EStatusItem::Repair, "none: the registry cannot be read, so " + ends +
                                      " and leaves it as it is" + out.NotReached());
    if (!out.BEnded()) {
      out.Failure("the registry " + Quoted(save.m_sFileName) + " cannot be read (" +
                  repair.m_sReadFailure + "): " + ends +
                  " and leaves it as it is. Make it a regular file the user may read, or "
                  "move it aside so that the start makes a new one.");
    }
    out.EndsTheStart(k_nRegistryFailedStatus, step);
    return;
  }
  const std::string notReached = out.NotReached();
  if (!repair.BNeedsRepair()) {
    out.Item(EStatusItem::Repair, "nothing to repair" + notReached);
  } else if (repair.m_eLoad != EPathRegistryLoad::Loaded) {
    out.Item(EStatusItem::Repair, "rebuild the registry from the defaults" + notReached);
  } else {
    out.Item(EStatusItem::Repair, "replace the invalid current entries" + notReached);
  }
  if (!repair.m_sCorruptCopy.empty()) {
    out.Item(EStatusItem::RepairCopy,
             "keep the registry as it is in " + Quoted(repair.m_sCorruptCopy));
  }
  // The order the repair runs in.
  if (!repair.m_bRuntimeValid && repair.m_sNewRuntimePath.empty()) {
    out.Item(EStatusItem::RepairRuntime,
             QuotedOrNone(facts.m_registry.GetRuntimePath()) +
                 " stays: this installation's directory cannot be found");
  } else if (!repair.m_bRuntimeValid) {
    out.Item(EStatusItem::RepairRuntime,
             ReplacementDescription(facts.m_registry.GetRuntimePath(),
                                    repair.m_sNewRuntimePath));
  }
  if (!repair.m_bLogValid) {
    out.Item(EStatusItem::RepairLog,
             ReplacementDescription(facts.m_registry.GetLogPath(), repair.m_sNewLogPath));
  }
  if (!repair.m_bConfigValid) {
    out.Item(EStatusItem::RepairConfig,
             ReplacementDescription(facts.m_registry.GetConfigPath(), repair.m_sNewConfigPath));
  }
  out.Item(EStatusItem::RegistrySave, SaveDescription(save));

  if (save.m_sFileName.empty()) {
    if (!out.BEnded()) {
      out.Failure("there is no path registry file name (neither HOME nor XDG_CONFIG_HOME is "
                  "set): " + ends + ". Set HOME, or name a file with VR_PATHREG_OVERRIDE.");
    }
    out.EndsTheStart(k_nRegistryFailedStatus, step);
    return;
  }
  if (save.BCanSave() || !repair.BNeedsRepair()) return;
  if (!out.BEnded()) {
    out.Failure("the registry must be repaired and cannot be saved (" + SaveDescription(save) +
                "): " + ends + ". Make " + Quoted(save.m_sFileName) +
                " and its directory writable.");
  }
  out.EndsTheStart(k_nRegistryFailedStatus, step);
}

// --- step 9: the runtime reset

void AddRuntimeReset(CReportBuilder& out, const RegistryFacts_t& facts) {
  const RuntimeResetPlan_t& reset = facts.m_reset;
  const std::string notReached = out.NotReached();
  if (!reset.m_bReset) {
    out.Item(EStatusItem::Reset,
             "none: this installation's directory is unknown or missing" + notReached);
    return;
  }
  out.Item(EStatusItem::Reset,
           Quoted(reset.m_sRuntime) + " becomes the current runtime" + notReached);
  if (out.BEnded() || facts.m_save.BCanSave()) return;
  out.Warning("the registry cannot be saved (" + SaveDescription(facts.m_save) +
              "): the start cannot make this installation the current runtime. Make " +
              Quoted(facts.m_save.m_sFileName) + " writable.");
}

// --- step 10: the link registration

// What the start's registration does, worded so that its first words say
// how many install commands the launcher is given ("yes", "fails at ...",
// "no").
std::string RegistrationDescription(const URLHandlerRegistrationPlan_t& plan) {
  switch (plan.m_eOutcome) {
    case EURLHandlerRegistration::Registers:
      return "yes: xdg-mime install, then xdg-desktop-menu install, through the launcher";
    case EURLHandlerRegistration::NoDirectory:
      return "no: this installation's directory cannot be found";
    case EURLHandlerRegistration::HandlerRefused:
      return "no: the handler path cannot stand in a desktop entry";
    case EURLHandlerRegistration::LauncherMissing:
      return "fails at the launcher with status 127: the shell does not find it";
    case EURLHandlerRegistration::MimeToolMissing:
      return "fails at xdg-mime install with status 127: the launcher does not find xdg-mime";
    case EURLHandlerRegistration::MenuToolMissing:
      return "fails at xdg-desktop-menu install with status 127, after xdg-mime install: the "
             "launcher does not find xdg-desktop-menu";
    case EURLHandlerRegistration::Unknown:
      break;
  }
  return "unknown: /bin/sh did not say " +
         (plan.m_bLookupTimedOut ? "within " + QueryLimitText() + " " : std::string()) +
         "where the launcher and the xdg tools are; the start runs them all the same";
}

// Where the shell finds a command, as `command -v` said it: a path, one
// relative to the working directory (an empty or relative PATH element), or
// nowhere.
std::string FoundDescription(const std::string& name, const std::string& found) {
  if (found.empty()) {
    return name + " is not on PATH" +
           (getenv("PATH") ? std::string() : " (PATH is not set: the shell's default path)");
  }
  if (found[0] == '/') return Quoted(found);
  std::string current;
  char* text = getcwd(nullptr, 0);
  if (text) current = text;
  free(text);
  return Quoted(found) + ", in the working directory " + QuotedOrNone(current);
}

void AddLinkRegistration(CReportBuilder& out, bool bRunQueries) {
  const std::string notReached = out.NotReached();
  if (!bRunQueries) {
    out.Item(EStatusItem::LinkRegistration, "not asked" + notReached);
    return;
  }
  const URLHandlerRegistrationPlan_t plan = PlanURLHandlerRegistration();
  const bool bWarn = !out.BEnded();
  const std::string noHandler = ": the start registers no tolvavr link handler. ";
  out.Item(EStatusItem::LinkRegistration, RegistrationDescription(plan) + notReached);
  if (plan.m_eOutcome == EURLHandlerRegistration::NoDirectory) {
    out.Item(EStatusItem::LinkHandler, "none: this installation's directory cannot be found");
    if (bWarn) {
      out.Warning("this installation's directory cannot be found (/proc/self/exe cannot be "
                  "read)" + noHandler + "Start lark where /proc is mounted.");
    }
  } else if (plan.m_eOutcome == EURLHandlerRegistration::HandlerRefused) {
    out.Item(EStatusItem::LinkHandler,
             Quoted(plan.m_sHandler) + " cannot be registered: " + plan.m_sRefusal);
    if (bWarn) {
      out.Warning("the handler path " + Quoted(plan.m_sHandler) +
                  " cannot stand in a desktop entry (" + plan.m_sRefusal + ")" + noHandler +
                  "Install the runtime in a directory whose path is UTF-8 without control "
                  "characters.");
    }
  }

  if (plan.m_bLookedUp) {
    out.Item(EStatusItem::LinkLauncher,
             FoundDescription(GetURLHandlerLauncher(), plan.m_sLauncher));
    out.Item(EStatusItem::LinkTools, FoundDescription("xdg-mime", plan.m_sMimeTool) + "; " +
                                         FoundDescription("xdg-desktop-menu", plan.m_sMenuTool));
    if (bWarn && plan.m_sLauncher.empty()) {
      out.Warning(GetURLHandlerLauncher() +
                  " is not on PATH: the start cannot register the tolvavr link handler. Put "
                  "the platform's launcher on PATH.");
    }
    const std::pair<const char*, const std::string*> tools[] = {
        {"xdg-mime", &plan.m_sMimeTool}, {"xdg-desktop-menu", &plan.m_sMenuTool}};
    for (const auto& [tool, found] : tools) {
      if (bWarn && found->empty()) {
        out.Warning(std::string(tool) +
                    " is not on PATH: the launcher cannot run it, so the start cannot register "
                    "the tolvavr link handler. Install the xdg tools (xdg-utils), or put them "
                    "on PATH.");
      }
    }
  } else if (plan.m_eOutcome == EURLHandlerRegistration::Unknown) {
    out.Item(EStatusItem::LinkLauncher,
             "unknown: /bin/sh did not answer" +
                 (plan.m_bLookupTimedOut ? " within " + QueryLimitText() : std::string()));
  }

  if (!plan.m_chosen.m_sDesktopId.empty()) {
    out.Item(EStatusItem::LinkDefault,
             Quoted(plan.m_chosen.m_sDesktopId) + " in " + Quoted(plan.m_chosen.m_sFile) +
                 (plan.BAnotherEntryChosen() ? ", another entry: links keep opening it"
                                             : ", the registration's own entry"));
    if (bWarn && plan.BAnotherEntryChosen()) {
      out.Warning(Quoted(plan.m_chosen.m_sFile) + " chooses " + Quoted(plan.m_chosen.m_sDesktopId) +
                  " for tolvavr links, and the registration does not change that choice: links "
                  "keep opening that entry. Remove its x-scheme-handler/tolvavr line, or run "
                  "xdg-mime default " + GetURLHandlerDesktopId() + " x-scheme-handler/tolvavr.");
    }
  }

  const URLHandlerQuery_t query = QueryInstalledURLHandler();
  if (query.m_bTimedOut) {
    out.Item(EStatusItem::LinkEntry, "unknown: xdg-mime did not answer within " + QueryLimitText());
  } else if (!query.m_bAnswered) {
    out.Item(EStatusItem::LinkEntry, "unknown: xdg-mime did not answer");
  } else if (query.m_sDesktopId.empty()) {
    out.Item(EStatusItem::LinkEntry, "not registered");
  } else if (query.m_sFile.empty()) {
    out.Item(EStatusItem::LinkEntry,
             OneLine(query.m_sDesktopId) + ", not found in the data directories");
  } else {
    out.Item(EStatusItem::LinkEntry, OneLine(query.m_sDesktopId) + " in " + Quoted(query.m_sFile));
    const bool bThisKite = !query.m_sExecLine.empty() &&
                           query.m_sExecLine == DesktopEntry_ExecLine(plan.m_sHandler);
    std::string after = "the start cannot register it again";
    if (plan.BAnotherEntryChosen() && query.m_sDesktopId == plan.m_chosen.m_sDesktopId) {
      after = "mimeapps.list chooses it, and the start leaves that choice";
    } else if (out.BEnded()) {
      after = "the start does not get to register it again";
    } else if (plan.m_eOutcome == EURLHandlerRegistration::Registers) {
      after = "the start registers it again";
    }
    out.Item(EStatusItem::LinkExec, bThisKite ? "this installation's kite"
                                              : OrNone(query.m_sExecLine) +
                                                    " (not this installation's kite; " + after +
                                                    ")");
  }
  out.Item(EStatusItem::LinkQuery, "xdg-mime, run directly, not through the launcher");
}

// --- step 14: the settings dump

void AddSettingsDump(CReportBuilder& out, const RegistryFacts_t& facts) {
  const PathRegistryRepairPlan_t& repair = facts.m_repair;
  const std::string configAfterRepair =
      repair.m_bConfigValid ? facts.m_registry.GetConfigPath() : repair.m_sNewConfigPath;
  const std::string config = CDOZezoZavistry_Public::PathInEffect(
      ERegistryPathKind::Config, configAfterRepair, nullptr, nullptr);
  const std::string path = CSettingsManager::GetSettingsFilePath(
      config, CSettingsManager::GetDefaultSettingsFilename());
  out.Item(EStatusItem::Settings,
           Quoted(path) + (Path_Exists(path) ? " there" : " not there") + out.NotReached());
}

}  // namespace

const char* StatusItemName(EStatusItem item) {
  const size_t index = static_cast<size_t>(item);
  return index < std::size(k_rgpchItemNames) ? k_rgpchItemNames[index] : "";
}

std::vector<EStatusItem> AllStatusItems() {
  std::vector<EStatusItem> items;
  for (size_t i = 0; i < std::size(k_rgpchItemNames); ++i) {
    items.push_back(static_cast<EStatusItem>(i));
  }
  return items;
}

std::string StatusQuoted(const std::string& value) { return "\"" + Escaped(value, true) + "\""; }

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

  // The registry as the repair loads it, with what loading it would print;
  // the reset's and the save's plans as the start makes them.
  RegistryFacts_t facts;
  facts.m_repair = Tandem_PlanPathRegistryRepair(&facts.m_registry, &facts.m_vecLoadLines);
  CDOZezoZavistry resetRegistry;
  std::vector<std::string> resetLines;
  facts.m_reset = PlanRuntimeReset(&resetRegistry, &resetLines);
  facts.m_save = CDOZezoZavistry_Public::PlanSaveToFile();

  // In the order of main and RealMain.
  AddIdentity(out);
  AddCrashReporting(out);
  AddVersionFinding(out);
  AddLoggingSetUp(out, facts);
  AddServerCheck(out, bRunQueries);
  AddStartupInfo(out);
  AddRegistryRepair(out, facts);
  AddRuntimeReset(out, facts);
  AddLinkRegistration(out, bRunQueries);
  AddSettingsDump(out, facts);
  out.Item(EStatusItem::Start, out.EndText());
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
  const int written = WriteAnswer(FormatStatusReport(report), out);
  return written == 0 ? report.ExitStatus() : written;
}
