#pragma once
// The program's assertion sink: what a failed internal check does beyond the
// Error line that the dispatcher (base/assert) logs.
//
// `InitAssertCallback` registers `AssertCallbackImplementation` once per
// process with the dispatcher. For each failure the sink may ask the
// compositor for a GPU profiler capture (TOLVAVR_GPUVIS_ON_ASSERT), requests
// at most one crash dump per source site (file and line) unless
// TOLVAVR_DISABLE_ASSERT_MINIDUMP reads as exactly 1, asks for a debugger
// stop when a debugger is attached, and ends the process with abort() for a
// fatal assertion.
//
// Failure convention: nothing is reported to the caller; a capture request
// or dump that cannot be made is skipped silently.
//
// Thread safety: any thread may assert; the dispatcher's lock serialises the
// sink's runs.

#include <cstdint>
#include <string>
#include <tuple>

// One assertion site.
struct AssertLookup_t {
  std::string m_sFile;
  uint32_t m_nLine;

  bool operator<(const AssertLookup_t& other) const {
    return std::tie(m_sFile, m_nLine) < std::tie(other.m_sFile, other.m_nLine);
  }
};

// Registers the program's sink unless it is registered already. It stays
// registered until the process exits.
void InitAssertCallback();

// The program's sink (see above), with the dispatcher's arguments: message,
// source file, line, whether the failure is fatal, user data (unused) and
// the break flag, set when a debugger is attached and never cleared here.
// Returns only for a non-fatal failure.
void AssertCallbackImplementation(const char* message, const char* file, uint32_t line,
                                  bool fatal, void* userData, bool* pbBreak);
