#include "runtime_common/vrlog.h"

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_utils.h"
#include "testing/captured_output.h"
#include "testing/lark_process.h"
#include "testing/log_text.h"
#include "testing/open_descriptors.h"
#include "testing/scoped_environment.h"
#include "testing/scoped_temp_dir.h"
#include "testing/threaded_log.h"

namespace {

constexpr size_t k_nStampLength = 31;  // "Wed Dec 09 2026 13:03:34.041763"
const size_t k_nInfoHeaderLength = k_nStampLength + strlen(" [Info] - ");
constexpr std::chrono::milliseconds k_durHelperTimeout{20000};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sets the modification time `age` seconds into the past (negative: future).
bool SetAge(const std::string& path, int64_t age) {
  struct timespec times[2];
  times[0].tv_sec = time(nullptr) - age;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

class VRLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
  // Opens `log` as "t" in the temporary directory, without a limit.
  void Open(CVRLog& log) {
    ASSERT_TRUE(log.InitLog(m_dir.path().c_str(), "t", false, 0));
    ASSERT_EQ(m_dir.At("t.txt"), log.GetLogPath());
  }
  std::string Content() const { return UnstampedFile(m_dir.At("t.txt")); }

  ScopedTempDir m_dir;
};

ProcessResult_t RunHelper(const std::vector<std::string>& args,
                          const std::vector<std::string>& env,
                          const std::string& outputFile) {
  std::vector<std::string> argv = {LARK_VRLOG_TEST_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = env;
  const std::string tsanOptions = InheritedTsanOptions();
  if (!tsanOptions.empty()) environment.push_back("TSAN_OPTIONS=" + tsanOptions);
  CChildProcess child;
  if (!child.Start(argv, environment, outputFile)) return ProcessResult_t();
  return child.Wait(k_durHelperTimeout);
}

}  // namespace

TEST_F(VRLogTest, LinesCarryStampAndLevelAndEndInOneNewline) {
  CVRLog log(false);
  Open(log);
  struct Row {
    ELogLevel level;
    const char* text;
    const char* expected;  // "" when nothing is written
  } rows[] = {
      {LogLevel_Info, "abc", "<stamp> [Info] - abc\n"},
      {LogLevel_Info, "abc\n", "<stamp> [Info] - abc\n"},
      {LogLevel_Info, "", "<stamp> [Info] - \n"},
      {LogLevel_Info, "two\nlines", "<stamp> [Info] - two\nlines\n"},
      {LogLevel_Fatal, "f", "<stamp> [Fatal] - f\n"},
      {LogLevel_Error, "e", "<stamp> [Error] - e\n"},
      {LogLevel_Warning, "w", "<stamp> [Warning] - w\n"},
      {LogLevel_Detail, "d", ""},
      {static_cast<ELogLevel>(-1), "u", "<stamp> [<unknown>] - u\n"},
  };
  std::string expected;
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << rows[i].text);
    log.Log(rows[i].level, "%s", rows[i].text);
    expected += rows[i].expected;
    EXPECT_EQ(expected, Content());
  }
  log.Log("%s-%d", "default level", 7);
  EXPECT_EQ(expected + "<stamp> [Info] - default level-7\n", Content());
}

// The header takes k_nInfoHeaderLength characters; a line holds at most 4094
// characters and its newline.
TEST_F(VRLogTest, LongLinesAreCutTo4094CharactersAndStillEndTheLine) {
  CVRLog log(false);
  Open(log);
  const size_t room = 4094 - k_nInfoHeaderLength;
  struct Row {
    std::string text;
    std::string kept;  // the text as it stands in the line, newline excluded
  } rows[] = {
      {std::string(room, 'a'), std::string(room, 'a')},
      {std::string(room, 'b') + "\n", std::string(room, 'b')},
      {std::string(room + 1, 'c'), std::string(room, 'c')},
      {std::string(5000, 'd'), std::string(room, 'd')},
      // Its newline falls beyond the cut; the line must end all the same.
      {std::string(5000, 'e') + "\n", std::string(room, 'e')},
      {std::string(room, 'f') + "\nmore", std::string(room, 'f')},
  };
  std::string expected;
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << rows[i].text.size()
                                      << " characters");
    log.Log("%s", rows[i].text.c_str());
    log.Log("next");
    expected += "<stamp> [Info] - " + rows[i].kept + "\n<stamp> [Info] - next\n";
    ASSERT_EQ(expected, Content());
  }
  // Pieces are cut alike but get no newline.
  log.LogIncremental("%s", std::string(5000, 'g').c_str());
  log.LogIncremental("%s", std::string(5000, 'h').c_str());
  log.Log("end");
  expected += "<stamp> [Info] - " + std::string(room + 1, 'g') + std::string(4095, 'h') +
              "\n<stamp> [Info] - end\n";
  EXPECT_EQ(expected, Content());
}

TEST_F(VRLogTest, IncrementalPiecesShareOneLine) {
  CVRLog log(false);
  Open(log);
  log.LogIncremental("a");
  log.LogIncremental("%s", "b");
  log.Log("c");
  EXPECT_EQ("<stamp> [Info] - ab\n<stamp> [Info] - c\n", Content());

  // A piece ending in a newline still leaves the line open: the next line
  // closes it again, leaving an empty line. Filtered pieces change nothing.
  log.LogIncremental(LogLevel_Warning, "User Settings:\n");
  log.LogIncremental(LogLevel_Detail, "hidden");
  log.LogIncremental("{}\n");
  log.Log(LogLevel_Detail, "hidden");
  log.Log("d");
  EXPECT_EQ(
      "<stamp> [Info] - ab\n<stamp> [Info] - c\n"
      "<stamp> [Warning] - User Settings:\n{}\n\n<stamp> [Info] - d\n",
      Content());
}

