// The program the process tests trace while it launches. It prints "ready"
// and waits (at most 30 seconds) for SIGUSR1, so that a tracer can attach
// before the launch, then starts its arguments with BCreateProcess and
// prints "started=<0 or 1> pid=<the id it reports>".

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sigset_t go;
  sigemptyset(&go);
  sigaddset(&go, SIGUSR1);
  if (sigprocmask(SIG_BLOCK, &go, nullptr) != 0) return 3;
  // Where tracing is kept to a process's ancestors, any tracer may attach.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 3;
  const timespec limit = {30, 0};
  int sig;
  do {
    sig = sigtimedwait(&go, nullptr, &limit);
  } while (sig < 0 && errno == EINTR);
  if (sig != SIGUSR1) return 4;

  uint32_t pid = 0;
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  const bool started = BCreateProcess(argv[1], arguments, "", &pid, false, nullptr);
  dprintf(STDOUT_FILENO, "started=%d pid=%u\n", started ? 1 : 0, pid);
  return 0;
}
