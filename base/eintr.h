#pragma once
// Retrying system calls that a signal interrupted.
//
// For calls that return -1 and set errno on failure; any other result,
// and any other error, is handed back as it came.

#include <cerrno>

// Runs `fn` (a system call that returns -1 on failure) again until it is
// not interrupted. Its last result, with errno as that call left it.
template <typename Fn>
auto RetryOnEintr(Fn fn) {
  decltype(fn()) rc;
  do {
    rc = fn();
  } while (rc == -1 && errno == EINTR);
  return rc;
}
