// The crash reporter of the simulated platform client library. Installed by
// TolvaAPI_UseBreakpadCrashHandler, it catches the fatal signals on an
// alternate stack and writes a text report of the crash; on request it
// writes the same kind of report for the running process and returns.
//
// A report is one file "tolva-sim-<pid>-<n>-<seconds>.<nanoseconds>.txt" in
// the directory named by TOLVA_SIM_DUMP_DIR, or else in
// $XDG_DATA_HOME/tolva-sim/dumps (when that is an absolute path), or else in
// $HOME/.local/share/tolva-sim/dumps; the directory is settled at
// installation and made, with its parents, by the first report. It is written under a ".tmp" name and renamed when
// complete. Its lines:
//
//   tolva-sim crash report
//   version: <version text given at installation>
//   build date: <date text>
//   build time: <time text>
//   app id: <id last set, decimal>
//   pid: <process id>
//   reason: signal <number> (<name>)   or   reason: requested
//   comment bytes: <n>
//   comment:
//   <the n bytes of the comment last set, as they are>
//   backtrace:
//   <one line per frame>
//
// Everything the signal handler needs is prepared at installation; the
// handler itself makes only async-signal-safe calls. Failures are reported
// on standard error and never end the host process.

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tandem_api/tolva_api.h"

namespace {

constexpr int k_rgCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr size_t k_nTextSize = 256;
constexpr size_t k_nPathSize = 4096;
constexpr size_t k_nCommentSize = 65536;
constexpr int k_nMaxFrames = 64;
constexpr size_t k_nAltStackSize = 256 * 1024;
constexpr char k_pchReportPrefix[] = "/tolva-sim-";

// Copies of what the installer was given, in static storage so that the
// signal handler reads them without allocating.
char g_szVersion[k_nTextSize];
char g_szBuildDate[k_nTextSize];
char g_szBuildTime[k_nTextSize];
char g_szDirectory[k_nPathSize];  // empty: no report can be written
void (*g_pfnPreDump)(void*) = nullptr;
void* g_pPreDumpContext = nullptr;
std::atomic<uint32_t> g_unAppId{0};
std::atomic<bool> g_bInstalled{false};
std::atomic<uint32_t> g_unReportCounter{0};

// The comment: written under the mutex, read by the signal handler without
// it (a crash in the middle of a change may show a mixed comment).
std::mutex g_commentMutex;
char g_szComment[k_nCommentSize];
std::atomic<size_t> g_unCommentLength{0};

alignas(16) char g_altStack[k_nAltStackSize];

void CopyText(char* target, size_t size, const char* text) {
  snprintf(target, size, "%s", text ? text : "");
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    default: return "unknown";
  }
}

// Async-signal-safe text building in a caller's fixed buffer; what does not
// fit is cut.
class CFixedText {
 public:
  CFixedText(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }
  CFixedText& Add(const char* text) {
    while (*text && m_length + 1 < m_size) m_buffer[m_length++] = *text++;
    m_buffer[m_length] = '\0';
    return *this;
  }
  CFixedText& AddNumber(uint64_t value, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < minDigits);
    char reversed[24];
    for (int i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
    reversed[n] = '\0';
    return Add(reversed);
  }
  const char* Text() const { return m_buffer; }
  size_t Length() const { return m_length; }

 private:
  char* m_buffer;
  size_t m_size;
  size_t m_length = 0;
};

// Writes all of `bytes`, retrying on EINTR; false on any other failure.
bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteText(int fd, const char* text) { return WriteAll(fd, text, strlen(text)); }

void ReportProblem(const char* what, const char* path) {
  char line[k_nPathSize + 128];
  CFixedText text(line, sizeof(line));
  text.Add("libtolva_api (sim): ").Add(what).Add(" ").Add(path).Add("\n");
  WriteAll(STDERR_FILENO, text.Text(), text.Length());
}

// Makes the report directory with its parents; what exists already is
// left alone. Async-signal-safe.
void MakeDirectory() {
  char path[k_nPathSize];
  CFixedText copy(path, sizeof(path));
  copy.Add(g_szDirectory);
  for (size_t i = 1; i < copy.Length(); ++i) {
    if (path[i] != '/') continue;
    path[i] = '\0';
    mkdir(path, 0700);
    path[i] = '/';
  }
  mkdir(path, 0700);
}

