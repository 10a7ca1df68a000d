#include "base/desktop_association.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/eintr.h"
#include "base/environment.h"
#include "base/file_utils.h"
#include "base/log.h"
#include "base/path_utils.h"
#include "base/process.h"
#include "base/strtools_public.h"

namespace {

constexpr char k_pchHandlerProgram[] = "kite";
constexpr char k_pchDisplayName[] = "TolvaVR";
constexpr char k_pchScheme[] = "tolvavr";

// Always under /tmp, whatever TMPDIR says.
constexpr char k_pchTempTemplate[] = "/tmp/tolvavrXXXXXX";
// The namespace of shared-mime-info package files.
constexpr char k_pchMimeNamespace[] =
    "http://www.freedesktop.org/standards/shared-mime-info";
// The platform's launcher, found on PATH, runs the xdg tools.
constexpr char k_pchLauncher[] = "tolva-runtime-launch-client";
constexpr char k_pchMimeTool[] = "xdg-mime";
constexpr char k_pchMenuTool[] = "xdg-desktop-menu";
constexpr char k_pchMimeCommand[] = " --alongside-tolva xdg-mime install ";
constexpr char k_pchDesktopCommand[] = " --alongside-tolva xdg-desktop-menu install ";
constexpr char k_pchDefaultsGroup[] = "[Default Applications]";

// A letter, then letters, digits, '+', '-' and '.'. The scheme becomes part
// of file names that reach the shell unquoted, so nothing else may pass.
bool BIsURIScheme(const char* scheme) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(scheme[0])) return false;
  for (const char* p = scheme + 1; *p; ++p) {
    const bool ok = isAlpha(*p) || (*p >= '0' && *p <= '9') || *p == '+' ||
                    *p == '-' || *p == '.';
    if (!ok) return false;
  }
  return true;
}

// The name of the desktop entry installed for `scheme`, which the desktop
// knows it by.
std::string DesktopEntryName(const std::string& scheme) { return "morro-" + scheme + ".desktop"; }

std::string MimePackage(const std::string& name, const std::string& mimeType) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mime-info xmlns=\"") +
         k_pchMimeNamespace + "\">\n\t<mime-type type=\"" + mimeType +
         "\">\n\t\t<comment xml:lang=\"en\">" + XML_EscapeText(name) +
         " URI handler</comment>\n\t</mime-type>\n</mime-info>\n\t";
}

std::string DesktopEntry(const std::string& handler, const std::string& name,
                         const std::string& scheme) {
  return "[Desktop Entry]\nName=" + DesktopEntry_EscapeValue(name) +
         "\nComment=URI handler for " + scheme + "://\n" + DesktopEntry_ExecLine(handler) +
         "\nTerminal=false\nType=Application\nCategories=Game;\nMimeType=x-scheme-handler/" +
         scheme + "\n\t";
}

// The registration's directory under /tmp, removed however the
// registration ends; each step deletes its own file before.
class CRegistrationDirectory {
 public:
  CRegistrationDirectory() { memcpy(m_path, k_pchTempTemplate, sizeof(k_pchTempTemplate)); }
  ~CRegistrationDirectory() {
    if (!m_bCreated) return;
    if (RetryOnEintr([&] { return rmdir(m_path); }) != 0) {
      Log(LogLevel_Warning, "Cannot remove the temporary directory %s (%s)\n", m_path,
          strerror(errno));
    }
  }
  CRegistrationDirectory(const CRegistrationDirectory&) = delete;
  CRegistrationDirectory& operator=(const CRegistrationDirectory&) = delete;

  // False, with errno set by mkdtemp, when the directory cannot be made.
  bool BCreate() {
    m_bCreated = mkdtemp(m_path) != nullptr;
    return m_bCreated;
  }
  const char* Path() const { return m_path; }

 private:
  char m_path[sizeof(k_pchTempTemplate)];
  bool m_bCreated = false;
};

// Writes one step's file. An empty or cut file would still install with
// status 0, so a failed write ends the registration before its command runs.
bool BWriteStepFile(const std::string& path, const std::string& text) {
  if (Path_WriteStringToTextFile(path, text.c_str())) return true;
  Log(LogLevel_Error, "Failed to associate URI: cannot write %s\n", path.c_str());
  BDeleteFileIfExists(path.c_str());
  return false;
}

