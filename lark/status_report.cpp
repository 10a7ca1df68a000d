/*
 * Predicts, without starting anything, what a start of lark would do, and produces it as a named
 * list of items plus warnings and failures. `BuildStatusReport` first makes the start's plans
 * once: the logging set-up, the registry repair with the registry it loads, the runtime reset and
 * the save. The `Add*` functions then run in the start's own order and append items and findings
 * through `CReportBuilder`. The builder records the first step at which the start would end. Later
 * steps append a "not reached" note and mostly skip their findings. `FormatStatusReport` prints
 * one escaped line per item with values aligned in a column, then the findings and their count.
 * `ExitStatus` turns the findings into 0, 1 or 2.
 */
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

// Indexed by the numeric value of `EStatusItem`, so the order must match the enumeration's. The
// static_assert checks only the count, not the order.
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
// Assumes `Start` is the last value, so the array has one name per value from 0 to `Start`.
static_assert(std::size(k_rgpchItemNames) == static_cast<size_t>(EStatusItem::Start) + 1,
              "every item needs its name");

// The report's items and findings, added in the order of the start's steps,
// and where the start ends, when a step ends it.
class CReportBuilder {
 public:
  // The report is not owned and must outlive the builder. Items and findings are only ever
  // appended.
  explicit CReportBuilder(StatusReport_t* report) : m_pReport(report) {}

  void Item(EStatusItem item, const std::string& value) {
    m_pReport->m_vecItems.emplace_back(StatusItemName(item), value);
  }
  // Entry `index` of an item that stands once for each entry of a list
  // ("name.N" becomes "name.<index>").
  void Entry(EStatusItem item, size_t index, const std::string& value) {
    // For example, `ServerPid` at index 2 turns "server.pid.N" into "server.pid.2". A name without
    // the ".N" ending is used unchanged.
    std::string name = StatusItemName(item);
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".N") == 0) {
      name.replace(name.size() - 1, 1, std::to_string(index));
    }
    m_pReport->m_vecItems.emplace_back(name, value);
  }
  // One entry a list entry, described by `describe`.
  template <typename Describe>
  void List(EStatusItem item, const std::vector<std::string>& entries, Describe describe) {
    // Indices count from 0. An empty list adds no item at all.
    for (size_t i = 0; i < entries.size(); ++i) Entry(item, i, describe(entries[i]));
  }
  void Failure(const std::string& text) { Finding(EStatusFindingKind::Failure, text); }
  void Warning(const std::string& text) { Finding(EStatusFindingKind::Warning, text); }

  // Marks the step where the start ends, with the status its parent sees;
  // only the first step counts.
  void EndsTheStart(int status, const std::string& step) {
    // Because the steps run in the start's order, keeping the first call records where the real
    // start would stop. Later calls are ignored.
    if (!m_sEndStep.empty()) return;
    m_nEndStatus = status;
    m_sEndStep = step;
  }
  // Whether a step before ends the start, so that the current one is not
  // reached.
  bool BEnded() const { return !m_sEndStep.empty(); }
  // What a step that is not reached adds to its first item.
  std::string NotReached() const {
    // For example, after the server check ends the start this gives "; not reached: the start ends
    // with 255 at the running-server check", since -1 & 0xff is 255.
    return BEnded() ? "; not reached: the start ends with " + std::to_string(m_nEndStatus) +
                          " at " + m_sEndStep
                    : std::string();
  }
  // The value of the final "start" item. It reports the first end recorded, or that no step ends
  // the start.
  std::string EndText() const {
    return BEnded() ? "ends with " + std::to_string(m_nEndStatus) + " at " + m_sEndStep
                    : "goes on to the runtime session";
  }

 private:
  void Finding(EStatusFindingKind kind, const std::string& text) {
    m_pReport->m_vecFindings.push_back(StatusFinding_t{kind, text});
  }

  StatusReport_t* m_pReport;
  // This value is meaningful only while `m_sEndStep` is non-empty, which is how `BEnded` tells an
  // ended start.
  int m_nEndStatus = 0;
  std::string m_sEndStep;
};

// The byte as the report escapes it: "\xNN".
std::string HexEscape(unsigned char byte) {
  // Five bytes hold the backslash, the "x", two hex digits and the terminator. An unsigned char
  // never needs more than two digits.
  char escape[5];
  snprintf(escape, sizeof(escape), "\\x%02x", byte);
  return escape;
}