TEST_F(VRLogTest, ClosedOrFailedLogWritesNothing) {
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_dir.At("file"), "x"));
  CCapturedOutput err(STDERR_FILENO);
  CVRLog log(false);
  log.Log("before");
  log.LogIncremental("before");
  EXPECT_FALSE(log.IsOpen());
  // The directory cannot be made below a file: false, silently.
  EXPECT_FALSE(log.InitLog(m_dir.At("file/logs").c_str(), "t", false, 0));
  EXPECT_FALSE(log.IsOpen());
  log.Log("after");
  log.GetPrivateLog()->Log(LogLevel_Info, "through the dispatcher");
  EXPECT_EQ("", err.Text());
  EXPECT_FALSE(Exists(m_dir.At("file/logs")));
}

TEST_F(VRLogTest, PlanForAMissingDirectoryMakesNothing) {
  const std::string dir = m_dir.At("not/yet");
  const LogOpeningPlan_t plan = PlanLogOpening(dir.c_str(), "t", false, 100);
  EXPECT_EQ(dir + "/t.txt", plan.m_sLogPath);
  EXPECT_EQ(dir + "/t.previous.txt", plan.m_sPreviousLogPath);
  EXPECT_EQ(-1, plan.m_nLogFileLength);
  EXPECT_FALSE(plan.m_bWrittenRecently);
  EXPECT_EQ(100u, plan.m_nEffectiveLimit);
  EXPECT_FALSE(plan.m_bMoveAside);
  EXPECT_FALSE(Exists(m_dir.At("not")));
}

// The plan says beforehand what the opening then does, in each way a log
// can meet its directory and files: the opening carries that plan out, and
// what it did is checked against what the plan said. Each row also says what
// the plan must find, so that both going wrong the same way still fails.
TEST_F(VRLogTest, OpeningDoesWhatThePlanSaid) {
  using E = ELogFileOpening;
  const std::string old = std::string(199, 'o') + "\n";
  auto dueToMove = [&](const std::string& dir) {
    return ScopedTempDir::WriteFile(dir + "/t.txt", old) && SetAge(dir + "/t.txt", 1000);
  };
  struct Row {
    const char* label;
    // Makes the row's world in `dir` (which exists); the log directory.
    std::function<std::string(const std::string& dir)> make;
    int directoryError;
    E own;
    int ownError;  // for a file that fails or needs a reader; -1: any
    E fallback;
    int moveError;  // -1: not due to be moved aside
  };
  const Row rows[] = {
      {"a directory to be made", [](const std::string& d) { return d + "/a/b"; }, 0, E::Opens,
       0, E::Opens, -1},
      {"a file where the directory should be",
       [](const std::string& d) {
         ScopedTempDir::WriteFile(d + "/logs", "x");
         return d + "/logs";
       },
       EEXIST, E::Fails, EEXIST, E::Fails, -1},
      {"a dangling link where the directory should be",
       [](const std::string& d) {
         symlink("missing", (d + "/logs").c_str());
         return d + "/logs";
       },
       EEXIST, E::Fails, EEXIST, E::Fails, -1},
      {"a file above the directory",
       [](const std::string& d) {
         ScopedTempDir::WriteFile(d + "/file", "x");
         return d + "/file/logs";
       },
       ENOTDIR, E::Fails, ENOTDIR, E::Fails, -1},
      {"a directory name too long",
       [](const std::string& d) { return d + "/" + std::string(300, 'n'); }, ENAMETOOLONG,
       E::Fails, ENAMETOOLONG, E::Fails, -1},
      {"t.txt a directory",
       [](const std::string& d) {
         mkdir((d + "/t.txt").c_str(), 0755);
         return d;
       },
       0, E::Fails, EISDIR, E::Opens, -1},
      {"t.txt a FIFO that nothing reads",
       [](const std::string& d) {
         mkfifo((d + "/t.txt").c_str(), 0600);
         return d;
       },
       0, E::NeedsReader, ENXIO, E::Opens, -1},
      {"t.txt a dangling link: its target is made",
       [](const std::string& d) {
         symlink("target.txt", (d + "/t.txt").c_str());
         return d;
       },
       0, E::Opens, 0, E::Opens, -1},
      {"t.txt a dangling link into no directory",
       [](const std::string& d) {
         symlink("no/such/t.txt", (d + "/t.txt").c_str());
         return d;
       },
       0, E::Fails, ENOENT, E::Opens, -1},
      {"t.txt a link to itself",
       [](const std::string& d) {
         symlink("t.txt", (d + "/t.txt").c_str());
         return d;
       },
       0, E::Fails, ELOOP, E::Opens, -1},
      // Looked at, the directory may not be written; opened, it has no such
      // entry. Either way nothing opens.
      {"/proc/self", [](const std::string&) { return std::string("/proc/self"); }, 0, E::Fails,
       -1, E::Fails, -1},
      {"due to be moved aside over an older file",
       [&](const std::string& d) {
         dueToMove(d);
         ScopedTempDir::WriteFile(d + "/t.previous.txt", "older\n");
         return d;
       },
       0, E::Opens, 0, E::Opens, 0},
      {"due to be moved aside onto a directory",
       [&](const std::string& d) {
         dueToMove(d);
         mkdir((d + "/t.previous.txt").c_str(), 0755);
         return d;
       },
       0, E::Opens, 0, E::Opens, EISDIR},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << row.label);
    const std::string rowDir = m_dir.At("row" + std::to_string(i));
    ASSERT_EQ(0, mkdir(rowDir.c_str(), 0755));
    const std::string dir = row.make(rowDir);
    const LogOpeningPlan_t plan = PlanLogOpening(dir.c_str(), "t", false, 100);
    EXPECT_EQ(row.directoryError, plan.m_nDirectoryError);
    EXPECT_EQ(row.own, plan.m_logOpening.m_eOpening);
    if (row.own != E::Opens && row.ownError >= 0) {
      EXPECT_EQ(row.ownError, plan.m_logOpening.m_nError);
    }
    EXPECT_EQ(row.fallback, plan.m_fallbackOpening.m_eOpening);
    EXPECT_EQ(row.moveError >= 0, plan.m_bMoveAside);
    if (row.moveError >= 0) {
      EXPECT_EQ(row.moveError, plan.m_nMoveAsideError);
    }
    EXPECT_EQ(dir + "/t-<local time>.txt", plan.m_sFallbackLogPattern);
    EXPECT_EQ(row.directoryError == 0 && !Path_IsDirectory(dir) ? dir : "",
              plan.m_sDirectoryMade);

    CVRLog log(false);
    {
      CCapturedOutput err(STDERR_FILENO);
      EXPECT_EQ(plan.BOpensLog(), log.InitLogAsPlanned(plan));
    }
    ASSERT_EQ(plan.BOpensLog(), log.IsOpen());
    if (!plan.m_sDirectoryMade.empty()) {
      EXPECT_TRUE(Path_IsDirectory(plan.m_sDirectoryMade));
    }
    if (plan.BOpensLog()) {
      const std::string& path = log.GetLogPath();
      if (plan.m_logOpening.m_eOpening == E::Opens) {
        EXPECT_EQ(plan.m_sLogPath, path);
      } else {
        const size_t field = plan.m_sFallbackLogPattern.find(k_pchFallbackTimeField);
        EXPECT_TRUE(Matches("^" + plan.m_sFallbackLogPattern.substr(0, field) +
                                "[0-9]{4}-[0-9]{2}-[0-9]{2}-(AM|PM)_[0-9]{2}_[0-9]{2}_[0-9]{2}"
                                "\\.txt$",
                            path))
            << path;
      }
      log.Log("new");
      const std::string text = ReadWholeFile(path);
      EXPECT_EQ("<stamp> [Info] - new\n", Unstamped(text.substr(text.rfind('\n', text.size() - 2) + 1)))
          << text;
    }
    if (plan.m_bMoveAside && plan.m_nMoveAsideError == 0) {
      EXPECT_EQ(old, ReadWholeFile(plan.m_sPreviousLogPath));
    } else if (plan.m_bMoveAside) {
      EXPECT_EQ(0u, ReadWholeFile(plan.m_sLogPath).find(old));
    }
  }
}

