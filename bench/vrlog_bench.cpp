// Complete log lines per second through a CVRLog, flushed per line as lark
// writes them, measured side by side with a floor and with spdlog:
//
//   floor   fprintf of the same line (the same format and argument, a time
//           stamp of the same form) and fflush, to a file in the same
//           directory
//   spdlog  a logger with a basic_file_sink and flush_on(info), its pattern
//           giving a line of the same form and length
//
// Each figure is the median CPU time per line over repetitions that run in
// random order (Google Benchmark's interleaving), so that a machine busy
// with other work slows all three alike instead of misleading one ratio.
// CPU time rather than wall time: every line is formatted and handed to the
// kernel (the page cache) within the call, nothing waits on the disk, and
// time lost to other processes on a shared machine is left out.
//
// All three let their file grow to 10 MiB and then move it aside, as lark
// does (the previous file deleted, the file renamed, a new one opened),
// inside the timed loop: lark's move-aside is part of what a line costs,
// and doing the same for the other two keeps the comparison even and the
// files small.
//
// Also printed, not judged: what one tracer check (Plat_IsInDebugSession,
// which a CVRLog makes for every line to echo it while a debugger is
// attached) costs on its own.
//
// Any Google Benchmark option may be given; the defaults set here come
// first, so that the command line overrides them. Exit status 0 when the
// benchmarks ran, whether or not a goal was met; 1 when they could not.

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/file_utils.h"
#include "base/process.h"
#include "base/systemtime.h"
#include "runtime_common/vrlog.h"

namespace {

// A line lark writes at every start, with a path of a usual length; the
// floor writes it whole with one format.
constexpr char k_pchTextFormat[] = "Reset Runtime based on Executable: %s\n";
constexpr char k_pchFloorFormat[] = "%s [%s] - Reset Runtime based on Executable: %s\n";
constexpr char k_pchTextArgument[] = "/home/user/.local/share/tandem/runtime/bin/linux64";

constexpr double k_flGoalOfFloor = 0.9;
constexpr double k_flGoalOfSpdlog = 1.0;

std::string g_sDirectory;
std::string g_sStamp;  // a real time stamp, for the floor's line
std::unique_ptr<CVRLog> g_pLog;

// Moves `path` aside as lark moves its log: the previous file deleted, the
// file renamed to it.
void MoveAside(const std::string& path) {
  const std::string previous = path + ".previous";
  BDeleteFileIfExists(previous.c_str());
  BRenameFile(path.c_str(), previous.c_str());
}

void BM_LarkLine(benchmark::State& state) {
  for (auto _ : state) g_pLog->Log(k_pchTextFormat, k_pchTextArgument);
  state.SetItemsProcessed(state.iterations());
}

class CFloorFile {
 public:
  explicit CFloorFile(std::string path) : m_sPath(std::move(path)) { Open(); }
  ~CFloorFile() {
    if (m_pFile) fclose(m_pFile);
  }
  bool IsOpen() const { return m_pFile != nullptr; }

  void WriteLine() {
    const int n = fprintf(m_pFile, k_pchFloorFormat, g_sStamp.c_str(), "Info", k_pchTextArgument);
    fflush(m_pFile);
    // Counted with a zero byte, as lark counts its lines.
    m_nSize += static_cast<uint64_t>(n > 0 ? n : 0) + 1;
    if (m_nSize > CVRLog::k_nMaxLogFileSize) {
      FILE* old = m_pFile;
      MoveAside(m_sPath);
      Open();
      fclose(old);
    }
  }

 private:
  void Open() {
    m_pFile = fopen(m_sPath.c_str(), "ae");
    m_nSize = 0;
  }

  std::string m_sPath;
  FILE* m_pFile = nullptr;
  uint64_t m_nSize = 0;
};

std::unique_ptr<CFloorFile> g_pFloor;

void BM_FloorLine(benchmark::State& state) {
  for (auto _ : state) g_pFloor->WriteLine();
  state.SetItemsProcessed(state.iterations());
}

class CSpdlogFile {
 public:
  explicit CSpdlogFile(std::string path) : m_sPath(std::move(path)) { Open(); }

  void WriteLine() {
    m_pLogger->info("Reset Runtime based on Executable: {}", k_pchTextArgument);
    m_nSize += m_nLineSize;
    if (m_nSize > CVRLog::k_nMaxLogFileSize) {
      std::shared_ptr<spdlog::logger> old = m_pLogger;
      MoveAside(m_sPath);
      Open();
    }
  }

  // The size of the lines written, counted as lark counts its own; taken
  // from the file before the first move aside.
  void SetLineSize(uint64_t nBytes) { m_nLineSize = nBytes; }

 private:
  void Open() {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(m_sPath);
    m_pLogger = std::make_shared<spdlog::logger>("bench", std::move(sink));
    m_pLogger->set_pattern("%a %b %d %Y %H:%M:%S.%f [%l] - %v");
    m_pLogger->flush_on(spdlog::level::info);
    m_nSize = 0;
  }

  std::string m_sPath;
  std::shared_ptr<spdlog::logger> m_pLogger;
  uint64_t m_nSize = 0;
  uint64_t m_nLineSize = 1;
};

std::unique_ptr<CSpdlogFile> g_pSpdlog;

void BM_SpdlogLine(benchmark::State& state) {
  for (auto _ : state) g_pSpdlog->WriteLine();
  state.SetItemsProcessed(state.iterations());
}

void BM_TracerCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Plat_IsInDebugSession());
}

