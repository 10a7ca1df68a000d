// A small program for the crash reporting and assertion tests
// (base/vrcrash_test.cpp, runtime_common/vrassert_test.cpp). No assertion
// can be reached in lark itself, and what these units set up is fixed once
// per process, so each case runs this program afresh. It sets up crash
// handling and the assertion sink in the order lark's main does, then does
// what its command word says.
//
//   crash_test_helper [--pre-crash] COMMAND [ARGS]
//
// Standard output is unbuffered and carries "key: value" lines: first
// "version:", "handler:" (installed or default: whether SIGSEGV has a
// handler), "TolvaAppId:" and "TolvaGameId:" ("(unset)" when unset), then
// "assert: <file>:<line>: <message>" for every assertion, "pre-crash:
// fatal=<0|1>" when --pre-crash gave crash handling a pre-crash function,
// and "continued" when a command got past its request. Every log message
// goes to standard error.
//
// Commands:
//   state                     print "state: <on|debugger|variable|no crash
//                             functions>" as GetCrashReportingState tells it,
//                             then "handler:" and the variables, without
//                             setting crash handling up
//   write-dump COMMENT LINES  log LINES numbered lines, request a non-fatal dump
//   dump-when-traced          print "ready", wait for a byte on standard input,
//                             request a dump
//   crash-segv                log one line, then write to a page that cannot
//                             be written
//   dump-then-crash COMMENT   log one line, request a non-fatal dump, then do
//                             what crash-segv does
//   assert                    one non-fatal assertion
//   assert-sites              one site failing twice, another once
//   assert-fatal              one fatal assertion
//   assert-in-session         open a runtime session, bind the internal
//                             interfaces, register the sink once more, then
//                             one non-fatal assertion
//   assert-threads ROUNDS     8 threads at once, thread t logging "thread t,
//                             round r" and failing its own site, "threads"
//                             line 100 + t, with the message "thread t", in
//                             each of ROUNDS rounds
// Exit status 0 when the command went through, 2 for a usage error, 3 when
// the session could not be opened.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "base/log.h"
#include "base/logbuffer.h"
#include "base/vrcrash.h"
#include "runtime_common/tandem_internal.h"
#include "runtime_common/tandemtools.h"
#include "runtime_common/vrassert.h"
#include "tandem_api/tandem_api.h"
#include "tandem_api/tolva_api.h"

namespace {

void PrintVariable(const char* name) {
  const char* value = getenv(name);
  printf("%s: %s\n", name, value ? value : "(unset)");
}

bool BSegvHandlerInstalled() {
  struct sigaction current;
  if (sigaction(SIGSEGV, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                         : current.sa_handler != SIG_DFL;
}

void Continued() { printf("continued\n"); }

const char* StateName(ECrashReportingState state) {
  switch (state) {
    case CrashReportingState_On:
      return "on";
    case CrashReportingState_OffUnderDebugger:
      return "debugger";
    case CrashReportingState_OffByVariable:
      return "variable";
    case CrashReportingState_OffWithoutCrashFunctions:
      return "no crash functions";
  }
  return "?";
}

void PrintHandlerAndVariables() {
  printf("handler: %s\n", BSegvHandlerInstalled() ? "installed" : "default");
  PrintVariable("TolvaAppId");
  PrintVariable("TolvaGameId");
}

int WriteDump(const char* comment, const char* lineCount) {
  const long lines = strtol(lineCount, nullptr, 10);
  for (long i = 1; i <= lines; ++i) Log("helper line %05ld\n", i);
  VRWriteMiniDumpIfSetup(comment, false);
  Continued();
  return 0;
}

int DumpWhenTraced() {
  printf("ready\n");
  char go = 0;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &go, 1);
  } while (n < 0 && errno == EINTR);
  VRWriteMiniDumpIfSetup("traced", false);
  Continued();
  return 0;
}

int CrashSegv() {
  Log("about to fault\n");
  // A real fault, which no sanitizer check stands in front of.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 4;
  *static_cast<volatile char*>(page) = 1;
  return 5;
}

int AssertInSession() {
  vr::EVRInitError error = vr::VRInitError_None;
  if (!vr::TandemInternal_OpenSession(&error, vr::VRApplication_Bootstrapper, nullptr)) {
    printf("session: %d\n", static_cast<int>(error));
    return 3;
  }
  vr_internal::InitInternalInterfaces(
      [](const char* version) { return vr::VR_GetGenericInterface(version, nullptr); }, true);
  InitAssertCallback();
  AssertMsgNonFatal("in session");
  Continued();
  return 0;
}

// The threads start together, so that their assertions overlap.
int AssertFromThreads(int rounds) {
  std::mutex mutex;
  std::condition_variable started;
  bool bGo = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        started.wait(lock, [&] { return bGo; });
      }
      for (int r = 0; r < rounds; ++r) {
        Log("thread %d, round %d\n", t, r);
        CAssert::GetInstance()->AssertMsgImpl("threads", 100 + t, false, 2, "thread %d", t);
      }
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    bGo = true;
  }
  started.notify_all();
  for (std::thread& thread : threads) thread.join();
  Continued();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  int first = 1;
  const bool bPreCrash = argc > 1 && strcmp(argv[1], "--pre-crash") == 0;
  if (bPreCrash) ++first;
  if (argc <= first) {
    fprintf(stderr, "usage: %s [--pre-crash] COMMAND [ARGS]\n", argv[0]);
    return 2;
  }
  const std::string command = argv[first];
  char** args = argv + first + 1;
  const int argCount = argc - first - 1;

  CLogCallback logToStderr;
  logToStderr.Initialize([](ELogLevel, const char* text, void*) { fputs(text, stderr); },
                         nullptr);
  CLogBuffer::GetInstance();
  CAssertCallback probe;
  probe.Initialize(
      [](const char* message, const char* file, uint32_t line, bool, void*, bool*) {
        printf("assert: %s:%u: %s\n", file, line, message);
      },
      nullptr);

  TolvaAPI_IsTolvaRunning();
  if (command == "state" && argCount == 0) {
    printf("state: %s\n", StateName(GetCrashReportingState()));
    PrintHandlerAndVariables();
    return 0;
  }
  std::function<void(bool)> preCrash;
  if (bPreCrash) preCrash = [](bool fatal) { printf("pre-crash: fatal=%d\n", fatal ? 1 : 0); };
  VRCrashHandlingInit(preCrash);
  InitAssertCallback();

  printf("version: %s\n", TolvaVRVersionAsString().c_str());
  PrintHandlerAndVariables();

  if (command == "write-dump" && argCount == 2) return WriteDump(args[0], args[1]);
  if (command == "dump-when-traced") return DumpWhenTraced();
  if (command == "crash-segv") return CrashSegv();
  if (command == "dump-then-crash" && argCount == 1) {
    WriteDump(args[0], "1");
    return CrashSegv();
  }
  if (command == "assert") {
    AssertMsgNonFatal("the one site");
    Continued();
    return 0;
  }
  if (command == "assert-sites") {
    for (int i = 0; i < 2; ++i) AssertMsgNonFatal("first site");
    AssertMsgNonFatal("second site");
    Continued();
    return 0;
  }
  if (command == "assert-fatal") {
    CAssert::GetInstance()->AssertMsgImpl(__FILE__, __LINE__, true, 1, "fatal site");
    Continued();
    return 0;
  }
  if (command == "assert-in-session") return AssertInSession();
  if (command == "assert-threads" && argCount == 1) return AssertFromThreads(atoi(args[0]));
  fprintf(stderr, "unknown command or arguments: %s\n", command.c_str());
  return 2;
}
