// Runtime selection through the staged lark: the running-server check, the
// restart wait, the runtime reset and the direct server launch.

#include "lark/runtime_selection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_utils.h"
#include "base/path_utils.h"
#include "testing/lark_process.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir_test.h"

namespace {

using Steps = std::vector<std::string>;

std::string StagedRuntime() {
  return Path_StripFilename(Path_StripFilename(Path_StripFilename(LARK_STAGED_BINARY)));
}

Json::Value ReadJson(const std::string& path) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(ReadWholeFile(path));
  if (!Json::parseFromStream(builder, in, &value, &errors)) ADD_FAILURE() << path << ": " << errors;
  return value;
}

TEST(ExecutableRuntimeDirectory, TwoLevelsAboveTheProgramWithoutTrailingSeparator) {
  const std::string program = Path_GetExecutablePath();
  const std::string expected = Path_StripFilename(Path_StripFilename(Path_StripFilename(program)));
  EXPECT_EQ(expected, GetExecutableRuntimeDirectory());
}

TEST(DirectServerLaunchOption, HeronInAnyLetterCase) {
  EXPECT_TRUE(BIsDirectServerLaunch("heron"));
  EXPECT_TRUE(BIsDirectServerLaunch("HeRoN"));
  EXPECT_FALSE(BIsDirectServerLaunch("heron2"));
  EXPECT_FALSE(BIsDirectServerLaunch(""));
  EXPECT_FALSE(BIsDirectServerLaunch(nullptr));
}

// A server of an installation of the test's own runs while the staged lark
// starts.
class ServerRunningTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_tree.Root().empty());
    ASSERT_TRUE(m_heron.Start({m_tree.Bin() + "/heron"}, {"PATH=/usr/bin:/bin"},
                              m_tree.Root() + "/heron.txt", true));
  }

  CRuntimeTreeCopy m_tree;
  CChildProcess m_heron;
  CLarkRun m_run;
};

TEST_F(ServerRunningTest, AnotherInstallationCurrentInTheRegistryStopsTheStart) {
  m_run.WriteRegistry({m_tree.Root()});
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(255, result.nExitStatus) << result.Describe();
  EXPECT_TRUE(m_run.Transcript().Entries().empty()) << m_run.Transcript().Dump();
  // Nothing said beyond the banner; the registry untouched.
  std::istringstream log(m_run.LogText());
  size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(4u, lines) << m_run.LogText();
  EXPECT_EQ(m_tree.Root(), ReadJson(m_run.RegistryPath())["runtime"][0].asString());
}

TEST_F(ServerRunningTest, NoRegistryReadsAsAnotherInstallation) {
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(255, result.nExitStatus) << result.Describe();
}

TEST_F(ServerRunningTest, ThisInstallationInAnotherSpellingGoesOn) {
  m_run.WriteRegistry({StagedRuntime() + "/../" + Path_StripDirectory(StagedRuntime())});
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
}

// The verdict compares with the registry's own entry: VR_OVERRIDE naming
// the other installation changes neither way.
TEST_F(ServerRunningTest, VROverrideDoesNotCount) {
  struct Row {
    std::string registry, override;
    int status;
  } const rows[] = {
      {m_tree.Root(), StagedRuntime(), 255},
      {StagedRuntime(), m_tree.Root(), 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": registry " + rows[i].registry +
                 ", VR_OVERRIDE " + rows[i].override);
    CLarkRun run;
    run.WriteRegistry({rows[i].registry});
    run.SetEnvironment("VR_OVERRIDE", rows[i].override);
    const ProcessResult_t result = run.Run({});
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(rows[i].status, result.nExitStatus) << result.Describe();
  }
}

// A pidof that does not answer cannot stop every start: after its time the
// start goes on as if no server ran, and says so in its log.
TEST_F(ServerRunningTest, PidofThatDoesNotAnswerIsPassedOver) {
  const std::string dir = m_tree.Root() + "/hanging";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  ASSERT_TRUE(WriteHangingProgram(dir, "pidof"));
  m_run.WriteRegistry({m_tree.Root()});
  std::string path;
  for (const std::string& entry : m_run.Environment()) {
    if (entry.compare(0, 5, "PATH=") == 0) path = entry.substr(5);
  }
  m_run.SetEnvironment("PATH", dir + ":" + path);
  const ProcessResult_t result = m_run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  EXPECT_NE(std::string::npos,
            m_run.LogText().find("pidof did not answer within 5 s; going on as if no heron runs\n"))
      << m_run.LogText();
}

