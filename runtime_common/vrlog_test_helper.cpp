// Run by the log file tests for what is fixed once per process: the
// program's own log (built before main, reading VR_LOG_DEBUG then) and the
// combined-log switch (read at the first opening).
//
//   vrlog_test_helper global <dir>
//     Dumps strings while g_VRLog is closed, opens it in <dir> under the
//     executable's name, and writes through the process-wide dispatcher,
//     DumpLogStrings and GetVRLog.
//   vrlog_test_helper combined <dir> <limit>
//     Opens a log of its own in <dir> with <limit>, writes "abc", the pieces
//     "p" and "q" and the line "r"; then flips VR_COMBINED_LOGGING ("1" to
//     "0", anything else to "1") and opens a second log "other" in
//     <dir>/second, writing "def". Prints "init=<0|1>", "second=<0|1>" and,
//     for every descriptor open on a file below <dir>, "cloexec <file> <0|1>".
//   vrlog_test_helper threads <dir> <limit> <rounds>
//     Builds the process-wide log buffer, opens g_VRLog in <dir> under the
//     executable's name, moving it aside past <limit> bytes, and has 8
//     threads write <rounds> rounds of numbered messages (see
//     testing/threaded_log.h): lines through the process-wide dispatcher,
//     pieces through GetVRLog()->LogIncremental, strings through
//     DumpLogStrings; then "end". Meanwhile another thread copies the
//     buffer's newest messages again and again, as a crash dump comment
//     would. Prints the last such copy; a copy that was not whole messages
//     goes to standard error.
//   vrlog_test_helper pieces <dir>
//     Opens a log "t" in <dir> and writes the line "one", the pieces "two-a"
//     and " two-b", and the line "three".
//   vrlog_test_helper traced <dir>
//     Opens a log "t" in <dir>, has a child process attach to it as a tracer
//     and writes "while traced", then lets the tracer go and writes "after
//     detach". Prints "traced" when the tracer was seen attached.
//
// Exit status 0, or 2 for bad arguments, 3 when GetVRLog is not g_VRLog and
// 4 when no tracer could attach (the caller skips then).

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/logbuffer.h"
#include "runtime_common/vrlog.h"
#include "testing/open_descriptors.h"
#include "testing/threaded_log.h"

namespace {

int RunGlobal(const std::string& dir) {
  if (GetVRLog() != &g_VRLog) return 3;
  DumpLogStrings({"early ", "closed\n", "no newline"});
  g_VRLog.InitLog(dir.c_str(), nullptr, true, 0);
  Log("through the dispatcher");
  DumpLogStrings({"dumped"});
  GetVRLog()->Log(LogLevel_Warning, "direct");
  return 0;
}

void PrintCloseOnExec(const std::string& dir, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    for (const OpenDescriptor_t& d : DescriptorsOpenOn(dir + "/" + file)) {
      printf("cloexec %s %d\n", file.c_str(), d.bCloseOnExec ? 1 : 0);
    }
  }
}

int RunCombined(const std::string& dir, uint64_t limit) {
  CVRLog first(false);
  printf("init=%d\n", first.InitLog(dir.c_str(), nullptr, true, limit) ? 1 : 0);
  first.Log("abc");
  first.LogIncremental("p");
  first.LogIncremental("q");
  first.Log("r");

  const bool wasOn = GetEnvironmentVariable("VR_COMBINED_LOGGING") == "1";
  SetEnvironmentVariable("VR_COMBINED_LOGGING", wasOn ? "0" : "1");
  CVRLog second(false);
  printf("second=%d\n",
         second.InitLog((dir + "/second").c_str(), "other", false, 0) ? 1 : 0);
  second.Log("def");

  PrintCloseOnExec(dir, {"vrlog_test_helper.txt", "vrcombined_log.txt",
                         "second/other.txt", "second/vrcombined_log.txt"});
  return 0;
}

// The size of a crash dump comment.
constexpr size_t k_nBufferCopySize = 16384;

std::string CopyOfBuffer(CLogBuffer* buffer) {
  std::vector<char> copy(k_nBufferCopySize);
  return std::string(copy.data(), buffer->DumpLogBufferToBuffer(copy.data(), copy.size()));
}

