#pragma once
// Test support: runs a test binary as a whole (its tests, the programs they
// start, and what those start) in PID and mount namespaces of its own with a
// /proc of its own, so that a test that looks for a process by name (a
// "heron") finds only what it started, whatever else runs on the machine.
// As root the namespaces are made directly; as another user inside a user
// namespace that maps only that user's own ids, so that the tests keep
// that user's rights. The namespace ends with the binary: whatever is still
// running in it is killed.
//
// Where no namespace can be had (refused by the kernel or a container), the
// binary runs as before, sharing the machine's processes, and a test that
// finds a guarded process it did not start is skipped with the reason.
//
// The outcome travels in the variable LARK_TEST_NAMESPACE to the tests and
// everything they start: "own", or the reason the processes are shared. A
// binary started with it already set stays where it is (a gtest death
// test's child, or a developer who sets it to run the tests under a
// debugger).

#include <string>

// The whole main of a test binary: enters the namespaces, then runs the
// tests selected on the command line and returns their status. Where the
// processes are shared and `pchGuardedProcess` is not null, every test
// finding a process of that name running when it starts is skipped. Set-up
// failures are not fatal: they become the reason the processes are shared.
int RunTestsInOwnProcessNamespaces(int argc, char** argv, const char* pchGuardedProcess);

// "" when this process runs in namespaces of its own; else why it shares
// the machine's processes.
std::string SharedProcessesReason();