// Shows the aggregates on the console and keeps every repetition's CPU
// time per iteration, by benchmark name.
class CCollectingReporter : public benchmark::ConsoleReporter {
 public:
  // In colour only on a terminal.
  CCollectingReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        shown.push_back(run);
      } else if (run.iterations > 0 && !run.error_occurred) {
        m_times[run.run_name.function_name].push_back(run.cpu_accumulated_time /
                                                      static_cast<double>(run.iterations));
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // Seconds per line; 0 when the benchmark did not run.
  double Median(const std::string& name) const {
    auto it = m_times.find(name);
    if (it == m_times.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  size_t Count(const std::string& name) const {
    auto it = m_times.find(name);
    return it == m_times.end() ? 0 : it->second.size();
  }

 private:
  std::map<std::string, std::vector<double>> m_times;
};

// The size of the first line of `path` plus one, as lark counts a line.
uint64_t FirstLineSize(const std::string& path) {
  FILE* file = fopen(path.c_str(), "re");
  if (!file) return 1;
  char line[4096];
  const bool ok = fgets(line, sizeof(line), file) != nullptr;
  fclose(file);
  return ok ? strlen(line) + 1 : 1;
}

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
  // The echo to standard error must not be measured along.
  unsetenv("VR_LOG_DEBUG");

  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lark-vrlog-bench-XXXXXX";
  std::vector<char> dirBuffer(pattern.begin(), pattern.end());
  dirBuffer.push_back('\0');
  if (!mkdtemp(dirBuffer.data())) {
    perror("vrlog_bench: mkdtemp");
    return 1;
  }
  g_sDirectory = dirBuffer.data();
  g_sStamp = GetVRLogTimeString(true);

  g_pLog.reset(new CVRLog(false));
  if (!g_pLog->InitLog(g_sDirectory.c_str(), "lark", false, 0)) {
    fprintf(stderr, "vrlog_bench: cannot open a log in %s\n", g_sDirectory.c_str());
    return 1;
  }
  g_pFloor.reset(new CFloorFile(g_sDirectory + "/floor.txt"));
  g_pSpdlog.reset(new CSpdlogFile(g_sDirectory + "/spdlog.txt"));
  if (!g_pFloor->IsOpen()) {
    fprintf(stderr, "vrlog_bench: cannot open %s/floor.txt\n", g_sDirectory.c_str());
    return 1;
  }
  // One line each, to learn spdlog's line size and to show the lines alike.
  g_pLog->Log(k_pchTextFormat, k_pchTextArgument);
  g_pFloor->WriteLine();
  g_pSpdlog->WriteLine();
  g_pSpdlog->SetLineSize(FirstLineSize(g_sDirectory + "/spdlog.txt"));

  std::vector<char*> args = {argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=15",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_min_time=0.05"};
  for (std::string& d : defaults) args.push_back(&d[0]);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int nArgs = static_cast<int>(args.size());
  benchmark::Initialize(&nArgs, args.data());
  if (benchmark::ReportUnrecognizedArguments(nArgs, args.data())) return 1;

  benchmark::RegisterBenchmark("log_line/lark_CVRLog", BM_LarkLine)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("log_line/floor_fprintf_fflush", BM_FloorLine)
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("log_line/spdlog_basic_file_sink", BM_SpdlogLine)
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("tracer_check", BM_TracerCheck)->Unit(benchmark::kNanosecond);

  CCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  printf("\nThe lines as written (%s):\n", g_sDirectory.c_str());
  for (const char* file : {"lark.txt", "floor.txt", "spdlog.txt"}) {
    FILE* f = fopen((g_sDirectory + "/" + file).c_str(), "re");
    char line[4096] = "";
    if (f && fgets(line, sizeof(line), f)) printf("  %-10s %s", file, line);
    if (f) fclose(f);
  }

  const double lark = reporter.Median("log_line/lark_CVRLog");
  const double floor = reporter.Median("log_line/floor_fprintf_fflush");
  const double spd = reporter.Median("log_line/spdlog_basic_file_sink");
  const double tracer = reporter.Median("tracer_check");
  printf("\nComplete log lines, CPU time per line (median of %zu interleaved runs each):\n",
         reporter.Count("log_line/lark_CVRLog"));
  auto row = [](const char* what, double seconds) {
    if (seconds > 0) {
      printf("  %-40s %8.0f ns  %6.2f M lines/s\n", what, seconds * 1e9, 1e-6 / seconds);
    } else {
      printf("  %-40s (not run)\n", what);
    }
  };
  row("lark: CVRLog::Log, flushed per line", lark);
  row("floor: fprintf + fflush of the same line", floor);
  row("spdlog: basic_file_sink, flush_on(info)", spd);
  if (tracer > 0) {
    printf("  of lark's line, its tracer check alone: %.0f ns (not judged)\n", tracer * 1e9);
  }
  if (lark > 0 && floor > 0 && spd > 0) {
    const double ofFloor = floor / lark;
    const double ofSpdlog = spd / lark;
    printf("  lark / floor  = %.2f of the floor's lines per second (goal >= %.2f): %s\n",
           ofFloor, k_flGoalOfFloor, Verdict(ofFloor >= k_flGoalOfFloor));
    printf("  lark / spdlog = %.2f of spdlog's lines per second (goal >= %.2f): %s\n",
           ofSpdlog, k_flGoalOfSpdlog, Verdict(ofSpdlog >= k_flGoalOfSpdlog));
  } else {
    printf("  (a filter left out a log benchmark: no ratios)\n");
  }

  g_pLog.reset();
  g_pFloor.reset();
  g_pSpdlog.reset();
  for (const char* file : {"lark.txt", "lark.previous.txt", "floor.txt", "floor.txt.previous",
                           "spdlog.txt", "spdlog.txt.previous"}) {
    BDeleteFileIfExists((g_sDirectory + "/" + file).c_str());
  }
  rmdir(g_sDirectory.c_str());
  return 0;
}