TEST(RestartWait, WaitsOnlyForARunningProcess) {
  // A process that has ended and been reaped.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(ended, waitpid(ended, &status, 0));

  struct Row {
    std::vector<std::string> args;
    size_t sleeps;
  } const rows[] = {
      {{"-restart", std::to_string(getpid())}, 100},  // runs throughout
      {{"-restart", "-1"}, 100},                      // reads as running
      {{"-restart", std::to_string(ended)}, 0},
      {{"-restart", "0"}, 0},
      {{"-restart", "abc"}, 0},
      {{"-restart"}, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].args.back());
    CLarkRun run;
    run.SetScenario(R"({"init_error": 143})");
    const ProcessResult_t result = run.Run(rows[i].args);
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
    const CTranscript transcript = run.Transcript();
    const Steps summary = transcript.Summary();
    // Before the session is opened.
    const Steps expected =
        rows[i].sleeps ? Steps{"sleep 100ms x100", "VR_InitInternal2 7"} : Steps{"VR_InitInternal2 7"};
    EXPECT_EQ(expected, summary) << transcript.Dump();
  }
}

// The watched process is lark's own child (a shell starts it, then becomes
// lark), so that the sleep-recording preload can end and reap it at lark's
// third sleep; until then it waits to open a FIFO that no one writes.
TEST(RestartWait, TestsTheProcessAgainAfterEverySleep) {
  ScopedTempDir dir;
  const std::string fifo = dir.At("never-written");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600)) << strerror(errno);

  CLarkRun run;
  run.SetScenario(R"({"init_error": 143})");
  const ProcessResult_t result = run.Run(
      {"-c", "cat \"$1\" & export LARK_FAKE_SLEEP_END_CHILD=\"3:$!\"; exec \"$0\" -restart \"$!\"",
       LARK_STAGED_BINARY, fifo},
      "/bin/sh");
  // Lets the watched process go should lark not have ended it.
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);

  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const CTranscript transcript = run.Transcript();
  EXPECT_EQ((Steps{"sleep 100ms x3", "VR_InitInternal2 7"}), transcript.Summary())
      << transcript.Dump();
}

TEST(RuntimeReset, MakesThisInstallationCurrentAndKeepsTheOtherAsHistory) {
  CRuntimeTreeCopy other({"lark"});
  ASSERT_FALSE(other.Root().empty());
  CLarkRun run;
  run.SetScenario(R"({"init_error": 143})");
  run.WriteRegistry({other.Root()});
  const ProcessResult_t result = run.Run({});
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();

  Json::Value expected(Json::arrayValue);
  expected.append(StagedRuntime());
  expected.append(other.Root());
  EXPECT_EQ(expected, ReadJson(run.RegistryPath())["runtime"]);
  const std::string log = run.LogText();
  EXPECT_NE(std::string::npos, log.find("] - Reset Runtime based on Executable: " +
                                        Path_StripFilename(LARK_STAGED_BINARY) + "\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("] - New Runtime: " + StagedRuntime() + "\n")) << log;
}

// However lark is started, the first start names this installation as the
// registry's runtime, and nothing else: not an empty directory for a start
// as ./lark or through PATH, not the directory of a link it was started
// through. The runtime reset would only put this installation in front of
// such an entry, which would then stay as history.
TEST(FirstStart, NamesThisInstallationHoweverLarkIsStarted) {
  const std::string bin = Path_StripFilename(LARK_STAGED_BINARY);
  ScopedTempDir dir;
  const std::string link = dir.At("other/bin/linux64/lark");
  ASSERT_TRUE(BCreateDirectoryRecursive(Path_StripFilename(link).c_str()));
  ASSERT_EQ(0, symlink(LARK_STAGED_BINARY, link.c_str()));
  const char* inherited = getenv("PATH");
  const std::string path = bin + ":" + LARK_SIM_LAUNCHER_DIR + ":" +
                           (inherited && *inherited ? inherited : "/usr/bin:/bin");
  struct Row {
    const char* how;
    std::string binary;
    std::vector<std::string> args;
    bool bThroughPath;
  } const rows[] = {
      {"./lark in its directory", "/bin/sh", {"-c", "cd \"$0\" && exec ./lark", bin}, false},
      {"lark through PATH", "/bin/sh", {"-c", "exec lark"}, true},
      {"a link in another directory", link, {}, false},
  };
  Json::Value expected(Json::arrayValue);
  expected.append(StagedRuntime());
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + rows[i].how);
    CLarkRun run;
    run.SetScenario(R"({"init_error": 143})");
    if (rows[i].bThroughPath) run.SetEnvironment("PATH", path);
    const ProcessResult_t result = run.Run(rows[i].args, rows[i].binary);
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
    EXPECT_NE(std::string::npos,
              result.sStdout.find("[System] New Runtime Path: " + StagedRuntime() + "\n"))
        << result.sStdout;
    EXPECT_EQ(expected, ReadJson(run.RegistryPath())["runtime"]);
  }
}