// The text with line ends, other control bytes and bytes that are not
// UTF-8 escaped, quotes and backslashes as they are when `bQuoted` is
// false, escaped too when it is true.
std::string Escaped(const std::string& value, bool bQuoted) {
  std::string text;
  // The scan advances by whole sequences, so a multi-byte character is copied intact rather than
  // byte by byte.
  for (size_t i = 0; i < value.size();) {
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    const size_t length = UTF8SequenceLength(value, i);
    // A sequence length of 0 escapes just this byte, and the scan starts again at the next byte.
    // For example, a lone 0xff becomes "\xff".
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

// An empty path prints as bare none, never as an empty pair of quotes.
std::string QuotedOrNone(const std::string& path) { return path.empty() ? "none" : Quoted(path); }

// An error code of 0 names no error, so the text says "unknown error" instead of asking strerror.
std::string ErrorText(int error) { return error ? strerror(error) : "unknown error"; }

// How long the queries may take, as the report says it: "5 s".
std::string QueryLimitText() { return std::to_string(k_nQueryTimeLimitMs / 1000) + " s"; }

// The effective user, by name where the password database has one.
std::string UserDescription() {
  // This is the effective user, the one whose rights the start's file operations would use.
  const uid_t uid = geteuid();
  std::string name;
  struct passwd entry;
  struct passwd* found = nullptr;
  // The buffer size is fixed. If the entry does not fit, or no entry exists, the name stays empty
  // and the result reads like "(no name) (uid 1000)".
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
  // If the time cannot be converted or formatted, the raw seconds are reported so the item is
  // never empty.
  if (!localtime_r(&when, &local) ||
      strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

// What the report needs of the start's plans, made once as the start's
// steps make them: the logging set-up's, the repair's with the registry it
// loaded, the reset's and the save's.
struct StartPlans_t {
  StartLogPlan_t m_startLog;
  // Filled by the repair plan with the registry as the repair loads it. The entry listings and the
  // repair's "from" paths are read from it.
  CDOZezoZavistry m_registry;
  std::vector<std::string> m_vecStderrLines;  // what loading it prints on standard error
  // The repair's verdict on the loaded registry: whether it loaded, which current entries are
  // valid, and the new entries it would write.
  PathRegistryRepairPlan_t m_repair;
  RuntimeResetPlan_t m_reset;
  // How a save of the registry would go. Several steps consult it: the repair, the reset's warning
  // and the save advice.
  SaveToFilePlan_t m_save;
};

// --- before the start's steps: what main sets up

void AddIdentity(CReportBuilder& out) {
  // Identity items come first, as in the rest of the report, before any step of the start.
  out.Item(EStatusItem::Version, Tandem_GetVersionLine("lark"));
  out.Item(EStatusItem::Installation, OrNone(GetExecutableRuntimeDirectory()));
  out.Item(EStatusItem::User, UserDescription());
  const char* home = getenv("HOME");
  // An unset HOME reads "not set", while a HOME set to empty prints as a pair of quotes, so the
  // two cases stay distinguishable.
  out.Item(EStatusItem::Home, home ? Quoted(home) : "not set");
}

void AddCrashReporting(CReportBuilder& out) {
  // The switch has no default. A state outside these four cases adds no crash_reporting item.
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
  // Only a version file that is both readable and non-empty passes. Either an unreadable file or
  // an empty one leads to the warning.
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
      // This rule was chosen although the variable exists, so the text says it is empty. If getenv
      // gives nothing, the variable is unset.
      return getenv("XDG_CONFIG_HOME") ? "in $HOME/.config/tandem (XDG_CONFIG_HOME is empty)"
                                       : "in $HOME/.config/tandem (XDG_CONFIG_HOME is not set)";
    case ERegistryFileRule::None:
      break;
  }
  // Reached by `None`, and by any value outside the cases above.
  return "none: neither HOME nor XDG_CONFIG_HOME is set";
}

std::string LoadDescription(const PathRegistryRepairPlan_t& repair) {
  // An absent registry falls through to the second switch, which says why nothing was loaded.
  switch (repair.m_eLoad) {
    case EPathRegistryLoad::Loaded:
      return "loads";
    case EPathRegistryLoad::Unparsable:
      return "does not load: " + repair.m_sLoadError;
    case EPathRegistryLoad::Unreadable:
      return "cannot be read: " + repair.m_load.m_sReadFailure;
    case EPathRegistryLoad::Absent:
      break;
  }
  switch (repair.m_load.m_eAbsence) {
    case ERegistryAbsence::NoFileName:
      return "no file name";
    case ERegistryAbsence::Nothing:
      return "no registry yet";
    case ERegistryAbsence::DanglingLink:
      return "no registry yet: a symbolic link to " + Quoted(repair.m_load.m_sLinkTarget) +
             " stands at the name, and nothing is there";
    case ERegistryAbsence::EmptyFile:
      break;
  }
  // Reached by an empty file, and by any absence value not handled above.
  return "empty, which counts as none";
}

void AddRegistryFile(CReportBuilder& out, const StartPlans_t& plans) {
  ERegistryFileRule rule = ERegistryFileRule::None;
  // The file name and its rule are worked out here again. The load state, however, comes from the
  // repair plan, so both describe the same file.
  const std::string fileName = CDOZezoZavistry_Public::GetDOZezoZavistryFilename(&rule);
  out.Item(EStatusItem::Registry, QuotedOrNone(fileName));
  out.Item(EStatusItem::RegistryRule, RuleDescription(rule));
  out.Item(EStatusItem::RegistryState, LoadDescription(plans.m_repair));
  // Each line that loading would print on standard error becomes its own registry.warning item.
  for (const std::string& line : plans.m_vecStderrLines) {
    out.Item(EStatusItem::RegistryWarning, line);
  }
}

void AddPathsInEffect(CReportBuilder& out, const CDOZezoZavistry& registry) {
  // One row per path kind pairs the registry's current entry with the kind, so each path is
  // resolved the same way.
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
    // When a variable supplies the path instead of the file, its name follows the path in
    // parentheses.
    if (fromVariable) {
      value += std::string(" (") + CDOZezoZavistry_Public::PathVariable(row.m_eKind) + ")";
    }
    out.Item(row.m_eItem, value);
  }
}

// The variable that gives the path of `kind`, when one does.
bool BFromVariable(ERegistryPathKind kind) {
  bool fromVariable = false;
  // The file path passed is empty, so the flag can be set only by a variable, never by the
  // registry file.
  CDOZezoZavistry_Public::PathInEffect(kind, std::string(), nullptr, &fromVariable);
  return fromVariable;
}

// Why the logging set-up finds no paths: no registry loads, and the
// variables stand in for it only all together.
std::string NoLoggingPathsReason() {
  // If no variable names the log directory, the reason is simply that no registry names it.
  if (!BFromVariable(ERegistryPathKind::Log)) return "no registry loads to name the log directory";
  std::string unset;
  for (const ERegistryPathKind kind : {ERegistryPathKind::Runtime, ERegistryPathKind::Config}) {
    if (BFromVariable(kind)) continue;
    unset += std::string(unset.empty() ? "" : " and ") +
             CDOZezoZavistry_Public::PathVariable(kind);
  }
  // One missing variable ends with "is not)". Two are joined by " and " and end with "are not)".
  return "no registry loads, and VR_LOG_PATH counts without one only when VR_OVERRIDE and "
         "VR_CONFIG_PATH are set as well (" + unset + (unset.find(" and ") == std::string::npos
                                                            ? " is not)"
                                                            : " are not)");
}

// What lets the start write its log in `directory` again, after `error`.
std::string LogDirectoryAdvice(int error, const std::string& directory, bool bToBeMade) {
  // When a variable chose the directory, the advice is about that variable, whatever the error
  // was.
  if (BFromVariable(ERegistryPathKind::Log)) {
    return "Point VR_LOG_PATH at a directory the user may write, or unset it.";
  }
  switch (error) {
    case EEXIST:
      return "Move what stands at " + Quoted(directory) + " aside.";
    case ENOTDIR:
      return "Make every name above " + Quoted(directory) + " a directory.";
    case EACCES:
    case EPERM:
      // A directory still to be made needs write access to its parent. An existing directory needs
      // write access to itself.
      return bToBeMade ? "Let the user write the directory above " + Quoted(directory) + "."
                   : "Let the user write " + Quoted(directory) + ".";
    case EROFS:
      return Quoted(directory) +
             " is on a read-only file system: name another log directory with VR_LOG_PATH.";
    default:
      break;
  }
  return "Name a log directory the user may write with VR_LOG_PATH.";
}

std::string OpeningError(const LogFileOpening_t& opening) {
  return " (" + ErrorText(opening.m_nError) + ")";
}

// The file lark.txt is, when it stands there.
std::string LogFileDescription(const LogOpeningPlan_t& plan) {
  // A negative length means no regular file stands at the log path. `Path_Exists` then tells
  // something else from nothing at all.
  if (plan.m_nLogFileLength < 0) {
    return Path_Exists(plan.m_sLogPath) ? "not a regular file" : "not there yet";
  }
  int64_t written = 0;
  std::string value = std::to_string(plan.m_nLogFileLength) + " bytes";
  // The write time is added only when it can be read, that is, when the call returns 0.
  if (GetFileWriteTime(plan.m_sLogPath.c_str(), &written) == 0) {
    value += ", written " + LocalTime(written);
  }
  return value;
}

void AddMoveAside(CReportBuilder& out, const LogOpeningPlan_t& plan) {
  const std::string limit = std::to_string(plan.m_nEffectiveLimit) + " bytes";
  // Three outcomes are possible: no move under the limit, a move that succeeds, or a move that
  // fails. Only the last adds a warning.
  if (!plan.m_bMoveAside) {
    out.Item(EStatusItem::LogMoveAside,
             "no, limit " + limit +
                 (plan.m_bWrittenRecently ? " (doubled: written in the last 15 min)" : ""));
    return;
  }
  if (plan.m_nMoveAsideError == 0) {
    out.Item(EStatusItem::LogMoveAside,
             "yes, above " + limit + ": to " + Quoted(plan.m_sPreviousLogPath));
    return;
  }
  const std::string cannot = "it cannot be moved to " + Quoted(plan.m_sPreviousLogPath) + " (" +
                             ErrorText(plan.m_nMoveAsideError) + ")";
  out.Item(EStatusItem::LogMoveAside,
           "no: above " + limit + ", but " + cannot + ": the start keeps both files and goes "
           "on at the end of the old log");
  out.Warning("the log " + Quoted(plan.m_sLogPath) + " is due to be moved aside, but " + cannot +
              ": it grows on. " +
              (plan.m_nMoveAsideError == EISDIR
                   ? "Move the directory " + Quoted(plan.m_sPreviousLogPath) + " aside."
                   : LogDirectoryAdvice(plan.m_nMoveAsideError, plan.m_sLogDirectory, false)));
}

// The file the start writes its log to, with the fallback when its own
// name may not open; a warning when it writes none.
void AddLogFile(CReportBuilder& out, const LogOpeningPlan_t& plan) {
  // The log's own name is tried first, and the fallback pattern only when that name does not open.
  const LogFileOpening_t& own = plan.m_logOpening;
  const LogFileOpening_t& fallback = plan.m_fallbackOpening;
  if (own.m_eOpening == ELogFileOpening::Opens) {
    out.Item(EStatusItem::Log, Quoted(plan.m_sLogPath));
    return;
  }
  // A FIFO opens only while some process reads it, so it is described apart from a plain failure.
  const bool bFifo = own.m_eOpening == ELogFileOpening::NeedsReader;
  const std::string why =
      Quoted(plan.m_sLogPath) + (bFifo ? " is a FIFO, written only when something reads it as "
                                       "the start opens it"
                                     : " cannot be opened" + OpeningError(own));
  if (fallback.m_eOpening == ELogFileOpening::Opens) {
    out.Item(EStatusItem::Log, Quoted(plan.m_sFallbackLogPattern) + ", the fallback: " + why);
    return;
  }
  const std::string neither =
      why + ", and the fallback " + Quoted(plan.m_sFallbackLogPattern) + " cannot be opened" +
      OpeningError(fallback);
  // Neither file opens, so the item and the warning share one explanation. The advice follows the
  // fallback's error, since that was the last attempt.
  out.Item(EStatusItem::Log, std::string(bFifo ? "none unless something reads the FIFO: "
                                               : "none: ") + neither);
  out.Warning("no log will be written: " + neither + ". " +
              LogDirectoryAdvice(fallback.m_nError, plan.m_sLogDirectory, false));
}

void AddLog(CReportBuilder& out, const StartLogPlan_t& setUp) {
  const LogOpeningPlan_t& plan = setUp.m_open;
  // The checks go in order: no paths at all, then no log directory named, then a directory that
  // cannot be made. Only when all three pass are the file, its size and the move-aside described.
  if (!setUp.m_bPathsFound) {
    out.Item(EStatusItem::Log, "none yet: " + NoLoggingPathsReason());
  } else if (setUp.m_sLogDirectory.empty()) {
    out.Item(EStatusItem::Log, "none yet: the registry names no log directory");
  } else if (plan.m_nDirectoryError != 0) {
    const std::string cannot = Quoted(plan.m_sLogDirectory) + " cannot be made (" +
                               ErrorText(plan.m_nDirectoryError) + ")";
    out.Item(EStatusItem::Log, "none: " + cannot);
    out.Warning("no log will be written: the log directory " + cannot + ". " +
                LogDirectoryAdvice(plan.m_nDirectoryError, plan.m_sLogDirectory, true));
  } else {
    AddLogFile(out, plan);
    out.Item(EStatusItem::LogFile, LogFileDescription(plan));
    AddMoveAside(out, plan);
  }
  // A combined log is described only when the set-up opens a log of its own. If it is switched on
  // without one, that is said instead.
  if (plan.m_bCombinedLogging && setUp.BOpensLog()) {
    const LogFileOpening_t& combined = plan.m_combinedOpening;
    std::string value = "on: " + Quoted(plan.m_sCombinedLogPath);
    if (combined.m_eOpening == ELogFileOpening::NeedsReader) {
      value += ", a FIFO: written only when something reads it";
    } else if (combined.m_eOpening == ELogFileOpening::Fails) {
      value += ", cannot be opened" + OpeningError(combined);
    }
    out.Item(EStatusItem::LogCombined, value);
  } else if (BCombinedLoggingOn()) {
    out.Item(EStatusItem::LogCombined, "on, but there is no log to go with it");
  }
  if (BLogDebugEchoOn()) out.Item(EStatusItem::LogDebugEcho, "on (VR_LOG_DEBUG)");
}

void AddLoggingSetUp(CReportBuilder& out, const StartPlans_t& plans) {
  // The order matches the set-up: the registry file first, then the paths it gives, then the log
  // built on those paths.
  AddRegistryFile(out, plans);
  AddPathsInEffect(out, plans.m_registry);
  AddLog(out, plans.m_startLog);
}

// --- step 3: the running-server check

std::string ProgramOfProcess(uint32_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not add a terminator, so the string is built from the returned length. A failure
  // or an empty result gives an empty string, which the caller reports as "cannot be read".
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

void AddServerCheck(CReportBuilder& out, bool bRunQueries) {
  // Without queries, pidof is not run and nothing more is said about this step.
  if (!bRunQueries) {
    out.Item(EStatusItem::Server, "not asked");
    return;
  }
  std::vector<std::string> stderrLines;
  const RunningServerCheckPlan_t check = PlanRunningServerCheck(&stderrLines);
  // If pidof fails to answer, the start cannot tell whether a server runs and goes on regardless.
  // The report gives a warning only, never a failure.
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
  // Each pid gets its own server.pid.<i> item with the installation its program belongs to. `pids`
  // collects them space-separated for the failure text.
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
  // No earlier step calls `EndsTheStart`, so this failure needs no `BEnded` check. It is also the
  // step recorded as the end.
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
  // Only the program name is passed, so the record is the one a plain start without options
  // builds. The arrays are writable because the builder takes char**.
  char program[] = "lark";
  char* argv[] = {program, nullptr};
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer produce the JSON on a single line, which suits a
  // one-line item.
  builder["indentation"] = "";
  out.Item(EStatusItem::StartupInfo, Json::writeString(builder, BuildStartupInfo(1, argv)));
}

// --- step 8: the registry repair and its save

// `directoryMadeBefore`: what the logging set-up makes before the repair
// looks at the entries.
std::string EntryDescription(const std::string& path, const std::string& directoryMadeBefore) {
  // An entry that is not valid as it stands gets a second check. That check counts the directory
  // the logging set-up makes earlier, so such an entry is not called invalid.
  if (Tandem_BIsPathRegistryEntryValid(path)) return Quoted(path) + " valid";
  if (Tandem_BIsPathRegistryEntryValid(path, directoryMadeBefore)) {
    return Quoted(path) + " valid once the logging set-up has made it";
  }
  return Quoted(path) + " invalid";
}

std::string RuntimeEntryDescription(const std::string& path) {
  // No directory is made before the repair looks at runtime entries, so only plain validity counts
  // here. Each entry is also marked with whose installation it is.
  return EntryDescription(path, std::string()) +
         (BIsThisInstallation(path) ? ", this installation" : ", another installation");
}

// What stands at `path`, which is no directory, for advice on it.
std::string WhatStandsThere(const std::string& path) {
  struct stat st;
  // lstat examines a symbolic link itself rather than what it leads to. Anything that fails to be
  // stat'ed counts as "nothing".
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode) ? "a file" : "no directory";
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target));
  const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  // Path_Exists follows the link. A target that exists is called no directory, and a missing
  // target is called one that leads nowhere.
  return "a symbolic link to " + Quoted(to) +
         (Path_Exists(path) ? ", which is no directory" : ", which leads nowhere");
}

