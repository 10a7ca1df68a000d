// The floors of the whole-process benchmarks: a program linked as lark is,
// with the C++ library and jsoncpp.
//
//   lark_floor                               does nothing
//   lark_floor wait SLEEPS MS [RUNS COMMAND]  sleeps SLEEPS times for MS
//                                             milliseconds; before each of
//                                             the last RUNS sleeps it runs
//                                             COMMAND through system()
//
// Without arguments it costs what any program of lark's kind costs to start
// and end. With "wait" it makes the wake-ups (and shell commands) that one
// of lark's waits makes and nothing else, so that, run beside lark on the
// same machine at the same time, it shows what such a wait costs by itself.
// Exit status 0, or 2 for bad arguments.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <json/value.h>

namespace {

bool ParseCount(const char* text, long* value) {
  char* end = nullptr;
  *value = strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && *value >= 0;
}

int Wait(int argc, char** argv) {
  long sleeps = 0;
  long ms = 0;
  long runs = 0;
  if ((argc != 4 && argc != 6) || !ParseCount(argv[2], &sleeps) || !ParseCount(argv[3], &ms) ||
      (argc == 6 && !ParseCount(argv[4], &runs))) {
    fprintf(stderr, "usage: lark_floor [wait SLEEPS MS [RUNS COMMAND]]\n");
    return 2;
  }
  for (long i = 0; i < sleeps; ++i) {
    // The result does not matter: only the cost of running it does.
    if (sleeps - i <= runs) (void)!system(argv[5]);
    usleep(static_cast<useconds_t>(ms * 1000));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Uses jsoncpp, so that the library is loaded as it is for lark.
  const Json::Value nothing;
  if (argc >= 2 && strcmp(argv[1], "wait") == 0) return Wait(argc, argv);
  return nothing.isNull() && argc == 1 ? 0 : 2;
}
