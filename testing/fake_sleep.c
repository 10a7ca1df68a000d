/* Test support, preloaded into the program under test: every sleep returns
 * at once, and when LARK_FAKE_SLEEP_LOG names a file, each requested
 * duration is appended to it as one JSON line {"call":"sleep","us":N}. The
 * lines are written with O_APPEND in one write each, so the file may be the
 * one other parts of the process append their own lines to. A failure to
 * record is reported on standard error; the sleep still returns at once.
 *
 * LARK_FAKE_SLEEP_END_CHILD="N:PID" ends a watched process at an exact
 * point of a wait instead of after some wall-clock time: the process whose
 * child PID is, at its N-th sleep (counted from its start, after recording
 * it), kills that child and reaps it before the sleep returns. Processes
 * that inherit the variable without having PID as their child leave it
 * alone. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char k_pchLogVariable[] = "LARK_FAKE_SLEEP_LOG";
static const char k_pchEndChildVariable[] = "LARK_FAKE_SLEEP_END_CHILD";

/* Sleeps of this process so far. */
static unsigned long g_sleeps;

static void report(const char* what) {
  char line[256];
  int n = snprintf(line, sizeof(line), "fake_sleep: %s: %s\n", what, strerror(errno));
  if (n > 0) (void)!write(STDERR_FILENO, line, (size_t)n);
}

static void record(uint64_t microseconds) {
  const char* path = getenv(k_pchLogVariable);
  if (!path || !*path) return;

  char line[64];
  int n = snprintf(line, sizeof(line), "{\"call\":\"sleep\",\"us\":%llu}\n",
                   (unsigned long long)microseconds);
  if (n <= 0 || (size_t)n >= sizeof(line)) return;

  int fd;
  do {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    report(path);
    return;
  }
  ssize_t written;
  do {
    written = write(fd, line, (size_t)n);
  } while (written < 0 && errno == EINTR);
  if (written != n) report("write");
  if (close(fd) != 0 && errno != EINTR) report("close");
}

static void end_child_if_due(void) {
  const unsigned long sleeps = __atomic_add_fetch(&g_sleeps, 1, __ATOMIC_SEQ_CST);
  const char* value = getenv(k_pchEndChildVariable);
  if (!value || !*value) return;

  unsigned long due = 0;
  long pid = 0;
  char rest = 0;
  if (sscanf(value, "%lu:%ld%c", &due, &pid, &rest) != 2 || due == 0 || pid <= 0) {
    static const char k_pchBad[] = "fake_sleep: LARK_FAKE_SLEEP_END_CHILD is not N:PID\n";
    (void)!write(STDERR_FILENO, k_pchBad, sizeof(k_pchBad) - 1);
    return;
  }
  if (sleeps != due) return;

  /* Only the parent can reap it, so that it is gone, not a zombie, when the
   * sleep returns. */
  siginfo_t info;
  if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  if (kill((pid_t)pid, SIGKILL) != 0) {
    report("kill");
    return;
  }
  while (waitpid((pid_t)pid, NULL, 0) < 0) {
    if (errno != EINTR) {
      report("waitpid");
      return;
    }
  }
}

static void on_sleep(uint64_t microseconds) {
  const int saved_errno = errno;  /* a sleep that returns 0 leaves errno be */
  record(microseconds);
  end_child_if_due();
  errno = saved_errno;
}

static uint64_t to_microseconds(const struct timespec* ts) {
  if (!ts || ts->tv_sec < 0 || ts->tv_nsec < 0) return 0;
  return (uint64_t)ts->tv_sec * 1000000u + (uint64_t)ts->tv_nsec / 1000u;
}

int usleep(useconds_t usec) {
  on_sleep(usec);
  return 0;
}

unsigned int sleep(unsigned int seconds) {
  on_sleep((uint64_t)seconds * 1000000u);
  return 0;
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L) {
    errno = EINVAL;
    return -1;
  }
  on_sleep(to_microseconds(req));
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req,
                    struct timespec* rem) {
  if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L) return EINVAL;
  struct timespec wait = *req;
  if (flags & TIMER_ABSTIME) {
    /* An absolute deadline: record how far ahead of now it lay. */
    struct timespec now;
    if (clock_gettime(clock, &now) != 0) return errno;
    wait.tv_sec = req->tv_sec - now.tv_sec;
    wait.tv_nsec = req->tv_nsec - now.tv_nsec;
    if (wait.tv_nsec < 0) {
      wait.tv_nsec += 1000000000L;
      wait.tv_sec -= 1;
    }
    if (wait.tv_sec < 0) wait.tv_sec = wait.tv_nsec = 0;
  }
  on_sleep(to_microseconds(&wait));
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}
