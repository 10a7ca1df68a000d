#pragma once
// Registering the runtime's URI scheme with the desktop, so that links of
// the scheme open the runtime's URL handler program.
//
// A shared-mime-info package declaring the scheme's MIME type and a desktop
// entry naming the handler are written to a fresh directory under /tmp and
// installed with the xdg tools, run through the platform runtime's launcher
// `tolva-runtime-launch-client` (found on PATH). Where the tools put them
// (the user's or the system's data directories) is the tools' business.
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

// Registers the "tolvavr" scheme for GetURLHandlerPath(); when the program's
// own directory cannot be found, nothing is registered and an Error line
// says so. The result is not reported: start-up goes on either way.
void InstallURLHandler();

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
