#pragma once
// Retrying system calls that a signal interrupted.
//
// For calls that return -1 and set errno on failure; any other result,
// and any other error, is handed back as it came.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

// Writes all `size` bytes of `data` to `fd`, going on after an interrupted
// or short write. False, with errno set, when a write fails otherwise (EIO
// for one that writes nothing); what went in before stays.
inline bool BWriteAll(int fd, const void* data, size_t size) {
  const char* rest = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = RetryOnEintr([&] { return write(fd, rest, size); });
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    rest += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
