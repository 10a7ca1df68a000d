#include "lark/answer.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

int WriteAnswer(const std::string& text, FILE* out) {
  // The process ends right after its answer: a reader that stopped early
  // (`lark --status | head -1`) makes the write fail with EPIPE, told like
  // any other failure, instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  if (fputs(text.c_str(), out) < 0 || fflush(out) != 0) {
    const int error = errno;
    fprintf(stderr, "lark: cannot write to standard output: %s\n", strerror(error));
    return -1;
  }
  return 0;
}