// A move aside is one rename: one that fails leaves the previous file as it
// was (here the log vanished between the plan and the opening), and a log
// that could not be moved counts its old bytes towards the running limit.
TEST_F(VRLogTest, MoveAsideThatFailsCostsNothing) {
  const std::string log = m_dir.At("t.txt"), previous = m_dir.At("t.previous.txt");
  const std::string old = std::string(199, 'o') + "\n";
  ASSERT_TRUE(ScopedTempDir::WriteFile(log, old));
  ASSERT_TRUE(SetAge(log, 1000));
  ASSERT_TRUE(ScopedTempDir::WriteFile(previous, "older\n"));
  const LogOpeningPlan_t plan = PlanLogOpening(m_dir.path().c_str(), "t", false, 100);
  ASSERT_TRUE(plan.m_bMoveAside);
  ASSERT_EQ(0, unlink(log.c_str()));
  {
    CVRLog stale(false);
    ASSERT_TRUE(stale.InitLogAsPlanned(plan));
  }
  EXPECT_EQ("older\n", ReadWholeFile(previous));

  ASSERT_TRUE(ScopedTempDir::WriteFile(log, old));
  ASSERT_TRUE(SetAge(log, 1000));
  ASSERT_EQ(0, unlink(previous.c_str()));
  ASSERT_EQ(0, mkdir(previous.c_str(), 0755));
  CVRLog kept(false);
  ASSERT_TRUE(kept.InitLog(m_dir.path().c_str(), "t", false, 100));
  ASSERT_EQ(0, rmdir(previous.c_str()));
  // Past the limit only with the old bytes counted.
  kept.SetMaxLogFileSizeForTesting(old.size() + 10);
  kept.Log("new");
  EXPECT_EQ(old + "<stamp> [Info] - new\n", UnstampedFile(previous));
}

TEST_F(VRLogTest, SecondInitLogKeepsTheFirstFile) {
  CVRLog log(false);
  Open(log);
  EXPECT_TRUE(log.InitLog(m_dir.At("other").c_str(), "u", false, 1));
  EXPECT_EQ(m_dir.At("t.txt"), log.GetLogPath());
  log.Log("x");
  EXPECT_EQ("<stamp> [Info] - x\n", Content());
  EXPECT_FALSE(Exists(m_dir.At("other")));
}

