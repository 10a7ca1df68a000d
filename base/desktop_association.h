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
// The text helpers at the end are pure string functions without state.

#include <string>

// Registers the "tolvavr" scheme for the `kite` beside this program's own
// executable. The result is not reported: start-up goes on either way.
void InstallURLHandler();

// Installs the MIME type "x-scheme-handler/" + `scheme` with the display
// name `name` and a desktop entry running `handler` for it. True when both
// install commands returned 0. False, with nothing run, for a null argument
// (no log line), a text that is no URI scheme, a temporary directory that
// cannot be made and a file that cannot be written (an Error line each);
// false with an Error line naming the raw status of system when an install
// command fails.
bool BOSAssociateURI(const char* handler, const char* name, const char* scheme);

// `text` as a desktop entry string value: backslash, newline, carriage
// return and tab written as the escapes \\, \n, \r and \t.
std::string DesktopEntry_EscapeValue(const std::string& text);

// `argument` in double quotes as one argument of an Exec key, with the
// double quote, backquote, dollar sign and backslash escaped by a backslash.
// This is the text before the value escapes of DesktopEntry_EscapeValue.
std::string DesktopEntry_QuoteArgument(const std::string& argument);

// `text` as XML character data: '&', '<' and '>' written as entities.
std::string XML_EscapeText(const std::string& text);
