#pragma once
// Test support: runs a program with this test process as its tracer, the
// way a debugger would sit on it, so that code that asks whether a debugger
// is attached can be tried for real.
//
// The wait is bounded: a child that has not ended by the deadline is killed
// and the run reported as timed out. Set-up failures are reported through
// gtest (ADD_FAILURE) and yield bStarted false.

#include <chrono>
#include <string>
#include <vector>

#include "testing/lark_process.h"

enum class ETraceFrom {
  // Traced from its first instruction on.
  Start,
  // Attached once the child prints "ready\n" on standard output; the child
  // then gets one byte on standard input to go on.
  Ready,
};

struct TracedRun_t {
  ProcessResult_t result;  // standard output and error as the child wrote them
  bool bAttached = false;
  // Breakpoint stops (SIGTRAP) seen after the start; each was continued
  // without the signal, as a debugger does when the user goes on.
  int nTrapStops = 0;
};

// Runs `argv` with exactly `env`.
TracedRun_t RunTraced(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      ETraceFrom from,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