TEST_F(VRLogTest, NameIsGivenOrTheExecutablesOrBoth) {
  const std::string exe = Path_GetExecutableName();
  ASSERT_EQ("runtime_common_tests", exe);
  struct Row {
    const char* name;
    bool bAddExecutableName;
    std::string file;
  } rows[] = {
      {"t", false, "t.txt"},
      {"t", true, "t_" + exe + ".txt"},
      {nullptr, true, exe + ".txt"},
      {nullptr, false, exe + ".txt"},
      {"", false, exe + ".txt"},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i << ": "
                                      << (rows[i].name ? rows[i].name : "(null)"));
    const std::string dir = m_dir.At("row" + std::to_string(i) + "/logs");
    CVRLog log(false);
    ASSERT_TRUE(log.InitLog(dir.c_str(), rows[i].name, rows[i].bAddExecutableName, 0));
    EXPECT_EQ(dir + "/" + rows[i].file, log.GetLogPath());
    log.Log("x");
    EXPECT_EQ("<stamp> [Info] - x\n", UnstampedFile(dir + "/" + rows[i].file));
  }
}

// The sink goes to the log's own dispatcher; the process-wide one does not
// reach a log built with false.
TEST_F(VRLogTest, SinkServesTheLogsOwnDispatcher) {
  CVRLog log(false);
  Open(log);
  ASSERT_NE(nullptr, log.GetPrivateLog());
  log.GetPrivateLog()->Log(LogLevel_Warning, "via %s", "sink");
  log.GetPrivateLog()->Log(LogLevel_Detail, "filtered by the log");
  Log("process-wide");
  EXPECT_EQ("<stamp> [Warning] - via sink\n", Content());
}

TEST_F(VRLogTest, OpeningMovesALargeFileAside) {
  struct Row {
    const char* label;
    int64_t size;
    int64_t age;  // seconds since the last write; negative: in the future
    uint64_t limit;
    bool bMoved;
  } rows[] = {
      {"old, above the limit", 101, 1000, 100, true},
      {"old, at the limit", 100, 1000, 100, false},
      {"recent, within twice the limit", 200, 10, 100, false},
      {"recent, above twice the limit", 201, 10, 100, true},
      {"just under 900 s is recent", 150, 890, 100, false},
      {"just over 900 s is not", 150, 910, 100, true},
      {"a future time is not recent", 150, -1000, 100, true},
      {"limit 0", 100000, 1000, 0, false},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << row.label);
    const std::string dir = m_dir.At("row" + std::to_string(i));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    const std::string old = std::string(row.size - 1, 'o') + "\n";
    ASSERT_TRUE(ScopedTempDir::WriteFile(dir + "/t.txt", old));
    ASSERT_TRUE(ScopedTempDir::WriteFile(dir + "/t.previous.txt", "older\n"));
    ASSERT_TRUE(SetAge(dir + "/t.txt", row.age));

    // The plan tells beforehand, and moves nothing itself.
    const LogOpeningPlan_t plan = PlanLogOpening(dir.c_str(), "t", false, row.limit);
    EXPECT_EQ(row.bMoved, plan.m_bMoveAside);
    EXPECT_EQ(row.size, plan.m_nLogFileLength);
    EXPECT_EQ("older\n", ReadWholeFile(dir + "/t.previous.txt"));

    CVRLog log(false);
    ASSERT_TRUE(log.InitLog(dir.c_str(), "t", false, row.limit));
    log.Log("new");
    EXPECT_EQ(row.bMoved ? old : "older\n", ReadWholeFile(dir + "/t.previous.txt"));
    EXPECT_EQ((row.bMoved ? "" : old) + "<stamp> [Info] - new\n",
              UnstampedFile(dir + "/t.txt"));
  }
}

// A sparse file stands in for 10 MiB of earlier lines: the size counter
// starts from the file's length, and every piece adds its characters plus one.
TEST_F(VRLogTest, RunningLogMovesAsideAfterTheLineThatPasses10MiB) {
  const std::string path = m_dir.At("t.txt");
  const std::string previous = m_dir.At("t.previous.txt");
  const std::string text = "0123456789";
  const int64_t lineLength = k_nInfoHeaderLength + text.size() + 1;
  const int64_t start = CVRLog::k_nMaxLogFileSize - (lineLength + 1);
  ASSERT_EQ(10485760u, CVRLog::k_nMaxLogFileSize);
  ASSERT_TRUE(ScopedTempDir::WriteFile(path, ""));
  ASSERT_EQ(0, truncate(path.c_str(), start));

  CVRLog log(false);
  Open(log);
  log.Log("%s", text.c_str());  // reaches the limit exactly: not past it
  EXPECT_FALSE(Exists(previous));
  EXPECT_EQ(start + lineLength, SizeOf(path));

  log.Log("x");  // passes it: written, then the file moves aside
  EXPECT_EQ(start + lineLength + static_cast<int64_t>(k_nInfoHeaderLength) + 2,
            SizeOf(previous));
  const std::string moved = ReadWholeFile(previous);
  EXPECT_EQ("<stamp> [Info] - 0123456789\n<stamp> [Info] - x\n",
            Unstamped(moved.substr(start)));
  EXPECT_EQ(0, SizeOf(path));

  log.Log("y");
  EXPECT_EQ("<stamp> [Info] - y\n", Content());
}

TEST_F(VRLogTest, LogFilesAreClosedOnExec) {
  CVRLog log(false);
  Open(log);
  auto expectCloseOnExec = [](const std::string& path) {
    std::vector<OpenDescriptor_t> fds = DescriptorsOpenOn(path);
    ASSERT_EQ(1u, fds.size()) << path;
    EXPECT_TRUE(fds[0].bCloseOnExec) << path;
  };
  expectCloseOnExec(m_dir.At("t.txt"));
  // Reopened after moving aside.
  log.SetMaxLogFileSizeForTesting(1);
  log.Log("moves the file aside");
  expectCloseOnExec(m_dir.At("t.txt"));
  EXPECT_TRUE(DescriptorsOpenOn(m_dir.At("t.previous.txt")).empty());
}