// One kind of XDG base directory, most important first: the user's
// (`homeVariable`, else `homeDefault` below HOME), then the system's
// (`dirsVariable`, else `dirsDefault`, each separated by ':').
std::vector<std::string> BaseDirectories(const char* homeVariable, const char* homeDefault,
                                         const char* dirsVariable, const char* dirsDefault) {
  std::vector<std::string> directories;
  std::string home = GetEnvironmentVariable(homeVariable);
  if (home.empty() && getenv("HOME")) home = Path_Join(getenv("HOME"), homeDefault);
  if (!home.empty()) directories.push_back(home);
  std::string system = GetEnvironmentVariable(dirsVariable);
  if (system.empty()) system = dirsDefault;
  for (const std::string& directory : TokenizeString(system, ':')) {
    if (!directory.empty()) directories.push_back(directory);
  }
  return directories;
}

// The directories the desktop looks for entries in: $XDG_DATA_HOME (else
// ~/.local/share), then $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share).
std::vector<std::string> DataDirectories() {
  return BaseDirectories("XDG_DATA_HOME", ".local/share", "XDG_DATA_DIRS",
                         "/usr/local/share:/usr/share");
}

// The directories that hold mimeapps.list files, most important first:
// $XDG_CONFIG_HOME (else ~/.config), $XDG_CONFIG_DIRS (else /etc/xdg), then
// the "applications" directory of each data directory.
std::vector<std::string> MimeAppsDirectories() {
  std::vector<std::string> directories =
      BaseDirectories("XDG_CONFIG_HOME", ".config", "XDG_CONFIG_DIRS", "/etc/xdg");
  for (const std::string& directory : DataDirectories()) {
    directories.push_back(Path_Join(directory, "applications"));
  }
  return directories;
}

// The file names looked for in each of those directories: one for each
// desktop of $XDG_CURRENT_DESKTOP, in lower case, then the common one.
std::vector<std::string> MimeAppsFileNames() {
  std::vector<std::string> names;
  const std::string desktops = GetEnvironmentVariable("XDG_CURRENT_DESKTOP");
  for (const std::string& desktop : TokenizeString(desktops, ':')) {
    if (!desktop.empty()) names.push_back(StringToLower(desktop) + "-mimeapps.list");
  }
  names.push_back("mimeapps.list");
  return names;
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The entries the file's [Default Applications] group lists for `mimeType`,
// in order; none when the group or the key is not there.
std::vector<std::string> DefaultEntries(const std::string& text, const std::string& mimeType) {
  std::istringstream lines(text);
  bool inDefaults = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '[') {
      inDefaults = TrimBlanks(line) == k_pchDefaultsGroup;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inDefaults || equals == std::string::npos) continue;
    if (TrimBlanks(line.substr(0, equals)) != mimeType) continue;
    std::vector<std::string> entries;
    for (const std::string& entry : TokenizeString(line.substr(equals + 1), ';')) {
      const std::string id = TrimBlanks(entry);
      if (!id.empty()) entries.push_back(id);
    }
    return entries;
  }
  return {};
}

// The file a desktop entry id names in the data directories: the name
// itself in "applications", or its vendor prefix as a subdirectory
// ("vendor-app.desktop" in "applications/vendor/app.desktop"); "" when
// neither is a regular file.
std::string InstalledEntryFile(const std::string& id) {
  if (id.find('/') != std::string::npos) return std::string();
  std::vector<std::string> names = {id};
  const size_t dash = id.find('-');
  if (dash != std::string::npos && dash > 0) {
    names.push_back(id.substr(0, dash) + "/" + id.substr(dash + 1));
  }
  for (const std::string& directory : DataDirectories()) {
    for (const std::string& name : names) {
      const std::string file = Path_Join(Path_Join(directory, "applications"), name);
      struct stat st;
      if (Path_Stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return file;
    }
  }
  return std::string();
}

// The first "Exec=" line of the entry's own group, without its line end;
// "" when there is none.
std::string FirstExecLine(const std::string& entry) {
  std::istringstream lines(entry);
  bool inEntryGroup = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '[') {
      inEntryGroup = line == "[Desktop Entry]";
    } else if (inEntryGroup && line.compare(0, 5, "Exec=") == 0) {
      return line;
    }
  }
  return std::string();
}

}  // namespace