// Where /proc/self/exe cannot be read (no /proc), lark still finds itself
// from the path the kernel ran; where that fails too, a first start leaves
// the runtime entry as it is instead of writing an empty one, says so once,
// and goes on. strace fails lark's readlink calls once the loader (which
// needs /proc for the run path) is done: of /proc/self/exe alone, then all
// of them, so that resolving the kernel's path fails as well.
TEST(FirstStart, FindsItselfWithoutProcOrLeavesTheRuntimeEntryAlone) {
  const char* const strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << strace << " is missing (tools/install-deps installs it)";
  }
  const std::string problem = "[PROBLEM] Finding this installation's runtime directory failed\n";
  struct Row {
    const char* what;
    std::vector<std::string> filter;
    bool bFound;
  } const rows[] = {
      {"/proc/self/exe unreadable", {"-P", "/proc/self/exe"}, true},
      {"every readlink fails", {}, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + rows[i].what);
    CLarkRun run;
    run.SetScenario(R"({"init_error": 143})");
    std::vector<std::string> args = {"-qq", "-o", "/dev/null"};
    args.insert(args.end(), rows[i].filter.begin(), rows[i].filter.end());
    args.insert(args.end(), {"-e", "trace=readlink", "-e", "inject=readlink:error=EACCES:when=2+",
                             LARK_STAGED_BINARY});
    const ProcessResult_t result = run.Run(args, strace);
    ASSERT_TRUE(result.bExited) << result.Describe();
    if (result.nExitStatus != 0 && result.sStderr.find("ptrace") != std::string::npos) {
      GTEST_SKIP() << "no tracing here: " << result.sStderr;
    }
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
    const Json::Value registry = ReadJson(run.RegistryPath());
    if (rows[i].bFound) {
      EXPECT_NE(std::string::npos,
                result.sStdout.find("[System] New Runtime Path: " + StagedRuntime() + "\n"))
          << result.sStdout;
      EXPECT_EQ(std::string::npos, result.sStdout.find(problem)) << result.sStdout;
      EXPECT_EQ(StagedRuntime(), registry["runtime"][0].asString());
      continue;
    }
    const size_t at = result.sStdout.find(problem);
    EXPECT_NE(std::string::npos, at) << result.sStdout;
    EXPECT_EQ(std::string::npos, result.sStdout.find(problem, at + 1)) << result.sStdout;
    EXPECT_EQ(std::string::npos, result.sStdout.find("Runtime Path")) << result.sStdout;
    EXPECT_TRUE(registry.isMember("runtime") && registry["runtime"].isNull()) << registry;
    EXPECT_FALSE(registry["log"][0].asString().empty()) << registry;
    // Nor is a bare "kite" registered as the link handler.
    EXPECT_FALSE(Path_Exists(run.LaunchLogPath())) << ReadWholeFile(run.LaunchLogPath());

    // The next plain start finds itself and repairs the entry.
    const ProcessResult_t next = run.Run({});
    ASSERT_TRUE(next.bExited) << next.Describe();
    EXPECT_EQ(0, next.nExitStatus) << next.Describe();
    EXPECT_EQ(StagedRuntime(), ReadJson(run.RegistryPath())["runtime"][0].asString());
  }
}

// The reset saves this program's runtime in front of what the registry
// holds, unless the file holds something that does not load (another
// process may have broken it after the repair) or cannot be read: saving
// then would put null in place of the user's directories and drivers. A
// missing or empty file is saved. The two lines are logged either way.
class RuntimeResetInProcessTest : public CTempHomeTest {
 protected:
  CRecordingLogSink m_sink;
};

TEST_F(RuntimeResetInProcessTest, LeavesARegistryThatDoesNotLoad) {
  const std::string runtime = GetExecutableRuntimeDirectory();
  ASSERT_TRUE(Path_IsDirectory(runtime)) << runtime;
  struct Row {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool bSaved;
  } const rows[] = {
      {"missing", std::nullopt, true},
      {"empty", "", true},
      {"loads", R"({"runtime": ["/old"], "external_drivers": ["/d"]})", true},
      {"not JSON", R"({"runtime": ["/old"], "external_drivers": ["/d"])", false},
      {"no object", R"(["/old"])", false},
      // Cannot be read: whatever stands behind it must stay.
      {"directory", std::nullopt, false},
      {"FIFO", std::nullopt, false},
  };
  const std::vector<std::string> lines = {
      "Reset Runtime based on Executable: " + Path_GetExecutableDirectory() + "\n",
      "New Runtime: " + runtime + "\n"};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + rows[i].name);
    const std::string file = At("row" + std::to_string(i) + ".vrpath");
    if (rows[i].content) WriteFile(file, *rows[i].content);
    if (std::string(rows[i].name) == "directory") {
      ASSERT_EQ(0, mkdir(file.c_str(), 0700));
    }
    if (std::string(rows[i].name) == "FIFO") {
      ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
    }
    m_env.Set("VR_PATHREG_OVERRIDE", file);
    const size_t logged = m_sink.Texts().size();

    ResetRuntimeFromExecutable();
    const std::vector<std::string> texts = m_sink.Texts();
    EXPECT_EQ(lines, std::vector<std::string>(texts.begin() + logged, texts.end()));
    struct stat st;
    if (rows[i].bSaved) {
      EXPECT_EQ(runtime, ReadJson(file)["runtime"][0].asString());
    } else if (rows[i].content) {
      EXPECT_EQ(*rows[i].content, ReadWholeFile(file));
    } else {
      ASSERT_EQ(0, lstat(file.c_str(), &st));
      EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a file";
    }
  }
}

