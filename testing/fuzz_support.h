#pragma once
// Fuzz target support: invariant checks that end the run the way a
// sanitizer finding does, so that libFuzzer keeps the input; the process's
// environment and scratch directory, fixed once per run; and the UTF-8 test
// that tells which strings JSON text can carry unchanged.
//
// Failure convention: a failed check or set-up step reports and aborts;
// nothing returns an error.

#include <string>

// Reports the failed invariant (where sanitizer reports go, which stays
// visible when libFuzzer closes the target's standard error) and aborts.
[[noreturn]] void FuzzFail(const char* file, int line, const char* condition,
                           const std::string& detail);

// Checks `condition`; `detail` is built only when it fails.
#define FUZZ_CHECK(condition, detail)                               \
  do {                                                              \
    if (!(condition)) FuzzFail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)

// The bytes quoted, with everything but printable ASCII as \xNN.
std::string FuzzQuote(const std::string& bytes);

// Sets (a null value: removes) a variable, aborting when the C library
// refuses.
void FuzzSetEnvironment(const char* name, const char* value);

// A fresh directory for the whole run, made on first use below TMPDIR (else
// /tmp) and removed at exit; aborts when it cannot be made.
const std::string& FuzzScratchDirectory();

// Writes `bytes` to `path`, replacing the file; aborts on failure.
void FuzzWriteFile(const std::string& path, const std::string& bytes);
// The whole file, or "" when it is missing or empty; aborts on a read error.
std::string FuzzReadFile(const std::string& path);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogate
// halves, nothing above U+10FFFF. Only such strings survive the JSON
// library's writer byte for byte; it changes the rest.
bool IsWellFormedUtf8(const std::string& bytes);