TEST_F(VRLogTest, UnopenablePathFallsBackToATimeStampedName) {
  ASSERT_EQ(0, mkdir(m_dir.At("t.txt").c_str(), 0755));
  CVRLog log(false);
  std::string err;
  time_t before = time(nullptr), after;
  {
    CCapturedOutput capture(STDERR_FILENO);
    EXPECT_TRUE(log.InitLog(m_dir.path().c_str(), "t", false, 0));
    after = time(nullptr);
    err = capture.Text();
  }
  EXPECT_EQ("ERROR: Failed to open log file " + m_dir.At("t.txt") +
                ", attempting timestamped filename\n",
            err);
  // The local time of the opening, 12-hour clock with AM/PM.
  std::vector<std::string> candidates;
  for (time_t t : {before, after}) {
    struct tm local;
    char buffer[64];
    ASSERT_NE(nullptr, localtime_r(&t, &local));
    ASSERT_NE(0u, strftime(buffer, sizeof(buffer), "%Y-%m-%d-%p_%I_%M_%S", &local));
    candidates.push_back(m_dir.At("t-" + std::string(buffer) + ".txt"));
  }
  const std::string path = log.GetLogPath();
  EXPECT_TRUE(path == candidates[0] || path == candidates[1]) << path;
  EXPECT_TRUE(Matches("/t-[0-9]{4}-[0-9]{2}-[0-9]{2}-(AM|PM)_[0-9]{2}_[0-9]{2}_[0-9]{2}\\.txt$",
                      path))
      << path;
  ASSERT_EQ(1u, DescriptorsOpenOn(path).size());
  EXPECT_TRUE(DescriptorsOpenOn(path)[0].bCloseOnExec);

  log.Log("a");
  EXPECT_EQ("<stamp> [Info] - a\n", UnstampedFile(path));
  // Moved aside while running, it becomes the usual previous file.
  log.SetMaxLogFileSizeForTesting(1);
  log.Log("b");
  EXPECT_EQ("<stamp> [Info] - a\n<stamp> [Info] - b\n",
            UnstampedFile(m_dir.At("t.previous.txt")));
}

// A FIFO in the log's place with nobody reading would hold a blocking open
// up for ever: it counts as a log that cannot be opened, and the
// time-stamped name takes over. With a reader it is written as a file is,
// each piece whole; so is /dev/null.
TEST_F(VRLogTest, FifoWithoutAReaderIsALogThatCannotBeOpened) {
  ASSERT_EQ(0, mkfifo(m_dir.At("t.txt").c_str(), 0600));
  CVRLog log(false);
  {
    CCapturedOutput capture(STDERR_FILENO);
    EXPECT_TRUE(log.InitLog(m_dir.path().c_str(), "t", false, 0));
    EXPECT_EQ("ERROR: Failed to open log file " + m_dir.At("t.txt") +
                  ", attempting timestamped filename\n",
              capture.Text());
  }
  EXPECT_NE(m_dir.At("t.txt"), log.GetLogPath());
  log.Log("a");
  EXPECT_EQ("<stamp> [Info] - a\n", UnstampedFile(log.GetLogPath()));
}

TEST_F(VRLogTest, FifoWithAReaderAndTheNullDeviceAreWritten) {
  const std::string fifo = m_dir.At("t.txt");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader) << strerror(errno);
  CVRLog log(false);
  Open(log);
  log.Log("through the pipe");
  char buffer[256];
  const ssize_t n = read(reader, buffer, sizeof(buffer));
  close(reader);
  ASSERT_GT(n, 0) << strerror(errno);
  EXPECT_EQ("<stamp> [Info] - through the pipe\n", Unstamped(std::string(buffer, n)));

  CVRLog nullLog(false);
  EXPECT_TRUE(nullLog.InitLog("/dev", "null", false, 0));
  EXPECT_TRUE(nullLog.IsOpen());
  nullLog.Log("gone");
}

// A write that a signal interrupts is made again: no piece is lost, in the
// log or in the combined log. strace fails every other write to the two
// files with EINTR, so each piece meets it once.
TEST_F(VRLogTest, InterruptedWritesAreMadeAgain) {
  const char* const strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << strace << " is missing (tools/install-deps installs it)";
  }
  const std::string log = m_dir.At("t.txt"), combined = m_dir.At("vrcombined_log.txt");
  const std::string trace = m_dir.At("trace");
  CChildProcess child;
  ASSERT_TRUE(child.Start({strace, "-qq", "-o", trace, "-P", log, "-P", combined, "-e",
                           "trace=write", "-e", "inject=write:error=EINTR:when=1+2",
                           LARK_VRLOG_TEST_HELPER, "pieces", m_dir.path()},
                          {"VR_COMBINED_LOGGING=1"}, m_dir.At("out")));
  const ProcessResult_t result = child.Wait(k_durHelperTimeout);
  ASSERT_TRUE(result.bExited) << result.Describe();
  if (result.nExitStatus != 0 && result.sStderr.find("ptrace") != std::string::npos) {
    GTEST_SKIP() << "no tracing here: " << result.sStderr;
  }
  ASSERT_EQ(0, result.nExitStatus) << result.Describe();
  EXPECT_EQ(8, [&] {
    const std::string text = ReadWholeFile(trace);
    int count = 0;
    for (size_t at = 0; (at = text.find("(INJECTED)", at)) != std::string::npos; ++at) ++count;
    return count;
  }()) << ReadWholeFile(trace);
  EXPECT_EQ("<stamp> [Info] - one\n<stamp> [Info] - two-a two-b\n<stamp> [Info] - three\n",
            UnstampedFile(log));
  // A continuation piece carries the log's name too.
  EXPECT_EQ("<stamp> [Info] - t - one\n<stamp> [Info] - t - two-at -  two-b\n"
            "<stamp> [Info] - t - three\n",
            UnstampedFile(combined));
}