// The direct launch starts the installation's own server, detached. Here the
// server is a script that reports how it was started through a FIFO, so the
// test needs neither to wait for nor to end a server.
class DirectLaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_tree.Root().empty());
    m_sFifo = m_tree.Root() + "/started.fifo";
    ASSERT_EQ(0, mkfifo(m_sFifo.c_str(), 0600));
    // Opened before lark runs, so the script's write cannot block forever.
    m_fifo = open(m_sFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_fifo, 0);
    m_run.SetScenario(R"({"init_error": 143})");
    m_run.WriteRegistry({m_tree.Root()});
  }
  void TearDown() override {
    if (m_fifo >= 0) close(m_fifo);
  }

  void WriteServerScript() {
    ASSERT_TRUE(ScopedTempDir::WriteFile(
        m_tree.Bin() + "/heron",
        "#!/bin/sh\necho \"$PWD $#\" > '" + m_sFifo + "'\n"));
    ASSERT_EQ(0, chmod((m_tree.Bin() + "/heron").c_str(), 0755));
  }

  // The script's line, or "" after 20 seconds.
  std::string ReadStartReport() {
    std::string text;
    struct pollfd pfd = {m_fifo, POLLIN, 0};
    while (text.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0) {
      char buffer[256];
      const ssize_t n = read(m_fifo, buffer, sizeof(buffer));
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
      if (n <= 0 && !(pfd.revents & POLLIN)) break;
    }
    return text;
  }

  CRuntimeTreeCopy m_tree{{"lark", "libtandem_api.so", "libtolva_api.so"}};
  CLarkRun m_run;
  std::string m_sFifo;
  int m_fifo = -1;
};

TEST_F(DirectLaunchTest, StartsTheServerInItsOwnDirectoryInsteadOfASession) {
  WriteServerScript();
  const ProcessResult_t result = m_run.Run({"-startupinfo", "HeRoN"}, m_tree.Lark());
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  EXPECT_EQ(m_tree.Bin() + " 0\n", ReadStartReport());
  EXPECT_TRUE(m_run.Transcript().Calls("VR_InitInternal2").empty());
}

TEST_F(DirectLaunchTest, MissingServerEndsTheStartWithoutASession) {
  const ProcessResult_t result = m_run.Run({"-startupinfo", "heron"}, m_tree.Lark());
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(255, result.nExitStatus) << result.Describe();
  EXPECT_TRUE(m_run.Transcript().Calls("VR_InitInternal2").empty());
}

TEST_F(DirectLaunchTest, ServerThatCannotRunEndsTheStartWithoutASession) {
  const std::string server = m_tree.Bin() + "/heron";
  struct Row {
    const char* what;
    bool bDirectory;
  } const rows[] = {{"a directory", true}, {"a file without execute permission", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(server);
    if (row.bDirectory) {
      ASSERT_EQ(0, mkdir(server.c_str(), 0755));
    } else {
      WriteServerScript();
      // No execute bit at all: exec refuses it even to root.
      ASSERT_EQ(0, chmod(server.c_str(), 0644));
    }
    const ProcessResult_t result = m_run.Run({"-startupinfo", "heron"}, m_tree.Lark());
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(255, result.nExitStatus) << result.Describe();
    EXPECT_TRUE(m_run.Transcript().Calls("VR_InitInternal2").empty());
    EXPECT_NE(std::string::npos,
              m_run.LogText().find("Unable to execute process: " + server + " (Permission denied)\n"))
        << m_run.LogText();
  }
}

TEST_F(DirectLaunchTest, OtherStartupInfoOnlyGoesIntoTheStartupInformation) {
  WriteServerScript();
  const ProcessResult_t result = m_run.Run({"-startupinfo", "heron2"}, m_tree.Lark());
  ASSERT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ(0, result.nExitStatus) << result.Describe();
  const std::vector<Json::Value> opens = m_run.Transcript().Calls("VR_InitInternal2");
  ASSERT_EQ(1u, opens.size());
  EXPECT_NE(std::string::npos, opens[0]["startup_info"].asString().find("\"heron2\""));
}

}  // namespace
