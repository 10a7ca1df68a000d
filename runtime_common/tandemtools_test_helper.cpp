// Test helper for what is fixed once per process.
//
//   tandemtools_test_helper [<file>]
//     Reports what Tandem_ReadVersionFile finds for a program that lies
//     where this copy of the helper lies: "<text>|<number>|<valid>" for the
//     first call; with <file>, removes that file and prints the answer of a
//     second call, which must come from the cache.
//   tandemtools_test_helper --setup-logging
//     Sets the program log up as lark does (with the log buffer, the
//     registry's log directory and a limit of 128 KiB), logs "after the
//     set-up" through the process-wide dispatcher, and prints "result=<code>",
//     "limit=<the log buffer's limit>" and one "buffered: <text>" for each
//     message in the buffer.

#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/logbuffer.h"
#include "runtime_common/tandemtools.h"
#include "runtime_common/vrlog.h"

namespace {

void Report() {
  std::string version;
  uint32_t number = 0;
  const bool valid = Tandem_ReadVersionFile(version, &number);
  printf("%s|%u|%d\n", version.c_str(), number, valid ? 1 : 0);
}

int SetUpLogging() {
  const vr::EVRInitError error =
      Tandem_SetupLogging(GetVRLog(), true, nullptr, nullptr, true, 131072);
  printf("result=%d\n", static_cast<int>(error));
  Log("after the set-up");
  // Fetched only now: a buffer made here would have missed the line.
  CLogBuffer* buffer = CLogBuffer::GetInstance();
  printf("limit=%llu\n", static_cast<unsigned long long>(buffer->GetBufferLimit()));
  for (const BufferedLogMessage_t& message : buffer->GetMessages()) {
    printf("buffered: %s", message.m_sText.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--setup-logging") == 0) return SetUpLogging();
  Report();
  if (argc > 1) {
    remove(argv[1]);
    Report();
  }
  return 0;
}
