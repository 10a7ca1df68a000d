#pragma once
// Writing what lark answers on its command line (the usage, the version,
// the status report) to standard output.
//
// Failure convention: the answer's text is either written whole and flushed
// (0), or the one line "lark: cannot write to standard output: <reason>"
// goes to standard error and the result is -1 (255 to the parent). A reader
// that has gone away is such a failure too, not a death by SIGPIPE.

#include <cstdio>
#include <string>

// Writes `text` to `out` and flushes it. 0 when written; -1 after the line
// on standard error when it could not be (a full disk, a closed descriptor,
// a pipe without a reader).
int WriteAnswer(const std::string& text, FILE* out);
