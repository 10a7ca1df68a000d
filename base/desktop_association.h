#pragma once
// Registering the runtime's URI scheme with the desktop, so that links of
// the scheme open the runtime's URL handler program.
//
// A shared-mime-info package declaring the scheme's MIME type and a desktop
// entry naming the handler are written to a fresh directory under /tmp and
// installed with the xdg tools, run through the platform runtime's launcher
// `tolva-runtime-launch-client` (found on PATH). Where the tools put them
// (the user's or the system's data directories) is the tools' business. A
// plan decides first what the registration will do, so that a report can
// say it without running anything but read-only queries.
//
// Failure convention: false and one line at the Error level; nothing
// throws. However the registration ends, its files and its temporary
// directory are gone afterwards.
//
// The handler check and the text helpers at the end are pure string
// functions without state, so that a report can compare what the desktop
// has with what a registration would write.

#include <string>

// This installation's URL handler: `kite` in the directory of this
// program's own executable; just "kite" when that path cannot be read.
std::string GetURLHandlerPath();

// The launcher the registration runs the xdg tools through, found on PATH:
// "tolva-runtime-launch-client".
std::string GetURLHandlerLauncher();

// The desktop entry the registration installs: "morro-tolvavr.desktop".
std::string GetURLHandlerDesktopId();

// What the desktop has for links of the "tolvavr" scheme.
struct URLHandlerQuery_t {
  bool m_bAnswered = false;   // xdg-mime ran and answered with status 0
  bool m_bTimedOut = false;   // xdg-mime did not answer within k_nQueryTimeLimitMs
  std::string m_sDesktopId;   // the entry it named; "" when none
  std::string m_sFile;        // where that entry lies; "" when not found
  std::string m_sExecLine;    // its "Exec=..." line, as it stands; "" when none
};

// Asks `xdg-mime query default x-scheme-handler/tolvavr`, run directly (not
// through the launcher) with its error output discarded and for at most
// k_nQueryTimeLimitMs (base/process.h), and reads the named entry from the
// desktop's data directories ($XDG_DATA_HOME, else ~/.local/share, then
// $XDG_DATA_DIRS, else /usr/local/share:/usr/share). Reads only. A tool that
// cannot be run or runs out of time leaves everything empty.
URLHandlerQuery_t QueryInstalledURLHandler();

// The entry a mimeapps.list file chooses for links of the scheme.
struct URLHandlerChoice_t {
  std::string m_sDesktopId;  // "" when no file chooses an installed entry
  std::string m_sFile;       // the mimeapps.list that chooses it
};

// The default the mimeapps.list files choose for x-scheme-handler/tolvavr,
// as the XDG MIME applications rules read them: in $XDG_CONFIG_HOME (else
// ~/.config), each of $XDG_CONFIG_DIRS (else /etc/xdg), then the
// "applications" directory of $XDG_DATA_HOME (else ~/.local/share) and of
// each of $XDG_DATA_DIRS (else /usr/local/share:/usr/share), first
// "<desktop>-mimeapps.list" for each desktop of $XDG_CURRENT_DESKTOP (in
// lower case), then "mimeapps.list"; in each file the first entry of the
// type's list in [Default Applications] that is installed (a file of that
// name, or vendor-prefixed, in the data directories' "applications") wins.
// Files are read without blocking; one that is missing or no regular file
// counts as empty. Empty when no file chooses one.
URLHandlerChoice_t QueryChosenURLHandler();

// What the start's link registration will do.
enum class EURLHandlerRegistration {
  Registers,       // both install commands run through the launcher
  NoDirectory,     // this installation's directory is unknown: nothing runs
  HandlerRefused,  // the handler cannot stand in a desktop entry: nothing runs
  LauncherMissing, // the shell does not find the launcher: the first command fails
  MimeToolMissing, // the launcher does not find xdg-mime: its command fails
  MenuToolMissing, // xdg-mime installs, the launcher does not find xdg-desktop-menu
  Unknown,         // the shell did not say where they are; the commands run all the same
};

