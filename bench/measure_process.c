/* Benchmark support: runs one program and prints, as one JSON line on
 * standard output, what the kernel accounted to it:
 *
 *   {"pid":N,"exit_status":N,"signal":N,"own_cpu_us":N,
 *    "with_children_cpu_us":N,"max_rss_kib":N,"wall_us":N}
 *
 *   measure_process [-o FILE] [--pid-file FILE] -- PROGRAM [ARGUMENT...]
 *
 * PROGRAM runs with this process's environment, its standard input from
 * /dev/null and its standard output and error appended to FILE (default
 * /dev/null). With --pid-file its process id is written there (a line)
 * as soon as it runs, so that a caller can watch it meanwhile.
 *
 * What each figure covers, and why it is taken the way it is:
 * - own_cpu_us: the CPU time of the program's own task, none of its
 *   children's. wait4's rusage cannot tell this: for a child it reports the
 *   child and every grandchild the child waited for, and lark waits for the
 *   shells and tools it runs through system(). So the program is first
 *   waited for with WNOWAIT, which leaves it a zombie, and its run time is
 *   read from /proc/PID/schedstat (nanoseconds, the whole life up to exit;
 *   a child's time is its own task's). That is the task that ran main:
 *   programs measured here start no threads.
 * - with_children_cpu_us, max_rss_kib: wait4's rusage, which also counts
 *   the children it waited for. Its peak resident size is the largest of
 *   the program's own and its children's; the children here (a shell and a
 *   stand-in that exits) stay far below the program. This wrapper keeps
 *   small itself and spawns without copying its memory (posix_spawn), as a
 *   child's peak also counts the memory it shared with its parent before
 *   exec.
 * - wall_us: from just before the spawn to the end of the program.
 *
 * Exit status 0 when the program ran (whatever its own status), 2 for bad
 * arguments, 1 when it could not be run or measured. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static uint64_t NowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static uint64_t TimevalUs(struct timeval tv) {
  return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}

/* The first field of /proc/PID/schedstat: nanoseconds on a CPU. False when
 * it cannot be read. */
static int ReadRunTimeNs(pid_t pid, uint64_t* ns) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/schedstat", (int)pid);
  FILE* file = fopen(path, "re");
  if (!file) return 0;
  unsigned long long value = 0;
  const int ok = fscanf(file, "%llu", &value) == 1;
  fclose(file);
  *ns = value;
  return ok;
}

static int Usage(void) {
  fprintf(stderr, "usage: measure_process [-o FILE] [--pid-file FILE] -- PROGRAM [ARGUMENT...]\n");
  return 2;
}

int main(int argc, char** argv) {
  const char* output = "/dev/null";
  const char* pidFile = NULL;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (i + 1 >= argc) return Usage();
    if (strcmp(argv[i], "-o") == 0) {
      output = argv[++i];
    } else if (strcmp(argv[i], "--pid-file") == 0) {
      pidFile = argv[++i];
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output,
                                       O_WRONLY | O_CREAT | O_APPEND, 0644) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) != 0) {
    fprintf(stderr, "measure_process: cannot set up the spawn\n");
    return 1;
  }

  const uint64_t start = NowUs();
  pid_t pid;
  const int spawnError = posix_spawnp(&pid, argv[i], &actions, NULL, argv + i, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    fprintf(stderr, "measure_process: cannot run %s: %s\n", argv[i], strerror(spawnError));
    return 1;
  }
  if (pidFile) {
    FILE* file = fopen(pidFile, "we");
    if (!file || fprintf(file, "%d\n", (int)pid) < 0 || fclose(file) != 0) {
      fprintf(stderr, "measure_process: cannot write %s\n", pidFile);
    }
  }

  siginfo_t info;
  memset(&info, 0, sizeof(info));
  while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      fprintf(stderr, "measure_process: waitid: %s\n", strerror(errno));
      return 1;
    }
  }
  const uint64_t wall = NowUs() - start;

  /* The zombie is told to its parent just before it leaves the CPU for the
   * last time, which adds its final stretch to the counter: read until two
   * readings a millisecond apart agree. */
  uint64_t ownNs = 0;
  int ownKnown = ReadRunTimeNs(pid, &ownNs);
  for (int tries = 0; ownKnown && tries < 20; ++tries) {
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
    uint64_t again = 0;
    if (!ReadRunTimeNs(pid, &again)) {
      ownKnown = 0;
      break;
    }
    if (again == ownNs) break;
    ownNs = again;
  }

  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "measure_process: wait4: %s\n", strerror(errno));
      return 1;
    }
  }
  if (!ownKnown) {
    fprintf(stderr, "measure_process: cannot read /proc/%d/schedstat\n", (int)pid);
    return 1;
  }

  printf("{\"pid\":%d,\"exit_status\":%d,\"signal\":%d,\"own_cpu_us\":%" PRIu64
         ",\"with_children_cpu_us\":%" PRIu64 ",\"max_rss_kib\":%ld,\"wall_us\":%" PRIu64 "}\n",
         (int)pid, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
         WIFSIGNALED(status) ? WTERMSIG(status) : 0, ownNs / 1000u,
         TimevalUs(usage.ru_utime) + TimevalUs(usage.ru_stime), usage.ru_maxrss, wall);
  return 0;
}