// What to do about a save the plan refuses, for the error it meets.
std::string SaveAdvice(const SaveToFilePlan_t& save) {
  const int directoryError = save.m_nDirectoryError;
  // These two errors mean something that is not a directory stands where one must be made. The
  // advice names that thing.
  if (directoryError == EEXIST || directoryError == ENOTDIR) {
    return "Remove " + Quoted(save.m_sInTheWay) + " (" + WhatStandsThere(save.m_sInTheWay) +
           ") or put a directory there.";
  }
  if (directoryError == EACCES || directoryError == EPERM) {
    return "Make the deepest existing directory above " + Quoted(save.m_sDirectoryToCreate) +
           " writable for the user, or make that directory.";
  }
  // With no directory error, the error from opening the file decides. `target` is where a link
  // leads, or the file name itself when there is no link.
  const int error = directoryError != 0 ? directoryError : save.m_file.m_nError;
  const std::string& target =
      save.m_file.m_sTarget.empty() ? save.m_sFileName : save.m_file.m_sTarget;
  switch (error) {
    case EROFS:
      return "It lies on a read-only file system: name a registry elsewhere with "
             "VR_PATHREG_OVERRIDE.";
    case ENAMETOOLONG:
      return "Its name is too long: name a registry with a shorter path with "
             "VR_PATHREG_OVERRIDE.";
    case EISDIR:
    case EINVAL:
      return "Move " + Quoted(target) + " aside: only a regular file can be the registry.";
    case ELOOP:
      return "Remove the symbolic links that lead round in a circle at " +
             Quoted(save.m_sFileName) + ".";
    case ENOENT:
    // For example, a registry link into a missing directory gets advice to make that directory or
    // to remove the link.
    case ENOTDIR:
      return "Make the directory " + Quoted(Path_StripFilename(target)) +
             (target == save.m_sFileName
                  ? std::string(".")
                  : ", or remove the link " + Quoted(save.m_sFileName) + " that leads into it.");
    // Permission errors fall through to the closing advice, which covers both the file and its
    // directory.
    case EACCES:
    case EPERM:
      break;
    default:
      return "Make " + Quoted(target) + " a regular file the user may write.";
  }
  return "Make " + Quoted(target) + " and its directory writable for the user.";
}