// The link registration's plan: what InstallURLHandler carries out and a
// report formats. The tools are looked up as the launcher's own shell does
// it (the stand-in launcher runs them with the start's PATH).
struct URLHandlerRegistrationPlan_t {
  EURLHandlerRegistration m_eOutcome = EURLHandlerRegistration::Unknown;
  std::string m_sHandler;  // GetURLHandlerPath()
  std::string m_sRefusal;  // why BCanRegisterURLHandler refuses it; "" when it does not
  bool m_bLookedUp = false;   // /bin/sh answered where the commands are
  bool m_bLookupTimedOut = false;
  std::string m_sLauncher;  // what `command -v` gives for the launcher; "" when none
  std::string m_sMimeTool;  // ... for xdg-mime
  std::string m_sMenuTool;  // ... for xdg-desktop-menu
  // The default the mimeapps.list files choose, which the registration
  // does not change: links keep opening it when it is another entry.
  URLHandlerChoice_t m_chosen;

  // Whether a mimeapps.list chooses an entry other than the registration's.
  bool BAnotherEntryChosen() const {
    return !m_chosen.m_sDesktopId.empty() && m_chosen.m_sDesktopId != GetURLHandlerDesktopId();
  }
};

// Decides the registration from the world without acting: the handler and
// whether it can be registered, where /bin/sh finds the launcher and the xdg
// tools in this environment (one shell, bounded by k_nQueryTimeLimitMs), and
// the chosen default. Cannot fail; what cannot be found out is Unknown.
URLHandlerRegistrationPlan_t PlanURLHandlerRegistration();

// Carries out the plan: registers the "tolvavr" scheme for its handler, or,
// when this installation's directory is unknown, registers nothing and says
// so in an Error line. The result is not reported: start-up goes on either
// way, and a failure is logged by BOSAssociateURI.
void InstallURLHandler(const URLHandlerRegistrationPlan_t& plan);

// Installs the MIME type "x-scheme-handler/" + `scheme` with the display
// name `name` and a desktop entry running `handler` for it. True when both
// install commands returned 0. False, with nothing run, for a null argument
// (no log line), a text that is no URI scheme, a handler that
// BCanRegisterURLHandler refuses (both before anything is made under
// /tmp), a temporary directory that cannot be made and a file that cannot be
// written (an Error line each); false with an Error line naming the raw
// status of system when an install command fails.
bool BOSAssociateURI(const char* handler, const char* name, const char* scheme);

// Whether `handler` can stand in a valid desktop entry: well-formed UTF-8
// (no overlong forms, surrogates or truncated sequences) without an ASCII
// control character (0x00-0x1F and DEL) other than tab, line feed and
// carriage return, which have escapes. False otherwise, with the first
// offending byte in `*pReason` when it is given, e.g. "byte 0x01 at offset
// 4 is a control character" or "byte 0xFF at offset 4 is not UTF-8".
bool BCanRegisterURLHandler(const std::string& handler, std::string* pReason = nullptr);

// The line "Exec=..." without its line end that the registration writes
// into the desktop entry for `handler`: the quoted argument as a value,
// then " %U". Meaningful only for a handler BCanRegisterURLHandler accepts.
std::string DesktopEntry_ExecLine(const std::string& handler);

// `text` as a desktop entry string value: backslash, newline, carriage
// return and tab written as the escapes \\, \n, \r and \t.
std::string DesktopEntry_EscapeValue(const std::string& text);

// `argument` in double quotes as one argument of an Exec key, with the
// double quote, backquote, dollar sign and backslash escaped by a backslash
// and a percent sign doubled. This is the text before the value escapes of
// DesktopEntry_EscapeValue.
std::string DesktopEntry_QuoteArgument(const std::string& argument);

// `text` as XML character data: '&', '<' and '>' written as entities.
std::string XML_EscapeText(const std::string& text);
