#pragma once
// Test support for crash reporting: running testing/crash_test_helper,
// reading the reports that the stand-in platform client library's crash
// reporter writes (format in sim/tolva_crash_sim.cpp), and the "key: value"
// lines that the helper prints.
//
// Failure convention: these serve tests, so a report that cannot be read or
// parsed comes back with bWellFormed false for the test to assert on; a
// missing directory means no reports.

#include <map>
#include <string>
#include <vector>

#include "testing/lark_process.h"
#include "testing/traced_process.h"

struct CrashReport_t {
  std::string sPath;
  bool bWellFormed = false;
  // "version", "build date", "build time", "app id", "pid", "reason", ...
  std::map<std::string, std::string> fields;
  std::string sComment;    // exactly as set
  std::string sBacktrace;  // the frame lines

  std::string Field(const std::string& key) const;
};

// Every file in `dir` read as a report, in the order they were written by
// each process (process id, then the report counter; files of another name
// last, by name).
std::vector<CrashReport_t> ReadCrashReports(const std::string& dir);

// The value of the first "key: value" line for `key` in `text`; "(missing)"
// when there is none.
std::string OutputValue(const std::string& text, const std::string& key);

// One run of testing/crash_test_helper in the clean environment of a
// CLarkRun (temporary HOME, transcript, scenario), with its reports going to
// DumpDir().
class CCrashHelperRun : public CLarkRun {
 public:
  CCrashHelperRun();

  std::string DumpDir() const { return Home() + "/dumps"; }
  std::vector<CrashReport_t> Reports() const { return ReadCrashReports(DumpDir()); }
  ProcessResult_t RunHelper(const std::vector<std::string>& args);
  // The same under this process as tracer (see RunTraced).
  TracedRun_t RunHelperTraced(const std::vector<std::string>& args, ETraceFrom from);
};