TEST_F(VRLogTest, NeitherNameOpensIsFatalButHarmless) {
  // Too long a file name for either form; the directory itself is fine.
  const std::string name(300, 'n');
  CVRLog log(false);
  std::string err;
  {
    CCapturedOutput capture(STDERR_FILENO);
    EXPECT_FALSE(log.InitLog(m_dir.path().c_str(), name.c_str(), false, 0));
    log.Log("dropped");
    err = capture.Text();
  }
  EXPECT_FALSE(log.IsOpen());
  const std::vector<std::string> lines = SplitLines(err);
  ASSERT_EQ(3u, lines.size()) << err;
  EXPECT_EQ("ERROR: Failed to open log file " + m_dir.At(name + ".txt") +
                ", attempting timestamped filename",
            lines[0]);
  EXPECT_TRUE(Matches("^FATAL: Failed to open log file " + m_dir.At(name) +
                          "-[0-9]{4}-[0-9]{2}-[0-9]{2}-(AM|PM)_[0-9]{2}_[0-9]{2}_[0-9]{2}"
                          "\\.txt, failing out!$",
                      lines[1]))
      << lines[1];
  EXPECT_EQ("", lines[2]);
}

TEST_F(VRLogTest, VR_LOG_DEBUGEchoesPiecesToStandardErrorWhenOne) {
  struct Row {
    const char* value;  // null: unset
    bool bEcho;
  } rows[] = {{"1", true}, {"12", true}, {"true", false}, {"0", false}, {nullptr, false}};
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i << ": "
                                      << (rows[i].value ? rows[i].value : "(unset)"));
    const std::string dir = m_dir.At("row" + std::to_string(i));
    CScopedEnvironment env;
    env.Apply("VR_LOG_DEBUG", rows[i].value ? std::optional<std::string>(rows[i].value) : std::nullopt);
    CVRLog log(false);  // reads the variable now
    std::string err;
    {
      CCapturedOutput capture(STDERR_FILENO);
      ASSERT_TRUE(log.InitLog(dir.c_str(), "t", false, 0));
      log.LogIncremental("a");
      log.LogIncremental("b");
      log.Log("c");
      err = capture.Text();
    }
    const std::string written = ReadWholeFile(dir + "/t.txt");
    ASSERT_EQ("<stamp> [Info] - ab\n<stamp> [Info] - c\n", Unstamped(written));
    EXPECT_EQ(rows[i].bEcho ? written : "", err);
  }
}

// Without VR_LOG_DEBUG, pieces reach standard error exactly while a tracer
// is attached.
TEST_F(VRLogTest, EchoesWhileADebuggerIsAttached) {
  ProcessResult_t run = RunHelper({"traced", m_dir.path()}, {}, m_dir.At("out"));
  if (run.bExited && run.nExitStatus == 4) GTEST_SKIP() << "no tracer may attach here";
  ASSERT_TRUE(run.bExited && run.nExitStatus == 0) << run.Describe();
  EXPECT_EQ("traced\n", run.sStdout);
  EXPECT_EQ("<stamp> [Info] - while traced\n", Unstamped(run.sStderr));
  EXPECT_EQ("<stamp> [Info] - while traced\n<stamp> [Info] - after detach\n", Content());
}

TEST_F(VRLogTest, DumpLogStringsWritesLinesOrPrintsWhenClosed) {
  CVRLog log(false);
  std::string printed;
  {
    // Closed: printed unchanged, and on standard output at once rather than
    // held in its buffer.
    CCapturedOutput out(STDOUT_FILENO);
    DumpLogStrings(nullptr, {"ignored"});
    DumpLogStrings(&log, {"a", "b\n", "c"});
    printed = out.Text();
  }
  EXPECT_EQ("ab\nc", printed);
  Open(log);
  DumpLogStrings(&log, {});
  EXPECT_EQ("", Content());
  DumpLogStrings(&log, {"a", "b\n", ""});
  EXPECT_EQ("<stamp> [Info] - a\n<stamp> [Info] - b\n<stamp> [Info] - \n", Content());
}

namespace {

// Each thread writes through the log's own Log, LogIncremental (with
// pieces) and DumpLogStrings.
void WriteFromThreads(CVRLog& log, const NumberedRun_t& run) {
  WriteNumberedFromThreads(
      run, {[&log](int t, int n) { log.Log(k_pchNumberedLineFormat, t, n); },
            [&log](int t, int n) { log.LogIncremental(k_pchNumberedPieceFormat, t, n); },
            [&log](int t, int n) {
              char text[64];
              snprintf(text, sizeof(text), k_pchNumberedDumpFormat, t, n);
              DumpLogStrings(&log, {text});
            }});
  log.Log("end");
}

const std::vector<ENumberedKind> k_vecEveryKind = {ENumberedKind::Line, ENumberedKind::Piece,
                                               ENumberedKind::Dump};

}  // namespace

TEST_F(VRLogTest, ThreadsWriteWholeLinesNoneLostOrDoubled) {
  CVRLog log(false);
  Open(log);
  const NumberedRun_t run{8, 150, true};
  WriteFromThreads(log, run);

  const NumberedLog_t read = ReadNumberedLogFiles({ReadWholeFile(m_dir.At("t.txt"))}, "");
  ASSERT_EQ("", read.sProblem);
  EXPECT_EQ("", NumberingProblem(read.messages, run, k_vecEveryKind));
  // Nothing moved aside: every message is there, from each thread's first.
  EXPECT_EQ(static_cast<size_t>(run.nThreads * run.nRounds * 3 + 1),
            read.messages.size());
}