// Writes one report; `sig` 0 means a requested one. Async-signal-safe.
void WriteReport(int sig) {
  if (g_szDirectory[0] == '\0') return;
  MakeDirectory();
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t pid = static_cast<uint64_t>(getpid());

  char finalPath[k_nPathSize + 96];
  CFixedText name(finalPath, sizeof(finalPath));
  name.Add(g_szDirectory).Add(k_pchReportPrefix).AddNumber(pid).Add("-");
  name.AddNumber(g_unReportCounter.fetch_add(1) + 1).Add("-");
  name.AddNumber(static_cast<uint64_t>(now.tv_sec)).Add(".");
  name.AddNumber(static_cast<uint64_t>(now.tv_nsec), 9).Add(".txt");
  char tempPath[sizeof(finalPath) + 8];
  CFixedText temp(tempPath, sizeof(tempPath));
  temp.Add(finalPath).Add(".tmp");

  int fd;
  do {
    fd = open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ReportProblem("cannot write a crash report in", g_szDirectory);
    return;
  }

  char header[4 * k_nTextSize + 256];
  CFixedText text(header, sizeof(header));
  text.Add("tolva-sim crash report\nversion: ").Add(g_szVersion);
  text.Add("\nbuild date: ").Add(g_szBuildDate);
  text.Add("\nbuild time: ").Add(g_szBuildTime);
  text.Add("\napp id: ").AddNumber(g_unAppId.load());
  text.Add("\npid: ").AddNumber(pid);
  if (sig == 0) {
    text.Add("\nreason: requested");
  } else {
    text.Add("\nreason: signal ").AddNumber(static_cast<uint64_t>(sig));
    text.Add(" (").Add(SignalName(sig)).Add(")");
  }
  size_t commentLength = g_unCommentLength.load();
  if (commentLength >= k_nCommentSize) commentLength = k_nCommentSize - 1;
  text.Add("\ncomment bytes: ").AddNumber(commentLength).Add("\ncomment:\n");

  bool ok = WriteAll(fd, text.Text(), text.Length()) &&
            WriteAll(fd, g_szComment, commentLength) && WriteText(fd, "\nbacktrace:\n");
  if (ok) {
    void* frames[k_nMaxFrames];
    const int count = backtrace(frames, k_nMaxFrames);
    backtrace_symbols_fd(frames, count, fd);
  }
  if (close(fd) != 0 && errno != EINTR) ok = false;
  if (!ok || rename(tempPath, finalPath) != 0) {
    unlink(tempPath);
    ReportProblem("cannot write a crash report in", g_szDirectory);
  }
}

// Writes the report, then lets the signal take its default course, so that
// the process dies of it.
void CrashHandler(int sig, siginfo_t*, void*) {
  const int savedErrno = errno;
  if (g_pfnPreDump) g_pfnPreDump(g_pPreDumpContext);
  WriteReport(sig);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  // Pending until the handler returns; a fault would also recur on return.
  raise(sig);
  errno = savedErrno;
}

// Settles the report directory; it is made when the first report is written.
void PrepareDirectory() {
  std::string directory;
  const char* configured = getenv("TOLVA_SIM_DUMP_DIR");
  const char* dataHome = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  if (configured && *configured) {
    directory = configured;
  } else if (dataHome && dataHome[0] == '/') {
    directory = std::string(dataHome) + "/tolva-sim/dumps";
  } else if (home && *home) {
    directory = std::string(home) + "/.local/share/tolva-sim/dumps";
  } else {
    g_szDirectory[0] = '\0';
    fprintf(stderr, "libtolva_api (sim): no HOME, crash reports are not written\n");
    return;
  }
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.size() >= k_nPathSize) {
    g_szDirectory[0] = '\0';
    fprintf(stderr, "libtolva_api (sim): crash report directory name too long\n");
    return;
  }
  CopyText(g_szDirectory, sizeof(g_szDirectory), directory.c_str());
}

}  // namespace

void TolvaAPI_UseBreakpadCrashHandler(const char* version, const char* buildDate,
                                      const char* buildTime, bool /*fullMemoryDumps*/,
                                      void* context, void (*preDump)(void*)) {
  CopyText(g_szVersion, sizeof(g_szVersion), version);
  CopyText(g_szBuildDate, sizeof(g_szBuildDate), buildDate);
  CopyText(g_szBuildTime, sizeof(g_szBuildTime), buildTime);
  g_pfnPreDump = preDump;
  g_pPreDumpContext = context;
  PrepareDirectory();

  // The first backtrace loads the unwinder, which must not happen in a
  // signal handler.
  void* frame[1];
  backtrace(frame, 1);

  // A stack overflow leaves no stack for the handler: give it its own (for
  // the installing thread).
  stack_t stack;
  memset(&stack, 0, sizeof(stack));
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof(g_altStack);
  if (sigaltstack(&stack, nullptr) != 0) {
    fprintf(stderr, "libtolva_api (sim): sigaltstack: %s\n", strerror(errno));
  }

  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = CrashHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : k_rgCrashSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : k_rgCrashSignals) {
    if (sigaction(sig, &action, nullptr) != 0) {
      fprintf(stderr, "libtolva_api (sim): cannot handle %s: %s\n", SignalName(sig),
              strerror(errno));
    }
  }
  g_bInstalled.store(true);
}

void TolvaAPI_SetBreakpadAppID(uint32_t appId) { g_unAppId.store(appId); }

void TolvaAPI_SetMiniDumpComment(const char* comment) {
  std::lock_guard<std::mutex> lock(g_commentMutex);
  const size_t length = comment ? strnlen(comment, k_nCommentSize - 1) : 0;
  memcpy(g_szComment, comment ? comment : "", length);
  g_szComment[length] = '\0';
  g_unCommentLength.store(length);
}

// Left out of the build that simulates a library without it.
#ifndef TOLVA_SIM_WITHOUT_WRITE_MINIDUMP
void TolvaAPI_WriteMiniDump(uint32_t, void*, uint32_t) {
  if (!g_bInstalled.load()) {
    fprintf(stderr, "libtolva_api (sim): no crash handler installed, no dump written\n");
    return;
  }
  // Outside the lock: the callback may set the comment.
  if (g_pfnPreDump) g_pfnPreDump(g_pPreDumpContext);
  std::lock_guard<std::mutex> lock(g_commentMutex);
  WriteReport(0);
}
#endif
