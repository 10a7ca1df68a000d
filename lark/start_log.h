#pragma once
// The start's own log: "lark.txt" in the log directory the path registry
// names (its variables first), with the banner, moved aside at opening when
// it holds over 128 KiB (256 KiB when written in the last 900 s).
//
// Failure convention: nothing here fails the start. A first start finds no
// registry and so no log directory, and runs without a log; so does a start
// whose log directory cannot be made or whose log opens under neither its
// own name nor the time-stamped one, which the log tells on standard error.

#include "runtime_common/tandemtools.h"

// The logging set-up's plan, for the start's own log.
using StartLogPlan_t = LoggingSetUpPlan_t;

// What SetUpStartLog will do, decided without touching anything: the paths
// it reads (with what finding them prints on standard error), the directory
// it makes, the file it opens or falls back to, the move aside and the
// combined log. Cannot fail.
StartLogPlan_t PlanStartLog();

// Carries out `plan` (PlanStartLog's) with the program's log: the banner, the
// log buffer. Cannot fail: without a log the start goes on.
void SetUpStartLog(const StartLogPlan_t& plan);
