#pragma once
// What lark tells a person who asks it on the command line: `lark --help`
// prints a short usage and `lark --version` the version and build number;
// which request, if any, a command line makes (`--status` among them, which
// lark/status_report.h answers).
//
// Each is honoured only as the one and only argument, spelt exactly so
// (case-sensitive), so that no command line of the runtime's own callers is
// taken for one; anywhere else they are arguments like any other and lark
// ignores them. Answering writes nothing but the answer: no registry is
// saved, no log opened, no runtime asked. The usage reads nothing; the
// version reads the version file beside the program alone, never the path
// registry.
//
// Failure convention: the texts cannot fail (a missing version file shows as
// "build unknown"); printing answers -1 (255 to the parent) after a line on
// standard error when the text could not be written.

#include <cstdio>
#include <string>

inline constexpr char k_pchRequestHelp[] = "--help";
inline constexpr char k_pchRequestVersion[] = "--version";
inline constexpr char k_pchRequestStatus[] = "--status";

enum class ECommandLineRequest { None, Help, Version, Status };

// Help, Version or Status when argv holds exactly one argument after the
// program path and it is "--help", "--version" or "--status"; None
// otherwise (a null vector or argument included).
ECommandLineRequest GetCommandLineRequest(int argc, char** argv);

// The usage: how lark is called, every option of the option table with what
// it does, and the exit statuses.
std::string GetUsageText();

// "lark 2.14.5 (build N)\n": the version lark is built for and N, the text of
// the installed runtime's version file (bin/version.txt above the program's
// directory) without white space; "build unknown" when that file is missing
// or empty. The path registry is never consulted.
std::string GetVersionText();

// Writes the text for Help or Version to `out` and flushes it (WriteAnswer):
// 0 when it was written (nothing is written for None and Status), -1 after
// a line on standard error when it could not be.
int AnswerCommandLineRequest(ECommandLineRequest request, FILE* out);