std::string GetURLHandlerPath() {
  return Path_Join(Path_GetExecutableDirectory(), k_pchHandlerProgram);
}

std::string GetURLHandlerLauncher() { return k_pchLauncher; }

std::string GetURLHandlerDesktopId() { return DesktopEntryName(k_pchScheme); }

URLHandlerChoice_t QueryChosenURLHandler() {
  const std::string mimeType = std::string("x-scheme-handler/") + k_pchScheme;
  const std::vector<std::string> names = MimeAppsFileNames();
  for (const std::string& directory : MimeAppsDirectories()) {
    for (const std::string& name : names) {
      const std::string file = Path_Join(directory, name);
      std::string text;
      if (Path_ReadTextFile(file, &text, nullptr) != EFileRead::Read) continue;
      for (const std::string& id : DefaultEntries(text, mimeType)) {
        if (!InstalledEntryFile(id).empty()) return URLHandlerChoice_t{id, file};
      }
    }
  }
  return URLHandlerChoice_t();
}

URLHandlerRegistrationPlan_t PlanURLHandlerRegistration() {
  URLHandlerRegistrationPlan_t plan;
  plan.m_sHandler = GetURLHandlerPath();
  plan.m_chosen = QueryChosenURLHandler();
  // Without the program's own directory the entry would name a bare "kite",
  // whatever program of that name a launcher finds first.
  if (Path_GetExecutableDirectory().empty()) {
    plan.m_eOutcome = EURLHandlerRegistration::NoDirectory;
    return plan;
  }
  if (!BCanRegisterURLHandler(plan.m_sHandler, &plan.m_sRefusal)) {
    plan.m_eOutcome = EURLHandlerRegistration::HandlerRefused;
    return plan;
  }
  // The shell that runs the install commands finds the launcher, and the
  // launcher's shell the tools, each with this environment's PATH (or the
  // shell's default path without one).
  const CommandQuery_t lookup = QueryCommands({k_pchLauncher, k_pchMimeTool, k_pchMenuTool});
  plan.m_bLookedUp = lookup.m_bAnswered;
  plan.m_bLookupTimedOut = lookup.m_bTimedOut;
  if (!lookup.m_bAnswered) return plan;
  plan.m_sLauncher = lookup.m_vecFound[0];
  plan.m_sMimeTool = lookup.m_vecFound[1];
  plan.m_sMenuTool = lookup.m_vecFound[2];
  if (plan.m_sLauncher.empty()) {
    plan.m_eOutcome = EURLHandlerRegistration::LauncherMissing;
  } else if (plan.m_sMimeTool.empty()) {
    plan.m_eOutcome = EURLHandlerRegistration::MimeToolMissing;
  } else if (plan.m_sMenuTool.empty()) {
    plan.m_eOutcome = EURLHandlerRegistration::MenuToolMissing;
  } else {
    plan.m_eOutcome = EURLHandlerRegistration::Registers;
  }
  return plan;
}

void InstallURLHandler(const URLHandlerRegistrationPlan_t& plan) {
  if (plan.m_eOutcome == EURLHandlerRegistration::NoDirectory) {
    Log(LogLevel_Error, "Failed to associate URI: this installation's directory cannot be found\n");
    return;
  }
  BOSAssociateURI(plan.m_sHandler.c_str(), k_pchDisplayName, k_pchScheme);
}