// The file is moved aside again and again while the threads write: each
// writer must find the stream replaced, never half-closed, and a line still
// open when the file moves goes on in the new file.
TEST_F(VRLogTest, ThreadsWriteWholeLinesWhileTheFileMovesAside) {
  CVRLog log(false);
  Open(log);
  log.SetMaxLogFileSizeForTesting(16 * 1024);
  const NumberedRun_t run{8, 150, true};
  WriteFromThreads(log, run);

  const NumberedLog_t read = ReadNumberedLogFiles(
      {ReadWholeFile(m_dir.At("t.previous.txt")), ReadWholeFile(m_dir.At("t.txt"))}, "");
  ASSERT_EQ("", read.sProblem);
  EXPECT_EQ("", NumberingProblem(read.messages, run, k_vecEveryKind));
  EXPECT_TRUE(log.IsOpen());
  EXPECT_TRUE(Exists(m_dir.At("t.txt")));
}

// The program's log from eight threads at once, in a process of its own so
// that combined logging is on and the process-wide dispatcher serves this
// log alone: complete lines through Log (reaching the log and the log
// buffer), pieces through LogIncremental and strings through DumpLogStrings,
// while the log moves aside many times. Over its two files, the log and the
// combined log each hold every thread's newest messages, whole, none lost
// or doubled; the log buffer's copies are whole messages.
TEST_F(VRLogTest, ProgramLogTakesEightThreadsAcrossManyMovesAside) {
  const NumberedRun_t run{8, 400, true};
  const uint64_t limit = 16 * 1024;
  const ProcessResult_t result = RunHelper(
      {"threads", m_dir.path(), std::to_string(limit), std::to_string(run.nRounds)},
      {"VR_COMBINED_LOGGING=1"}, m_dir.At("out"));
  ASSERT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
  EXPECT_EQ("", result.sStderr);

  const NumberedLog_t log =
      ReadNumberedLogFiles({ReadWholeFile(m_dir.At("vrlog_test_helper.previous.txt")),
                            ReadWholeFile(m_dir.At("vrlog_test_helper.txt"))},
                           "");
  ASSERT_EQ("", log.sProblem);
  EXPECT_EQ("", NumberingProblem(log.messages, run, k_vecEveryKind));
  // Written, flushed and moved aside with the log: the same messages.
  const NumberedLog_t combined =
      ReadNumberedLogFiles({ReadWholeFile(m_dir.At("vrcombined_log.previous.txt")),
                            ReadWholeFile(m_dir.At("vrcombined_log.txt"))},
                           "vrlog_test_helper - ");
  ASSERT_EQ("", combined.sProblem);
  EXPECT_TRUE(log.messages == combined.messages);
  EXPECT_TRUE(Exists(m_dir.At("vrlog_test_helper.txt")));
  EXPECT_TRUE(Exists(m_dir.At("vrcombined_log.txt")));
  // A file moves aside when its size counter, which also counts a byte for
  // every piece, passes the limit; the two hold less than a fifth of what
  // was written, so it moved aside several times.
  EXPECT_GT(SizeOf(m_dir.At("vrlog_test_helper.previous.txt")),
            static_cast<int64_t>(limit * 9 / 10));
  EXPECT_LT(log.messages.size(), static_cast<size_t>(run.nThreads * run.nRounds * 3 / 5));

  const NumberedLog_t buffered = ReadNumberedMessages(result.sStdout);
  ASSERT_EQ("", buffered.sProblem);
  EXPECT_EQ("", NumberingProblem(buffered.messages, run, {ENumberedKind::Line}));
}

// g_VRLog is built before main and reads VR_LOG_DEBUG then; it registers
// with the process-wide dispatcher.
TEST_F(VRLogTest, ProgramLogInAProcessOfItsOwn) {
  ProcessResult_t run =
      RunHelper({"global", m_dir.path()}, {"VR_LOG_DEBUG=1"}, m_dir.At("out"));
  ASSERT_TRUE(run.bExited && run.nExitStatus == 0) << run.Describe();
  EXPECT_EQ("early closed\nno newline", run.sStdout);
  const std::string written = ReadWholeFile(m_dir.At("vrlog_test_helper.txt"));
  EXPECT_EQ(
      "<stamp> [Info] - through the dispatcher\n<stamp> [Info] - dumped\n"
      "<stamp> [Warning] - direct\n",
      Unstamped(written));
  EXPECT_EQ(written, run.sStderr);
}

