#pragma once
// Test support: what a directory holds and the modes of its files, for
// tests that show what a file operation left behind. Failures to look are
// reported through gtest.

#include <sys/types.h>

#include <set>
#include <string>

// Every entry below `dir` (links not followed), as paths relative to it.
std::set<std::string> ListTree(const std::string& dir);

// The permission bits of `path` (links followed); 0 when it cannot be
// examined.
mode_t ModeOf(const std::string& path);