std::string SaveDescription(const SaveToFilePlan_t& save) {
  // The checks go in order: no name first, then a directory that cannot be made, then the file's
  // save mode.
  if (save.m_sFileName.empty()) return "no: there is no file name";
  if (save.m_nDirectoryError != 0) {
    return "no: " + Quoted(save.m_sDirectoryToCreate) + " cannot be made (" +
           ErrorText(save.m_nDirectoryError) + ")";
  }
  std::string value;
  switch (save.m_file.m_eMode) {
    case EFileSaveMode::Refused:
      return "no: " + ErrorText(save.m_file.m_nError) +
             (save.m_file.m_sTarget.empty() || save.m_file.m_sTarget == save.m_sFileName
                  ? std::string()
                  : " (the link leads to " + Quoted(save.m_file.m_sTarget) + ")");
    case EFileSaveMode::Atomic:
      value = "yes, replaced whole";
      break;
    case EFileSaveMode::InPlace:
      value = "yes, rewritten in place";
      // An in-place rewrite gives the reason it was chosen over a replacement, when the plan
      // records one.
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
  // The suffixes are added in step order: the directory is made first, then the file is written
  // through a link if there is one.
  if (!save.m_sDirectoryToCreate.empty()) value += ", after making its directory";
  if (!save.m_file.m_sTarget.empty() && save.m_file.m_sTarget != save.m_sFileName) {
    value += ", into " + Quoted(save.m_file.m_sTarget) + ", where the link leads";
  }
  return value;
}

std::string ReplacementDescription(const std::string& from, const std::string& to) {
  // For example, an old entry "/a" with no new one reads "\"/a\" -> none".
  return QuotedOrNone(from) + " -> " + QuotedOrNone(to);
}

void AddRegistryEntries(CReportBuilder& out, const StartPlans_t& plans) {
  const CDOZezoZavistry& registry = plans.m_registry;
  // Config and log entries are checked against the directory the logging set-up makes before the
  // repair runs.
  const auto describe = [&](const std::string& path) {
    return EntryDescription(path, plans.m_startLog.DirectoryMade());
  };
  out.List(EStatusItem::RegistryRuntime, registry.GetRuntimePaths(), RuntimeEntryDescription);
  out.List(EStatusItem::RegistryConfig, registry.GetConfigPaths(), describe);
  out.List(EStatusItem::RegistryLog, registry.GetLogPaths(), describe);
  // With no driver entries, a single "none" item appears. Otherwise there is one
  // registry.drivers.<i> item per driver, quoted.
  if (registry.GetExternalDriverPaths().empty()) {
    out.Item(EStatusItem::RegistryDrivers, "none");
  } else {
    out.List(EStatusItem::RegistryDriver, registry.GetExternalDriverPaths(), Quoted);
  }
}

void AddCorruptCopy(CReportBuilder& out, const PathRegistryRepairPlan_t& repair) {
  const FileCopyPlan_t& copy = repair.m_corruptCopy;
  // If the corrupt registry can be copied, only where the copy goes is reported. If it cannot, the
  // start's message and its rebuild without a copy are described.
  if (copy.BCanCopy()) {
    out.Item(EStatusItem::RepairCopy, "keep the registry as it is in " + Quoted(copy.m_sTarget));
    return;
  }
  out.Item(EStatusItem::RepairCopy,
           Quoted(copy.m_sTarget) + " cannot be made (" + ErrorText(copy.m_nError) +
               "): the start says \"[PROBLEM] Copying the unreadable Path Registry failed\" "
               "and rebuilds the registry without a copy");
  // An earlier end means the start never reaches this step, so no warning is added.
  if (out.BEnded()) return;
  out.Warning("the registry " + Quoted(repair.m_sFileName) + " does not parse, and its copy " +
              Quoted(copy.m_sTarget) + " cannot be made (" + ErrorText(copy.m_nError) +
              "): the start rebuilds the registry without keeping what it held. " +
              (copy.m_nError == EISDIR
                   ? "Move " + Quoted(copy.m_sTarget) + " aside."
                   : "Copy " + Quoted(repair.m_sFileName) + " elsewhere to keep it."));
}

// Relative entries are read against each program's own working directory.
void AddRelativePathWarning(CReportBuilder& out, const PathRegistryRepairPlan_t& repair) {
  std::string relative;
  for (const std::string* path : {&repair.m_sNewRuntimePath, &repair.m_sNewLogPath,
                                  &repair.m_sNewConfigPath}) {
    // Any new entry that does not begin with the platform's slash counts as relative. Each one is
    // added after a space.
    if (!path->empty() && (*path)[0] != Path_GetSlash()) relative += " " + Quoted(*path);
  }
  if (relative.empty()) return;
  out.Warning("the repair puts relative paths into the registry:" + relative +
              " (HOME or XDG_CONFIG_HOME is relative), which every program reads against its "
              "own working directory. Set HOME, and XDG_CONFIG_HOME where it is set, to "
              "absolute paths.");
}

void AddRegistryRepair(CReportBuilder& out, const StartPlans_t& plans) {
  const PathRegistryRepairPlan_t& repair = plans.m_repair;
  const SaveToFilePlan_t& save = plans.m_save;
  const std::string ends = "the start ends with " + std::to_string(k_nRegistryFailedStatus);
  const std::string step = "the path registry repair";
  // Entries are listed only for a registry that loaded. An unloaded registry has no entries to
  // describe.
  if (repair.m_eLoad == EPathRegistryLoad::Loaded) AddRegistryEntries(out, plans);

  // An unreadable registry ends the start here and is left untouched. The failure is added only
  // when no earlier step has ended the start. `EndsTheStart` keeps an earlier end if there is one.
  if (repair.BReadFailed()) {
    out.Item(EStatusItem::Repair, "none: the registry cannot be read, so " + ends +
                                      " and leaves it as it is" + out.NotReached());
    if (!out.BEnded()) {
      out.Failure("the registry " + Quoted(save.m_sFileName) + " cannot be read (" +
                  repair.m_load.m_sReadFailure + "): " + ends +
                  " and leaves it as it is. Make it a regular file the user may read, or "
                  "move it aside so that the start makes a new one.");
    }
    out.EndsTheStart(k_nRegistryFailedStatus, step);
    return;
  }
  // Taken before this step can end the start, so that it names only an earlier end.
  const std::string notReached = out.NotReached();
  if (!repair.BNeedsRepair()) {
    out.Item(EStatusItem::Repair, "nothing to repair" + notReached);
  } else if (repair.m_eLoad != EPathRegistryLoad::Loaded) {
    out.Item(EStatusItem::Repair, "rebuild the registry from the defaults" + notReached);
  } else {
    out.Item(EStatusItem::Repair, "replace the invalid current entries" + notReached);
  }
  if (repair.BCopiesAside()) AddCorruptCopy(out, repair);
  // The order the repair runs in.
  if (!repair.m_bRuntimeValid && repair.m_sNewRuntimePath.empty()) {
    out.Item(EStatusItem::RepairRuntime,
             QuotedOrNone(plans.m_registry.GetRuntimePath()) +
                 " stays: this installation's directory cannot be found");
  } else if (!repair.m_bRuntimeValid) {
    out.Item(EStatusItem::RepairRuntime,
             ReplacementDescription(plans.m_registry.GetRuntimePath(),
                                    repair.m_sNewRuntimePath));
  }
  if (!repair.m_bLogValid) {
    out.Item(EStatusItem::RepairLog,
             ReplacementDescription(plans.m_registry.GetLogPath(), repair.m_sNewLogPath));
  }
  if (!repair.m_bConfigValid) {
    out.Item(EStatusItem::RepairConfig,
             ReplacementDescription(plans.m_registry.GetConfigPath(), repair.m_sNewConfigPath));
  }
  std::string saveValue = SaveDescription(save);
  // Members the loaded registry has but a save would not keep are listed after the save's own
  // description.
  if (!repair.m_load.m_vecDroppedMembers.empty()) {
    saveValue += "; a save drops the members it does not keep:";
    for (const std::string& member : repair.m_load.m_vecDroppedMembers) {
      saveValue += " " + Quoted(member);
    }
  }
  out.Item(EStatusItem::RegistrySave, saveValue);
  if (repair.BNeedsRepair() && !out.BEnded()) AddRelativePathWarning(out, repair);

  // A missing file name ends the start whether or not a repair is needed.
  if (save.m_sFileName.empty()) {
    if (!out.BEnded()) {
      out.Failure("there is no path registry file name (neither HOME nor XDG_CONFIG_HOME is "
                  "set): " + ends + ". Set HOME, or name a file with VR_PATHREG_OVERRIDE.");
    }
    out.EndsTheStart(k_nRegistryFailedStatus, step);
    return;
  }
  // The start goes on when the save can be made, or when nothing needs repairing and so nothing
  // needs saving.
  if (save.BCanSave() || !repair.BNeedsRepair()) return;
  if (!out.BEnded()) {
    out.Failure("the registry must be repaired and cannot be saved (" + SaveDescription(save) +
                "): " + ends + ". " + SaveAdvice(save));
  }
  out.EndsTheStart(k_nRegistryFailedStatus, step);
}

// --- step 9: the runtime reset

void AddRuntimeReset(CReportBuilder& out, const StartPlans_t& plans) {
  const RuntimeResetPlan_t& reset = plans.m_reset;
  const std::string notReached = out.NotReached();
  // Without a reset, only the item is added. The reason is given in its text.
  if (!reset.m_bReset) {
    out.Item(EStatusItem::Reset,
             "none: this installation's directory is unknown or missing" + notReached);
    return;
  }
  const bool bSaves = plans.m_save.BCanSave();
  // A save that cannot be made changes nothing where the repaired registry
  // names this installation already.
  const bool bCurrentAlready = BIsThisInstallation(plans.m_repair.m_sRuntimePathAfterRepair);
  // When the save fails but the registry already names this installation, the runtime "stays"
  // current rather than "becomes" current.
  out.Item(EStatusItem::Reset,
           Quoted(reset.m_sRuntime) +
               (bSaves || !bCurrentAlready
                    ? " becomes the current runtime"
                    : " stays the current runtime: the registry cannot be saved, but names "
                      "it already") +
               notReached);
  // A warning is given only if the start gets this far, the save fails and the registry names
  // another installation.
  if (out.BEnded() || bSaves || bCurrentAlready) return;
  out.Warning("the registry cannot be saved (" + SaveDescription(plans.m_save) +
              "): the start cannot make this installation the current runtime. " +
              SaveAdvice(plans.m_save));
}

// --- step 10: the link registration

// What the start's registration does, worded so that its first words say
// how many install commands the launcher is given ("yes", "fails at ...",
// "no").
std::string RegistrationDescription(const URLHandlerRegistrationPlan_t& plan) {
  // The outcome decides the text. `Unknown`, and any value not listed, falls to the closing text,
  // which mentions the time limit only when the lookup timed out.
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
  // An empty result means the shell found nothing. When PATH itself is unset, the shell searched
  // its default path, and the text says so.
  if (found.empty()) {
    return name + " is not on PATH" +
           (getenv("PATH") ? std::string() : " (PATH is not set: the shell's default path)");
  }
  if (found[0] == '/') return Quoted(found);
  std::string current;
  // getcwd with a null buffer allocates the string, which is freed after copying. A failure leaves
  // the directory shown as none.
  char* text = getcwd(nullptr, 0);
  if (text) current = text;
  free(text);
  return Quoted(found) + ", in the working directory " + QuotedOrNone(current);
}

void AddLinkRegistration(CReportBuilder& out, bool bRunQueries) {
  // Taken before this step, which never ends the start itself, so it names only an earlier end.
  const std::string notReached = out.NotReached();
  if (!bRunQueries) {
    out.Item(EStatusItem::LinkRegistration, "not asked" + notReached);
    return;
  }
  const URLHandlerRegistrationPlan_t plan = PlanURLHandlerRegistration();
  // Decided once, so every finding of this step is skipped when an earlier step ends the start.
  const bool bWarn = !out.BEnded();
  const std::string noHandler = ": the start registers no tolvavr link handler. ";
  out.Item(EStatusItem::LinkRegistration, RegistrationDescription(plan) + notReached);
  // Two outcomes mean no handler can be registered at all. Each adds a handler item and a warning.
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

  // After a successful lookup, the launcher and both tools are reported, with one warning for each
  // of them that is missing.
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

  // An entry chosen in the defaults is reported. If it is another entry, the registration cannot
  // override that choice and links keep opening it.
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

  // The installed handler is queried on its own, whatever the registration plan found.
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
    // An empty exec line never matches, so a registered entry with no exec line is never taken for
    // this installation's.
    const bool bThisKite = !query.m_sExecLine.empty() &&
                           query.m_sExecLine == DesktopEntry_ExecLine(plan.m_sHandler);
    // The first matching case words what happens next: an existing choice that is kept, a start
    // that never gets here, or a registration that succeeds. Otherwise the default text applies.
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

void AddSettingsDump(CReportBuilder& out, const StartPlans_t& plans) {
  // The config directory is the one in force after the repair, since the dump runs after it.
  const std::string& config = plans.m_repair.m_sConfigPathAfterRepair;
  const std::string name = CSettingsManager::GetDefaultSettingsFilename();
  const std::string path = CSettingsManager::GetSettingsFilePath(config, name);
  // Read as the dump reads it: a FIFO or directory counts as no file.
  std::string text;
  int error = 0;
  std::string value = Quoted(path);
  // For example, a directory at the settings path gives "not a regular file: the dump takes it for
  // none".
  switch (Path_ReadTextFile(path, &text, &error)) {
    case EFileRead::Read:
      value += " there";
      break;
    case EFileRead::Missing:
      value += " not there";
      break;
    case EFileRead::NotRegularFile:
      value += " not a regular file: the dump takes it for none";
      break;
    case EFileRead::Failed:
      value += " cannot be read (" + ErrorText(error) + "): the dump copies nothing";
      break;
  }
  // An absolute settings file name is still joined to the config directory, and this note points
  // that out.
  if (!config.empty() && !name.empty() && name[0] == Path_GetSlash()) {
    value += " (VR_SETTINGS_FILE " + Quoted(name) +
             " is looked for inside the config directory, though absolute)";
  }
  // The note comes last, so an earlier end shows after the settings file's description.
  out.Item(EStatusItem::Settings, value + out.NotReached());
}

}  // namespace

const char* StatusItemName(EStatusItem item) {
  const size_t index = static_cast<size_t>(item);
  // An out-of-range value gives an empty name rather than reading past the array.
  return index < std::size(k_rgpchItemNames) ? k_rgpchItemNames[index] : "";
}

std::vector<EStatusItem> AllStatusItems() {
  std::vector<EStatusItem> items;
  // Every value from 0 to `Start` is listed in order, which assumes the enumeration has no gaps.
  for (size_t i = 0; i < std::size(k_rgpchItemNames); ++i) {
    items.push_back(static_cast<EStatusItem>(i));
  }
  return items;
}

std::string StatusQuoted(const std::string& value) { return "\"" + Escaped(value, true) + "\""; }

int StatusReport_t::ExitStatus() const {
  // The worst finding decides: 0 with no findings, 1 with warnings only, and 2 once any failure is
  // present.
  int status = 0;
  for (const StatusFinding_t& finding : m_vecFindings) {
    status = std::max(status, finding.m_eKind == EStatusFindingKind::Failure ? 2 : 1);
  }
  return status;
}

StatusReport_t BuildStatusReport(bool bRunQueries) {
  // All plans are made before the first item is added, so every step's description reads from the
  // same set of plans.
  StatusReport_t report;
  CReportBuilder out(&report);

  // The registry as the repair loads it, with what loading it would print;
  // the reset's and the save's plans as the start makes them.
  StartPlans_t plans;
  // The repair runs after the logging set-up has made the log directory.
  plans.m_startLog = PlanStartLog();
  plans.m_repair = Tandem_PlanPathRegistryRepair(&plans.m_registry, &plans.m_vecStderrLines,
                                                 plans.m_startLog.DirectoryMade());
  // The reset gets its own registry and its own standard-error lines, which are discarded
  // afterwards. This keeps the registry.warning items to the repair's load.
  CDOZezoZavistry resetRegistry;
  std::vector<std::string> resetStderrLines;
  plans.m_reset = PlanRuntimeReset(&resetRegistry, &resetStderrLines);
  plans.m_save = CDOZezoZavistry_Public::PlanSaveToFile();

  // In the order of main and RealMain.
  AddIdentity(out);
  AddCrashReporting(out);
  AddVersionFinding(out);
  AddLoggingSetUp(out, plans);
  AddServerCheck(out, bRunQueries);
  AddStartupInfo(out);
  // The repair follows the server check so that, when the server check ends the start, the
  // repair's items say they are not reached.
  AddRegistryRepair(out, plans);
  AddRuntimeReset(out, plans);
  AddLinkRegistration(out, bRunQueries);
  AddSettingsDump(out, plans);
  // The final item states the end recorded by the steps above, or that the start would go on.
  out.Item(EStatusItem::Start, out.EndText());
  return report;
}

std::string FormatStatusReport(const StatusReport_t& report) {
  std::string text;
  for (const auto& item : report.m_vecItems) {
    // Names are padded so values start in column 20. A name of 20 characters or more, such as
    // "registry.drivers.12:", gets one space instead.
    std::string name = item.first + ":";
    if (name.size() < k_nValueColumn) name.resize(k_nValueColumn, ' ');
    else name += ' ';
    // Values are escaped to one line, so no value can add a line that looks like an item of its
    // own.
    text += name + OneLine(item.second) + "\n";
  }
  size_t failures = 0;
  for (const StatusFinding_t& finding : report.m_vecFindings) {
    const bool bFailure = finding.m_eKind == EStatusFindingKind::Failure;
    failures += bFailure ? 1 : 0;
    text += std::string(bFailure ? "failure: " : "warning: ") + OneLine(finding.m_sText) + "\n";
  }
  // For example, three findings with one failure give "findings: 3 (1 failure, 2 warnings)", and
  // no findings give just "findings: 0".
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
  // Always runs the queries, so pidof, /bin/sh and xdg-mime are all consulted.
  const StatusReport_t report = BuildStatusReport(true);
  const int written = WriteAnswer(FormatStatusReport(report), out);
  // A non-zero result from writing replaces the report's exit status. Otherwise the findings
  // decide it.
  return written == 0 ? report.ExitStatus() : written;
}
