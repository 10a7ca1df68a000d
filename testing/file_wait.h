#pragma once
// Test support: bounded waits woken by descriptors (inotify, pidfd, pipes)
// rather than by timed polls. Every wait gives up after 10 seconds and then
// returns false.

#include <chrono>
#include <functional>
#include <string>

constexpr std::chrono::seconds k_WaitLimit{10};

// Waits on `fd` until `done` holds or the limit passes: `done` is asked
// again whenever `fd` becomes readable, whose pending input is then drained.
// With `fd` -1, `done` is asked once.
bool WaitOn(int fd, const std::function<bool()>& done);

// Waits until `done` holds, asking it again whenever an entry of the
// directory holding `path` is created, written or moved in.
bool WaitForChangeBeside(const std::string& path, const std::function<bool()>& done);

// Waits for `path` to appear.
bool WaitForFile(const std::string& path);