// The switch is read at the first opening only: the helper flips it before
// its second log opens, and that log follows the first.
TEST_F(VRLogTest, CombinedLogIsSwitchedOncePerProcessByOne) {
  struct Row {
    const char* value;  // null: unset
    bool bOn;
  } rows[] = {{"1", true}, {"true", false}, {"0", false}, {nullptr, false}};
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i << ": "
                                      << (rows[i].value ? rows[i].value : "(unset)"));
    const std::string dir = m_dir.At("row" + std::to_string(i));
    std::vector<std::string> env;
    if (rows[i].value) env.push_back(std::string("VR_COMBINED_LOGGING=") + rows[i].value);
    ProcessResult_t run = RunHelper({"combined", dir, "0"}, env, m_dir.At("out"));
    ASSERT_TRUE(run.bExited && run.nExitStatus == 0) << run.Describe();
    EXPECT_EQ("", run.sStderr);
    EXPECT_EQ("<stamp> [Info] - abc\n<stamp> [Info] - pq\n<stamp> [Info] - r\n",
              UnstampedFile(dir + "/vrlog_test_helper.txt"));
    EXPECT_EQ("<stamp> [Info] - def\n", UnstampedFile(dir + "/second/other.txt"));
    if (!rows[i].bOn) {
      EXPECT_FALSE(Exists(dir + "/vrcombined_log.txt"));
      EXPECT_FALSE(Exists(dir + "/second/vrcombined_log.txt"));
      EXPECT_EQ(
          "init=1\nsecond=1\n"
          "cloexec vrlog_test_helper.txt 1\ncloexec second/other.txt 1\n",
          run.sStdout);
      continue;
    }
    // Every piece names the log, continuation pieces included.
    EXPECT_EQ(
        "<stamp> [Info] - vrlog_test_helper - abc\n"
        "<stamp> [Info] - vrlog_test_helper - pvrlog_test_helper - q\n"
        "<stamp> [Info] - vrlog_test_helper - r\n",
        UnstampedFile(dir + "/vrcombined_log.txt"));
    EXPECT_EQ("<stamp> [Info] - other - def\n",
              UnstampedFile(dir + "/second/vrcombined_log.txt"));
    EXPECT_EQ(
        "init=1\nsecond=1\n"
        "cloexec vrlog_test_helper.txt 1\ncloexec vrcombined_log.txt 1\n"
        "cloexec second/other.txt 1\ncloexec second/vrcombined_log.txt 1\n",
        run.sStdout);
  }
}

// A combined log that cannot be opened (a directory of its name) is told on
// standard error; the log itself opens and works all the same.
TEST_F(VRLogTest, UnopenableCombinedLogIsToldAndTheLogWorks) {
  const std::string dir = m_dir.path();
  ASSERT_EQ(0, mkdir(m_dir.At("vrcombined_log.txt").c_str(), 0755));
  ProcessResult_t run =
      RunHelper({"combined", dir, "0"}, {"VR_COMBINED_LOGGING=1"}, m_dir.At("out"));
  ASSERT_TRUE(run.bExited && run.nExitStatus == 0) << run.Describe();
  EXPECT_EQ("Unable to open combined log file " + dir + "/vrcombined_log.txt\n", run.sStderr);
  EXPECT_EQ(
      "init=0\nsecond=1\n"
      "cloexec vrlog_test_helper.txt 1\n"
      "cloexec second/other.txt 1\ncloexec second/vrcombined_log.txt 1\n",
      run.sStdout);
  EXPECT_EQ("<stamp> [Info] - abc\n<stamp> [Info] - pq\n<stamp> [Info] - r\n",
            UnstampedFile(dir + "/vrlog_test_helper.txt"));
  EXPECT_EQ("<stamp> [Info] - other - def\n", UnstampedFile(dir + "/second/vrcombined_log.txt"));
}

// Sparse files again: the log sits just below 10 MiB and under the opening
// limit, the combined log above it. Opening moves only the combined log
// aside; the first line then passes 10 MiB and moves both.
TEST_F(VRLogTest, CombinedLogMovesAsideWithTheLog) {
  const std::string dir = m_dir.path();
  const int64_t logStart = CVRLog::k_nMaxLogFileSize - 10;
  const int64_t combinedStart = CVRLog::k_nMaxLogFileSize + 1000;
  const uint64_t limit = CVRLog::k_nMaxLogFileSize;
  for (const auto& [file, size] : {std::pair<std::string, int64_t>{"vrlog_test_helper.txt", logStart},
                                   {"vrcombined_log.txt", combinedStart}}) {
    ASSERT_TRUE(ScopedTempDir::WriteFile(m_dir.At(file), ""));
    ASSERT_EQ(0, truncate(m_dir.At(file).c_str(), size));
    ASSERT_TRUE(SetAge(m_dir.At(file), 1000));  // no doubled limit
  }
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_dir.At("vrcombined_log.previous.txt"), "older\n"));

  ProcessResult_t run = RunHelper({"combined", dir, std::to_string(limit)},
                                  {"VR_COMBINED_LOGGING=1"}, m_dir.At("out"));
  ASSERT_TRUE(run.bExited && run.nExitStatus == 0) << run.Describe();
  EXPECT_EQ(
      "init=1\nsecond=1\n"
      "cloexec vrlog_test_helper.txt 1\ncloexec vrcombined_log.txt 1\n"
      "cloexec second/other.txt 1\ncloexec second/vrcombined_log.txt 1\n",
      run.sStdout);

  // Had opening not moved the large combined log, it would be the previous
  // file now, its 10 MiB before the line.
  const std::string previousLog = ReadWholeFile(m_dir.At("vrlog_test_helper.previous.txt"));
  ASSERT_GE(previousLog.size(), static_cast<size_t>(logStart));
  EXPECT_EQ("<stamp> [Info] - abc\n", Unstamped(previousLog.substr(logStart)));
  EXPECT_EQ("<stamp> [Info] - vrlog_test_helper - abc\n",
            UnstampedFile(m_dir.At("vrcombined_log.previous.txt")));
  EXPECT_EQ("<stamp> [Info] - pq\n<stamp> [Info] - r\n",
            UnstampedFile(m_dir.At("vrlog_test_helper.txt")));
  EXPECT_EQ(
      "<stamp> [Info] - vrlog_test_helper - pvrlog_test_helper - q\n"
      "<stamp> [Info] - vrlog_test_helper - r\n",
      UnstampedFile(m_dir.At("vrcombined_log.txt")));
}
