#pragma once
// Test support: runs a piece of a test in a forked child, for what must not
// touch the test process itself (resource limits, dropped rights). The
// child makes no gtest checks of its own; it reports only fn's result.

#include <sys/types.h>

#include <functional>

// The account unprivileged children run under.
inline constexpr uid_t k_uidNobody = 65534;

// fn's result as 1 or 0; -1 when the child could not be made or did not end
// through returning from fn.
int RunInForkedChild(const std::function<bool()>& fn);

// Runs `fn` without the power to ignore file permissions: directly for an
// ordinary user, in a forked child switched to the nobody account for root.
// fn's result as 1 or 0, or -1 when rights could not be dropped.
int RunUnprivileged(const std::function<bool()>& fn);
