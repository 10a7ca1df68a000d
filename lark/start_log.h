#pragma once
// The start's own log: "lark.txt" in the log directory the path registry
// names (its variables first), with the banner, moved aside at opening when
// it holds over 128 KiB (256 KiB when written in the last 900 s).
//
// Failure convention: nothing here fails the start. A first start finds no
// registry and so no log directory, and runs without a log; a log that
// cannot be opened is told on standard error by the log itself.

#include <string>

#include "runtime_common/vrlog.h"

// Opens the program's log as the start does, writes the banner and sets the
// log buffer up. Cannot fail: without a log the start goes on.
void SetUpStartLog();

// What SetUpStartLog would do with the log in `logDirectory`, worked out
// without touching anything.
LogOpeningPlan_t PlanStartLog(const std::string& logDirectory);