URLHandlerQuery_t QueryInstalledURLHandler() {
  URLHandlerQuery_t query;
  // Run directly: the question only reads, and must be answerable where the
  // launcher is missing. Its complaints would be stray lines in a report.
  const std::string command =
      std::string("xdg-mime query default x-scheme-handler/") + k_pchScheme + " 2> /dev/null";
  const CommandRun_t run = RunCommandForOutput(command, k_nQueryTimeLimitMs);
  query.m_bTimedOut = run.m_bTimedOut;
  query.m_bAnswered = run.m_nExitStatus == 0;
  std::string output = query.m_bAnswered ? run.m_sOutput : std::string();
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  query.m_sDesktopId = output;
  if (output.empty() || output.find('/') != std::string::npos) return query;

  for (const std::string& directory : DataDirectories()) {
    const std::string file = Path_Join(Path_Join(directory, "applications"), output);
    struct stat st;
    if (Path_Stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    query.m_sFile = file;
    query.m_sExecLine = FirstExecLine(Path_ReadTextFile(file));
    break;
  }
  return query;
}

bool BCanRegisterURLHandler(const std::string& handler, std::string* pReason) {
  for (size_t i = 0; i < handler.size();) {
    const unsigned char c = static_cast<unsigned char>(handler[i]);
    const char* problem = nullptr;
    const size_t length = UTF8SequenceLength(handler, i);
    if (length == 0) {
      problem = "is not UTF-8";
    } else if ((c < 0x20 || c == 0x7F) && c != '\t' && c != '\n' && c != '\r') {
      // Tab, line feed and carriage return have escapes in an entry's
      // values; no other control character may stand in one.
      problem = "is a control character";
    }
    if (problem) {
      if (pReason) {
        char text[80];
        snprintf(text, sizeof(text), "byte 0x%02X at offset %zu %s", c, i, problem);
        *pReason = text;
      }
      return false;
    }
    i += length;
  }
  return true;
}

bool BOSAssociateURI(const char* handler, const char* name, const char* scheme) {
  if (!handler || !name || !scheme) return false;
  if (!BIsURIScheme(scheme)) {
    Log(LogLevel_Error, "Failed to associate URI: '%s' is no URI scheme\n", scheme);
    return false;
  }
  std::string reason;
  if (!BCanRegisterURLHandler(handler, &reason)) {
    Log(LogLevel_Error,
        "Failed to associate URI: the handler path cannot stand in a desktop entry (%s)\n",
        reason.c_str());
    return false;
  }
  const std::string mimeType = std::string("x-scheme-handler/") + scheme;

  CRegistrationDirectory tempDir;
  if (!tempDir.BCreate()) {
    Log(LogLevel_Error, "Failed to associate URI: cannot create a directory from %s (%s)\n",
        k_pchTempTemplate, strerror(errno));
    return false;
  }

  // The paths go to the shell unquoted: the template and mkdtemp's suffix
  // hold no blank or shell character, and the scheme was checked above.
  const std::string mimeFile = std::string(tempDir.Path()) + "/morro-URI" + scheme + ".xml";
  if (!BWriteStepFile(mimeFile, MimePackage(name, mimeType))) return false;
  int status = system((k_pchLauncher + (k_pchMimeCommand + mimeFile)).c_str());
  BDeleteFileIfExists(mimeFile.c_str());
  if (status != 0) {
    Log(LogLevel_Error, "Failed to associate URI: mime registration failed for %s (%d)\n",
        scheme, status);
    return false;
  }

  const std::string desktopFile = std::string(tempDir.Path()) + "/" + DesktopEntryName(scheme);
  if (!BWriteStepFile(desktopFile, DesktopEntry(handler, name, scheme))) return false;
  status = system((k_pchLauncher + (k_pchDesktopCommand + desktopFile)).c_str());
  BDeleteFileIfExists(desktopFile.c_str());
  if (status != 0) {
    Log(LogLevel_Error, "Failed to associate URI: desktop registration failed for %s (%d)\n",
        scheme, status);
    return false;
  }
  return true;
}

std::string DesktopEntry_ExecLine(const std::string& handler) {
  // The handler stands in double quotes so that blanks in the installation
  // directory keep it one argument.
  return "Exec=" + DesktopEntry_EscapeValue(DesktopEntry_QuoteArgument(handler)) + " %U";
}

std::string DesktopEntry_EscapeValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string DesktopEntry_QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone '%' would start a field code that a launcher expands.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::string XML_EscapeText(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}