int RunThreads(const std::string& dir, uint64_t limit, int rounds) {
  CLogBuffer* buffer = CLogBuffer::GetInstance();
  if (!g_VRLog.InitLog(dir.c_str(), nullptr, true, 0)) return 2;
  g_VRLog.SetMaxLogFileSizeForTesting(limit);

  std::atomic<bool> bWriting{true};
  std::thread copier([buffer, &bWriting] {
    bool bTornSeen = false;
    while (bWriting.load()) {
      const std::string copy = CopyOfBuffer(buffer);
      const std::string problem = ReadNumberedMessages(copy).sProblem;
      if (!problem.empty() && !bTornSeen) {
        fprintf(stderr, "torn buffer copy: %s\n", problem.c_str());
        bTornSeen = true;
      }
      std::this_thread::yield();
    }
  });
  WriteNumberedFromThreads(
      {8, rounds, true},
      {[](int t, int n) { Log(k_pchNumberedLineFormat, t, n); },
       [](int t, int n) { GetVRLog()->LogIncremental(k_pchNumberedPieceFormat, t, n); },
       [](int t, int n) {
         char text[64];
         snprintf(text, sizeof(text), k_pchNumberedDumpFormat, t, n);
         DumpLogStrings({text});
       }});
  Log("end");
  bWriting.store(false);
  copier.join();
  printf("%s", CopyOfBuffer(buffer).c_str());
  return 0;
}

// The caller bounds the run, so the waits here need no deadline.
int RunTraced(const std::string& dir) {
  CVRLog log(false);
  if (!log.InitLog(dir.c_str(), "t", false, 0)) return 2;
  // Where the Yama module restricts tracing, let the child trace us.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  int toTracer[2], fromTracer[2];
  if (pipe2(toTracer, O_CLOEXEC) != 0 || pipe2(fromTracer, O_CLOEXEC) != 0) return 2;
  const pid_t tracee = getpid();
  const pid_t tracer = fork();
  if (tracer < 0) return 2;
  if (tracer == 0) {
    close(toTracer[1]);
    close(fromTracer[0]);
    // Attached without stopping the tracee; ending the process detaches.
    char ack = ptrace(PTRACE_SEIZE, tracee, nullptr, nullptr) == 0 ? 'a' : 'e';
    if (write(fromTracer[1], &ack, 1) != 1) _exit(1);
    char c;
    while (read(toTracer[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(toTracer[0]);
  close(fromTracer[1]);
  char ack = 0;
  while (read(fromTracer[0], &ack, 1) < 0 && errno == EINTR) {
  }
  if (ack == 'a') {
    printf("traced\n");
    log.Log("while traced");
  }
  close(toTracer[1]);  // the tracer ends, which detaches it
  close(fromTracer[0]);
  int status;
  while (waitpid(tracer, &status, 0) < 0 && errno == EINTR) {
  }
  if (ack != 'a') return 4;
  log.Log("after detach");
  return 0;
}

}  // namespace

int RunPieces(const std::string& dir) {
  CVRLog log(false);
  if (!log.InitLog(dir.c_str(), "t", false, 0)) return 2;
  log.Log("one");
  log.LogIncremental("two-a");
  log.LogIncremental(" two-b");
  log.Log("three");
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "global") == 0) return RunGlobal(argv[2]);
  if (argc == 4 && strcmp(argv[1], "combined") == 0) {
    return RunCombined(argv[2], strtoull(argv[3], nullptr, 10));
  }
  if (argc == 5 && strcmp(argv[1], "threads") == 0) {
    return RunThreads(argv[2], strtoull(argv[3], nullptr, 10), atoi(argv[4]));
  }
  if (argc == 3 && strcmp(argv[1], "traced") == 0) return RunTraced(argv[2]);
  if (argc == 3 && strcmp(argv[1], "pieces") == 0) return RunPieces(argv[2]);
  fprintf(stderr,
          "usage: vrlog_test_helper global <dir> | combined <dir> <limit> | "
          "threads <dir> <limit> <rounds> | traced <dir>\n");
  return 2;
}
