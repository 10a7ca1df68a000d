// The program the path registry tests save with from a process of their
// own: `path_registry_test_helper <saves> <entries>` saves the registry that
// VR_PATHREG_OVERRIDE names <saves> times, alternating between the two
// registries of AlternatingRegistry (generation 0 first), and writes one
// byte to standard output after each save, so that the test can tell how
// far it got. Exit status 0 when every save succeeded, 1 at the first
// failure (after the save's own line on standard error), 2 on bad arguments.

#include <unistd.h>

#include <cstdlib>

#include "testing/test_registry.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int saves = atoi(argv[1]);
  const int entries = atoi(argv[2]);
  for (int i = 0; i < saves; ++i) {
    if (!AlternatingRegistry(i, entries).BSaveToFile()) return 1;
    if (write(1, ".", 1) != 1) return 1;
  }
  return 0;
}
