// Test helper: reports what Tandem_ReadVersionFile finds for a program that
// lies where this copy of the helper lies. Prints "<text>|<number>|<valid>"
// for the first call; with an argument, removes that file and prints the
// answer of a second call, which must come from the cache.

#include <cstdio>
#include <string>

#include "runtime_common/tandemtools.h"

namespace {

void Report() {
  std::string version;
  uint32_t number = 0;
  const bool valid = Tandem_ReadVersionFile(version, &number);
  printf("%s|%u|%d\n", version.c_str(), number, valid ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  Report();
  if (argc > 1) {
    remove(argv[1]);
    Report();
  }
  return 0;
}
