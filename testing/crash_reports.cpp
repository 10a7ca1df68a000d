#include "testing/crash_reports.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <tuple>

namespace {

namespace fs = std::filesystem;

constexpr char k_pchHeader[] = "tolva-sim crash report\n";
constexpr char k_pchCommentLine[] = "comment:\n";
constexpr char k_pchBacktraceLine[] = "\nbacktrace:\n";

// (pid, counter) from "tolva-sim-<pid>-<n>-<time>.txt"; other names sort last.
std::tuple<unsigned long, unsigned long, std::string> SortKey(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  // ~0ul sorts names without the prefix or without a counter after every numbered one; the name
  // breaks ties.
  unsigned long pid = ~0ul, counter = ~0ul;
  const std::string prefix = "tolva-sim-";
  if (name.compare(0, prefix.size(), prefix) == 0) {
    char* end = nullptr;
    pid = strtoul(name.c_str() + prefix.size(), &end, 10);
    // For "tolva-sim-412-3-x.txt", pid is 412, end stops on the following '-', and counter is 3.
    if (end && *end == '-') counter = strtoul(end + 1, nullptr, 10);
  }
  return {pid, counter, name};
}

CrashReport_t ParseReport(const std::string& path) {
  CrashReport_t report;
  report.sPath = path;
  const std::string text = ReadWholeFile(path);
  // Each check that fails returns early with bWellFormed still false, keeping the path and any
  // fields already read.
  if (text.compare(0, sizeof(k_pchHeader) - 1, k_pchHeader) != 0) return report;

  size_t pos = sizeof(k_pchHeader) - 1;
  for (;;) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) return report;
    const std::string line = text.substr(pos, end + 1 - pos);
    pos = end + 1;
    if (line == k_pchCommentLine) break;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) return report;
    // The value drops ": " and the newline, so "pid: 7\n" gives key "pid" and value "7"; a
    // repeated key keeps its last value.
    report.fields[line.substr(0, colon)] = line.substr(colon + 2, line.size() - colon - 3);
  }
  const std::string count = report.Field("comment bytes");
  char* end = nullptr;
  const unsigned long bytes = strtoul(count.c_str(), &end, 10);
  // Rejects a missing or non-numeric count and one that reaches past the end of the text.
  if (count.empty() || *end != '\0' || pos + bytes > text.size()) return report;
  report.sComment = text.substr(pos, bytes);
  pos += bytes;
  if (text.compare(pos, sizeof(k_pchBacktraceLine) - 1, k_pchBacktraceLine) != 0) return report;
  // The backtrace is everything after the marker, up to the end of the file.
  report.sBacktrace = text.substr(pos + sizeof(k_pchBacktraceLine) - 1);
  report.bWellFormed = true;
  return report;
}

}  // namespace

std::string CrashReport_t::Field(const std::string& key) const {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string() : found->second;
}

std::vector<CrashReport_t> ReadCrashReports(const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code error;
  // A missing or unreadable directory sets error and ends the loop, so it gives no reports.
  for (fs::directory_iterator it(dir, error), last; !error && it != last; it.increment(error)) {
    paths.push_back(it->path().string());
  }
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return SortKey(a) < SortKey(b);
  });
  std::vector<CrashReport_t> reports;
  for (const std::string& path : paths) reports.push_back(ParseReport(path));
  return reports;
}

std::string OutputValue(const std::string& text, const std::string& key) {
  const std::string start = key + ": ";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, start.size(), start) == 0) {
      return text.substr(pos + start.size(), end - pos - start.size());
    }
    pos = end + 1;
  }
  return "(missing)";
}

CCrashHelperRun::CCrashHelperRun() {
  // The dump directory is set only when there is a home to put it in.
  if (!Home().empty()) SetEnvironment("TOLVA_SIM_DUMP_DIR", DumpDir());
}

ProcessResult_t CCrashHelperRun::RunHelper(const std::vector<std::string>& args) {
  return Run(args, LARK_CRASH_TEST_HELPER);
}

TracedRun_t CCrashHelperRun::RunHelperTraced(const std::vector<std::string>& args,
                                             ETraceFrom from) {
  std::vector<std::string> argv = {LARK_CRASH_TEST_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  // The sanitizer's leak check at exit cannot run under a tracer.
  std::vector<std::string> env;
  for (const std::string& entry : Environment()) {
    env.push_back(entry.rfind("ASAN_OPTIONS=", 0) == 0 ? entry + ":detect_leaks=0" : entry);
  }
  return RunTraced(argv, env, from);
}
