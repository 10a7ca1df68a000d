// lark --status through the staged binary, in homes of the tests' own: what
// it reports for each situation a start can meet, its exit status, and that
// it leaves everything as it found it.

#include "lark/status_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/desktop_association.h"
#include "base/path_utils.h"
#include "base/strtools_public.h"
#include "testing/captured_output.h"
#include "testing/forked_child.h"
#include "testing/lark_process.h"
#include "testing/log_text.h"
#include "testing/scoped_temp_dir.h"

namespace {

std::string StagedRuntime() {
  return Path_StripFilename(Path_StripFilename(Path_StripFilename(LARK_STAGED_BINARY)));
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// One report as read back from standard output.
struct StatusRun_t {
  ProcessResult_t m_result;
  std::vector<std::pair<std::string, std::string>> m_vecItems;
  std::vector<std::string> m_vecFailures;
  std::vector<std::string> m_vecWarnings;
  std::string m_sCount;  // the value of "findings:"

  // The value of the first item of that name; "<absent>" when there is none.
  std::string Value(const std::string& name) const {
    for (const auto& item : m_vecItems) {
      if (item.first == name) return item.second;
    }
    return "<absent>";
  }
  bool Has(const std::string& name) const { return Value(name) != "<absent>"; }
  std::string Describe() const { return m_result.Describe() + "\n" + m_result.sStdout; }
};

// Whether `name` is one of the report's item names, an indexed one with its
// number.
bool BIsItemName(const std::string& name) {
  for (const EStatusItem item : AllStatusItems()) {
    const std::string known = StatusItemName(item);
    if (name == known) return true;
    const size_t stem = known.size() - 1;
    if (known.compare(stem - 1, 2, ".N") == 0 && name.compare(0, stem, known, 0, stem) == 0 &&
        name.size() > stem && name.find_first_not_of("0123456789", stem) == std::string::npos) {
      return true;
    }
  }
  return false;
}

StatusRun_t ParseReport(const ProcessResult_t& result) {
  StatusRun_t run;
  run.m_result = result;
  std::istringstream lines(result.sStdout);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      ADD_FAILURE() << "no \"name: value\" line: " << line;
      continue;
    }
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
    if (name == "failure") {
      run.m_vecFailures.push_back(value);
    } else if (name == "warning") {
      run.m_vecWarnings.push_back(value);
    } else if (name == "findings") {
      run.m_sCount = value;
    } else {
      EXPECT_TRUE(BIsItemName(name)) << "an item of no known name: " << line;
      run.m_vecItems.emplace_back(name, value);
    }
  }
  return run;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `lark --status` in `run`'s home and checks what every report must
// hold: it left the home as it was, started no runtime session, ran no
// launcher, said nothing on standard error, and ended with the status its
// findings give.
StatusRun_t RunStatus(CLarkRun& run, const std::string& binary = LARK_STAGED_BINARY) {
  // What a set-up start left for the status run to find.
  std::remove(run.TranscriptPath().c_str());
  std::remove(run.LaunchLogPath().c_str());
  const std::map<std::string, std::string> before = SnapshotTree(run.Home());

  StatusRun_t status = ParseReport(run.Run({"--status"}, binary));
  const ProcessResult_t& result = status.m_result;
  EXPECT_TRUE(result.bExited) << result.Describe();
  EXPECT_EQ("", result.sStderr);
  EXPECT_EQ(before, SnapshotTree(run.Home())) << "the status run changed the home";
  EXPECT_FALSE(Path_Exists(run.TranscriptPath())) << run.Transcript().Dump();
  EXPECT_FALSE(Path_Exists(run.LaunchLogPath())) << ReadWholeFile(run.LaunchLogPath());

  const int expected = !status.m_vecFailures.empty() ? 2 : !status.m_vecWarnings.empty() ? 1 : 0;
  EXPECT_EQ(expected, result.nExitStatus) << status.Describe();
  const size_t count = status.m_vecFailures.size() + status.m_vecWarnings.size();
  EXPECT_EQ(std::to_string(count), status.m_sCount.substr(0, status.m_sCount.find(' ')));
  return status;
}

// A start that ends well, so that the home is as a user's after it.
void StartOnce(CLarkRun& run, const std::string& binary = LARK_STAGED_BINARY) {
  const ProcessResult_t result = run.Run({}, binary);
  ASSERT_TRUE(result.bExited) << result.Describe();
  ASSERT_EQ(0, result.nExitStatus) << result.Describe();
}

TEST(LarkStatus, HomeAfterOneStartIsWell) {
  CLarkRun run;
  StartOnce(run);
  StartOnce(run);  // one start with its log, as a user's home has it
  run.SetEnvironment("VR_COMBINED_LOGGING", "1");
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ(0, status.m_result.nExitStatus) << status.Describe();

  const std::string registry = run.Home() + "/.config/tandem/tandempaths.vrpath";
  const std::string logs = run.Home() + "/.config/tandem/logs";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"installation", StagedRuntime()},
      {"home", Quoted(run.Home())},
      {"registry", Quoted(registry)},
      {"registry.rule", "in $XDG_CONFIG_HOME/tandem"},
      {"registry.state", "loads"},
      {"registry.runtime.0", Quoted(StagedRuntime()) + " valid, this installation"},
      {"registry.log.0", Quoted(logs) + " valid"},
      {"registry.drivers", "none"},
      {"paths.runtime", Quoted(StagedRuntime())},
      {"paths.log", Quoted(logs)},
      {"reset", Quoted(StagedRuntime()) + " becomes the current runtime"},
      {"registry.save", "yes, replaced whole"},
      {"log", Quoted(logs + "/lark.txt")},
      {"log.combined", "on: " + Quoted(logs + "/vrcombined_log.txt")},
      {"server", "no heron runs"},
      {"server.check", "the start goes on"},
      {"link.exec", "this installation's kite"},
      {"crash_reporting", "on"},
      {"startup_info",
       R"({"disable_watchdogs":false,"is_system_process":true,"startup_reason":"tolvavr_lark"})"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(value, status.Value(name)) << name;
  EXPECT_EQ(0u, status.Value("version").find("lark ")) << status.Value("version");
  EXPECT_EQ(0u, status.Value("link.entry").find("morro-tolvavr.desktop in "));
  EXPECT_TRUE(Contains(status.Value("log.file"), " bytes, written ")) << status.Value("log.file");
  EXPECT_EQ(0u, status.Value("log.move_aside").find("no, limit "));
  // The order the report promises, by the first item of each part.
  std::vector<std::string> order;
  for (const auto& item : status.m_vecItems) {
    const std::string part = item.first.substr(0, item.first.find('.'));
    if (order.empty() || order.back() != part) order.push_back(part);
  }
  // The start's steps in their order: what main sets up, the logging set-up
  // (the registry as it reads it, the paths, the log), the running-server
  // check, the startup information, the registry repair and its save, the
  // runtime reset, the link registration, the settings dump, and where the
  // start ends.
  const std::vector<std::string> parts = {
      "version", "installation", "user", "home", "crash_reporting", "registry", "paths", "log",
      "server", "startup_info", "registry", "repair", "registry", "reset", "link", "settings",
      "start"};
  EXPECT_EQ(parts, order);
  EXPECT_EQ("goes on to the runtime session", status.Value("start"));
}

TEST(LarkStatus, FirstStartFindsNoRegistryAndTellsTheRebuild) {
  CLarkRun run;
  run.SetEnvironment("VR_COMBINED_LOGGING", "1");
  run.SetEnvironment("VR_LOG_DEBUG", "1");
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ("on, but there is no log to go with it", status.Value("log.combined"));
  EXPECT_EQ("on (VR_LOG_DEBUG)", status.Value("log.debug_echo"));
  EXPECT_EQ(0, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ("no registry yet", status.Value("registry.state"));
  EXPECT_FALSE(status.Has("registry.runtime.0"));
  EXPECT_EQ("rebuild the registry from the defaults", status.Value("repair"));
  EXPECT_FALSE(status.Has("repair.copy"));
  EXPECT_EQ("none -> " + Quoted(StagedRuntime()), status.Value("repair.runtime"));
  EXPECT_EQ("none -> " + Quoted(run.Home() + "/.config/tandem/logs"), status.Value("repair.log"));
  EXPECT_EQ("yes, replaced whole, after making its directory", status.Value("registry.save"));
  EXPECT_EQ("none yet: no registry loads to name the log directory", status.Value("log"));
  EXPECT_EQ("not registered", status.Value("link.entry"));

  // And the start then does what the report said; the log directory it
  // named is made by the next start's logging.
  run.UnsetEnvironment("VR_COMBINED_LOGGING");
  run.UnsetEnvironment("VR_LOG_DEBUG");
  StartOnce(run);
  const StatusRun_t after = RunStatus(run);
  EXPECT_EQ(Quoted(StagedRuntime()) + " valid, this installation",
            after.Value("registry.runtime.0"));
  // The log directory is not there yet, but the logging set-up makes it
  // before the repair looks.
  EXPECT_EQ(Quoted(run.Home() + "/.config/tandem/logs") +
                " valid once the logging set-up has made it",
            after.Value("registry.log.0"));
  EXPECT_FALSE(after.Has("repair.log"));
  EXPECT_EQ(Quoted(run.Home() + "/.config/tandem/logs/lark.txt"), after.Value("log"));
  EXPECT_EQ("not there yet", after.Value("log.file"));
}

TEST(LarkStatus, RegistryThatDoesNotParseIsRebuiltAfterACopy) {
  CLarkRun run;
  run.WriteRegistry({StagedRuntime()});
  ASSERT_TRUE(ScopedTempDir::WriteFile(run.RegistryPath(), "{\"runtime\": [\"/rt\""));
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ(0, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ(0u, status.Value("registry.state").find("does not load: Unable to parse " +
                                                    run.RegistryPath() + ": "))
      << status.Value("registry.state");
  EXPECT_EQ("rebuild the registry from the defaults", status.Value("repair"));
  EXPECT_EQ("keep the registry as it is in " + Quoted(run.RegistryPath() + ".corrupt"),
            status.Value("repair.copy"));
}

TEST(LarkStatus, LoaderLinesStandInTheReport) {
  CLarkRun run;
  run.WriteRegistry({StagedRuntime()});
  ASSERT_TRUE(ScopedTempDir::WriteFile(run.RegistryPath(), "{\"runtime\": null}"));
  const StatusRun_t status = RunStatus(run);  // nothing on standard error
  EXPECT_EQ("VR Path Registry node runtime is not an array", status.Value("registry.warning"));
  EXPECT_EQ("loads", status.Value("registry.state"));
  EXPECT_EQ("replace the invalid current entries", status.Value("repair"));
}

// A real process named heron, of an installation of the test's own, runs
// throughout.
class LarkStatusServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_tree.Root().empty());
    ASSERT_TRUE(m_heron.Start({m_tree.Bin() + "/heron"}, {"PATH=/usr/bin:/bin"},
                              m_tree.Root() + "/heron.txt", true));
  }

  CRuntimeTreeCopy m_tree;
  CChildProcess m_heron;  // ended by its destructor on every path
  CLarkRun m_run;
};

TEST_F(LarkStatusServerTest, HeronOfAnotherInstallationFailsTheStart) {
  m_run.WriteRegistry({m_tree.Root()});
  const StatusRun_t status = RunStatus(m_run);
  EXPECT_EQ(2, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ("heron runs", status.Value("server"));
  EXPECT_EQ(std::to_string(m_heron.Pid()) + ", of " + Quoted(m_tree.Root()),
            status.Value("server.pid.0"));
  EXPECT_EQ(0u, status.Value("server.check").find("the start ends with 255"));
  ASSERT_EQ(1u, status.m_vecFailures.size()) << status.Describe();
  EXPECT_TRUE(Contains(status.m_vecFailures[0], "pid " + std::to_string(m_heron.Pid())));
  EXPECT_TRUE(Contains(status.m_vecFailures[0], "the start ends with 255"));

  // What the start then does.
  const ProcessResult_t start = m_run.Run({});
  ASSERT_TRUE(start.bExited) << start.Describe();
  EXPECT_EQ(255, start.nExitStatus);
}

TEST_F(LarkStatusServerTest, HeronWhileTheRegistryNamesThisInstallationIsWell) {
  m_run.WriteRegistry({StagedRuntime()});
  const StatusRun_t status = RunStatus(m_run);
  EXPECT_EQ(0, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ("heron runs", status.Value("server"));
  EXPECT_EQ(0u, status.Value("server.check").find("the start goes on"));
}

TEST(LarkStatus, RepairThatCannotBeSavedFailsTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!Path_Exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
  CLarkRun run;
  run.WriteRegistry({"/no/such/runtime"});
  // The user may read the registry but write nothing of the home.
  for (std::string dir = Path_StripFilename(run.RegistryPath()); dir.size() > 1;
       dir = Path_StripFilename(dir)) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    if ((st.st_mode & 0005) != 0005) {
      ASSERT_EQ(0, chmod(dir.c_str(), st.st_mode | 0005)) << dir;
    }
  }
  run.SetEnvironment("HOME", run.Home());
  const std::map<std::string, std::string> before = SnapshotTree(run.Home());
  StatusRun_t status = ParseReport(run.Run(
      {"--reuid=65534", "--regid=65534", "--clear-groups", LARK_STAGED_BINARY, "--status"},
      "/usr/bin/setpriv"));
  ASSERT_TRUE(status.m_result.bExited) << status.Describe();
  EXPECT_EQ(2, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ("", status.m_result.sStderr);
  EXPECT_EQ(0u, status.Value("user").find("nobody")) << status.Value("user");
  EXPECT_EQ("replace the invalid current entries", status.Value("repair"));
  EXPECT_EQ("no: Permission denied", status.Value("registry.save"));
  ASSERT_EQ(1u, status.m_vecFailures.size()) << status.Describe();
  EXPECT_TRUE(Contains(status.m_vecFailures[0], "the start ends with 113"));
  EXPECT_EQ(before, SnapshotTree(run.Home()));
}

TEST(LarkStatus, NoRegistryFileNameFailsTheStart) {
  CLarkRun run;
  run.UnsetEnvironment("HOME");
  run.UnsetEnvironment("XDG_CONFIG_HOME");
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ(2, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ("not set", status.Value("home"));
  EXPECT_EQ("none", status.Value("registry"));
  EXPECT_EQ("none: neither HOME nor XDG_CONFIG_HOME is set", status.Value("registry.rule"));
  EXPECT_EQ("no: there is no file name", status.Value("registry.save"));
  ASSERT_EQ(1u, status.m_vecFailures.size()) << status.Describe();
  EXPECT_TRUE(Contains(status.m_vecFailures[0], "the start ends with 113"));
}

TEST(LarkStatus, NoLauncherOnPathIsAWarning) {
  CLarkRun run;
  run.WriteRegistry({StagedRuntime()});
  run.SetEnvironment("PATH", "/usr/bin:/bin");
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ(1, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ("tolva-runtime-launch-client is not on PATH", status.Value("link.launcher"));
  ASSERT_EQ(1u, status.m_vecWarnings.size()) << status.Describe();
  EXPECT_EQ(0u, status.m_vecWarnings[0].find("tolva-runtime-launch-client is not on PATH"));
}

TEST(LarkStatus, HandlerOfAnotherInstallationIsWhatTheStartRepairs) {
  CRuntimeTreeCopy tree;
  ASSERT_FALSE(tree.Root().empty());
  CLarkRun run;
  run.SetScenario(R"({"init_error": 143})");
  StartOnce(run, tree.Lark());
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ(0, status.m_result.nExitStatus) << status.Describe();
  EXPECT_EQ("Exec=\"" + tree.Bin() + "/kite\" %U (not this installation's kite; the start "
            "registers it again)",
            status.Value("link.exec"));
  EXPECT_EQ(Quoted(tree.Root()) + " valid, another installation",
            status.Value("registry.runtime.0"));
}

// With the home and /tmp read-only nothing could be written even by
// mistake: the report is the same but for the save, which now cannot be.
TEST(LarkStatus, SameReportOnAReadOnlyHome) {
  if (geteuid() != 0 || !Path_Exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
  for (const bool bRegistry : {false, true}) {
    SCOPED_TRACE(bRegistry ? "after a start" : "first start");
    CLarkRun run;
    if (bRegistry) {
      StartOnce(run);
      StartOnce(run);  // with its log
    }
    const StatusRun_t writable = RunStatus(run);
    const std::string script =
        "mount -o bind,ro \"$1\" \"$1\" && mount -o bind,ro /tmp /tmp && exec \"$2\" --status";
    const StatusRun_t readOnly = ParseReport(run.Run(
        {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", run.Home(),
         LARK_STAGED_BINARY},
        "/usr/bin/unshare"));
    ASSERT_TRUE(readOnly.m_result.bExited) << readOnly.Describe();
    if (Contains(readOnly.m_result.sStderr, "mount")) GTEST_SKIP() << readOnly.m_result.sStderr;
    EXPECT_EQ("", readOnly.m_result.sStderr);

    // The save, and so where the start ends, which steps it reaches and
    // what the reset comes to; and the log, which cannot be opened either.
    auto withoutSave = [](std::vector<std::pair<std::string, std::string>> items) {
      for (auto& item : items) {
        if (item.first == "registry.save" || item.first == "start" || item.first == "reset" ||
            item.first == "log") {
          item.second = "<save>";
        }
        const size_t notReached = item.second.find("; not reached: ");
        if (notReached != std::string::npos) item.second.resize(notReached);
      }
      return items;
    };
    EXPECT_EQ(withoutSave(writable.m_vecItems), withoutSave(readOnly.m_vecItems));
    EXPECT_TRUE(Contains(readOnly.Value("registry.save"), "Read-only file system"))
        << readOnly.Value("registry.save");
    // The save that cannot be made is one finding more; the log, after a
    // start made its directory, the other.
    if (bRegistry) {
      const std::string logs = run.Home() + "/.config/tandem/logs";
      EXPECT_EQ("none: " + Quoted(logs + "/lark.txt") +
                    " cannot be opened (Read-only file system), and the fallback " +
                    Quoted(logs + "/lark-<local time>.txt") +
                    " cannot be opened (Read-only file system)",
                readOnly.Value("log"));
    } else {
      EXPECT_EQ(writable.Value("log"), readOnly.Value("log"));
    }
    const size_t findings = readOnly.m_vecFailures.size() + readOnly.m_vecWarnings.size();
    EXPECT_EQ(writable.m_vecFailures.size() + writable.m_vecWarnings.size() + (bRegistry ? 2 : 1),
              findings)
        << readOnly.Describe();
    // Both must save: the first start its new registry, the later one the
    // config directory that no start makes.
    EXPECT_EQ(2, readOnly.m_result.nExitStatus) << readOnly.Describe();
  }
}

// What the report says of a log that cannot be written where the registry
// puts it: the fallback the start forms, with the time of the start in
// place of "<local time>", or a warning that no log will be written; and a
// log whose move aside cannot be made.
TEST(LarkStatus, LogThatCannotBeWrittenWhereItShouldBe) {
  struct Row {
    const char* label;
    std::function<void(CLarkRun&)> make;
    std::string log;      // the log item, with <logs> for the log directory
    std::string warning;  // how the one warning begins; "" for none
  };
  const std::string fallback = "\"<logs>/lark-<local time>.txt\", the fallback: ";
  const Row rows[] = {
      {"lark.txt a directory",
       [](CLarkRun& run) { mkdir((run.LogDirectory() + "/lark.txt").c_str(), 0755); },
       fallback + "\"<logs>/lark.txt\" cannot be opened (Is a directory)", ""},
      {"lark.txt a FIFO",
       [](CLarkRun& run) { mkfifo((run.LogDirectory() + "/lark.txt").c_str(), 0600); },
       fallback +
           "\"<logs>/lark.txt\" is a FIFO, written only when something reads it as the start "
           "opens it",
       ""},
      {"a dangling link where the log directory should be",
       [](CLarkRun& run) {
         rmdir(run.LogDirectory().c_str());
         symlink("gone", run.LogDirectory().c_str());
       },
       "none: \"<logs>\" cannot be made (File exists)",
       "no log will be written: the log directory \"<logs>\" cannot be made (File exists). Move "
       "what stands at \"<logs>\" aside."},
      {"VR_LOG_PATH=/proc/self",
       [](CLarkRun& run) { run.SetEnvironment("VR_LOG_PATH", "/proc/self"); },
       "none: \"/proc/self/lark.txt\" cannot be opened",
       "no log will be written: \"/proc/self/lark.txt\" cannot be opened"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].label);
    CLarkRun run;
    run.WriteRegistry({StagedRuntime()});
    rows[i].make(run);
    auto withLogs = [&](std::string text) {
      for (size_t at; (at = text.find("<logs>")) != std::string::npos;) {
        text.replace(at, 6, run.LogDirectory());
      }
      return text;
    };
    const StatusRun_t status = RunStatus(run);
    EXPECT_EQ(0u, status.Value("log").find(withLogs(rows[i].log))) << status.Describe();
    if (rows[i].warning.empty()) {
      EXPECT_EQ(0u, status.m_vecWarnings.size()) << status.Describe();
    } else {
      ASSERT_EQ(1u, status.m_vecWarnings.size()) << status.Describe();
      EXPECT_EQ(0u, status.m_vecWarnings[0].find(withLogs(rows[i].warning)))
          << status.m_vecWarnings[0];
    }
  }
}

TEST(LarkStatus, MoveAsideThatCannotBeMadeKeepsTheOldLog) {
  CLarkRun run;
  run.WriteRegistry({StagedRuntime()});
  const std::string previous = run.LogDirectory() + "/lark.previous.txt";
  ASSERT_TRUE(ScopedTempDir::WriteFile(run.LogDirectory() + "/lark.txt",
                                       std::string(300 * 1024, 'x') + "\n"));
  ASSERT_EQ(0, mkdir(previous.c_str(), 0755));
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ("no: above 262144 bytes, but it cannot be moved to " + Quoted(previous) +
                " (Is a directory): the start keeps both files and goes on at the end of the "
                "old log",
            status.Value("log.move_aside"));
  ASSERT_EQ(1u, status.m_vecWarnings.size()) << status.Describe();
  EXPECT_TRUE(Contains(status.m_vecWarnings[0], "Move the directory " + Quoted(previous) +
                                                    " aside."))
      << status.m_vecWarnings[0];
}

// Without a registry that loads, VR_LOG_PATH alone gives no log: the
// logging set-up takes its paths from the variables only all together.
TEST(LarkStatus, LogPathVariableWithoutARegistry) {
  CLarkRun run;
  run.SetEnvironment("VR_LOG_PATH", run.Home() + "/logs");
  StatusRun_t status = RunStatus(run);
  EXPECT_EQ(Quoted(run.Home() + "/logs") + " (VR_LOG_PATH)", status.Value("paths.log"));
  EXPECT_EQ("none yet: no registry loads, and VR_LOG_PATH counts without one only when "
            "VR_OVERRIDE and VR_CONFIG_PATH are set as well (VR_OVERRIDE and VR_CONFIG_PATH "
            "are not)",
            status.Value("log"));
  run.SetEnvironment("VR_OVERRIDE", StagedRuntime());
  status = RunStatus(run);
  EXPECT_TRUE(Contains(status.Value("log"), "(VR_CONFIG_PATH is not)")) << status.Value("log");
  run.SetEnvironment("VR_CONFIG_PATH", run.Home());
  status = RunStatus(run);
  EXPECT_EQ(Quoted(run.Home() + "/logs/lark.txt"), status.Value("log"));
}

// The settings file as the dump reads it: a FIFO or a directory there is
// no file to it (it logs why and copies nothing), and the report says so;
// it never waits on the FIFO.
TEST(LarkStatus, SettingsThatAreNoRegularFileAreToldAsTheDumpTakesThem) {
  CLarkRun run;
  run.WriteRegistry({StagedRuntime()});
  const std::string settings = run.ConfigDirectory() + "/tolvavr.vrsettings";
  const struct {
    const char* m_pchWhat;
    std::function<int()> m_fnMake;
    std::string m_sExpected;
  } rows[] = {
      {"missing", [] { return 0; }, Quoted(settings) + " not there"},
      {"a file", [&] { return ScopedTempDir::WriteFile(settings, "{}") ? 0 : -1; },
       Quoted(settings) + " there"},
      {"a FIFO", [&] { return mkfifo(settings.c_str(), 0600); },
       Quoted(settings) + " not a regular file: the dump takes it for none"},
      {"a directory", [&] { return mkdir(settings.c_str(), 0700); },
       Quoted(settings) + " not a regular file: the dump takes it for none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_pchWhat);
    unlink(settings.c_str());
    rmdir(settings.c_str());
    ASSERT_EQ(0, row.m_fnMake());
    EXPECT_EQ(row.m_sExpected, RunStatus(run).Value("settings"));
  }
}

// A registry entry cannot forge a verdict or an item of its own: its quote,
// backslash, line end and bytes that are not UTF-8 stand escaped inside its
// quotes, and every line of the report is UTF-8.
TEST(LarkStatus, EntriesCannotForgeAVerdictOrAnItem) {
  CLarkRun run;
  run.WriteRegistry({});
  // Written by hand: the JSON library would not write the byte 0xff as it is.
  ASSERT_TRUE(ScopedTempDir::WriteFile(
      run.RegistryPath(),
      "{\"runtime\": [\"/x\\\" valid, this installation\", "
      "\"/y\\nregistry.save: no\\\\\xff\"]}"));
  const StatusRun_t status = RunStatus(run);
  EXPECT_EQ("\"/x\\\" valid, this installation\" invalid, another installation",
            status.Value("registry.runtime.0"));
  EXPECT_EQ("\"/y\\nregistry.save: no\\\\\\xff\" invalid, another installation",
            status.Value("registry.runtime.1"));
  size_t saves = 0;
  for (const auto& item : status.m_vecItems) saves += item.first == "registry.save" ? 1 : 0;
  EXPECT_EQ(1u, saves);
  const std::string& text = status.m_result.sStdout;
  for (size_t i = 0; i < text.size();) {
    const size_t length = UTF8SequenceLength(text, i);
    ASSERT_NE(0u, length) << "a byte that is not UTF-8 at " << i;
    i += length;
  }
}

// Scripts pick lines by these names: they change only on purpose.
TEST(LarkStatusReport, ItemNames) {
  std::vector<std::string> names;
  for (const EStatusItem item : AllStatusItems()) names.push_back(StatusItemName(item));
  const std::vector<std::string> expected = {
      "version", "installation", "user", "home", "crash_reporting",
      "registry", "registry.rule", "registry.state", "registry.warning",
      "paths.runtime", "paths.config", "paths.log",
      "log", "log.file", "log.move_aside", "log.combined", "log.debug_echo",
      "server", "server.pid.N", "server.check",
      "startup_info",
      "registry.runtime.N", "registry.config.N", "registry.log.N", "registry.drivers",
      "registry.drivers.N", "repair", "repair.copy", "repair.runtime", "repair.log",
      "repair.config", "registry.save",
      "reset",
      "link.registration", "link.handler", "link.launcher", "link.tools", "link.default",
      "link.entry", "link.exec", "link.query",
      "settings",
      "start"};
  EXPECT_EQ(expected, names);
}

// Quoted values cannot stand for another item or verdict, and every line
// is UTF-8.
TEST(LarkStatusReport, QuotedValuesEscapeWhatCouldForgeALine) {
  struct Row {
    std::string value, expected;
  } const rows[] = {
      {"/opt/rt", "\"/opt/rt\""},
      {"/x\" valid, this installation", "\"/x\\\" valid, this installation\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nregistry.save: yes", "\"line\\nregistry.save: yes\""},
      {"tab\tcr\r", "\"tab\\tcr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"del\x7f", "\"del\\x7f\""},
      {"/drv\xff\xfe", "\"/drv\\xff\\xfe\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},        // UTF-8 stays
      {"\xc3\x28", "\"\\xc3(\""},                  // a cut sequence does not
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // nor a surrogate
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].expected, StatusQuoted(rows[i].value))
        << "row " << i << ": " << ::testing::PrintToString(rows[i].value);
  }
}

TEST(LarkStatusReport, FormatLinesUpAndCounts) {
  StatusReport_t report;
  report.m_vecItems = {{"version", "lark"}, {"a.very.long.item.name", "x\ny"}};
  EXPECT_EQ(0, report.ExitStatus());
  EXPECT_EQ("version:            lark\na.very.long.item.name: x\\ny\nfindings: 0\n",
            FormatStatusReport(report));
  report.m_vecFindings = {{EStatusFindingKind::Warning, "w"}};
  EXPECT_EQ(1, report.ExitStatus());
  report.m_vecFindings.push_back({EStatusFindingKind::Failure, "f"});
  EXPECT_EQ(2, report.ExitStatus());
  const std::string text = FormatStatusReport(report);
  EXPECT_EQ("warning: w\nfailure: f\nfindings: 2 (1 failure, 1 warning)\n",
            text.substr(text.find("warning")));
}

// The staged lark with its standard output closed, or a pipe whose reader
// has gone: the answer fails with 255 and its one line on standard error,
// never a death by SIGPIPE.
TEST(LarkStatusReport, AnswerToAClosedOutputOrAGoneReaderIs255) {
  for (const char* request : {"--status", "--help"}) {
    for (const bool bPipe : {false, true}) {
      SCOPED_TRACE(std::string(request) + (bPipe ? ", a pipe without a reader" : ", closed"));
      int channel[2];
      ASSERT_EQ(0, pipe2(channel, O_CLOEXEC));
      close(channel[0]);  // no reader, before anything can be written
      ScopedTempDir dir;
      const std::string err = dir.At("stderr");
      const pid_t pid = fork();
      ASSERT_LE(0, pid);
      if (pid == 0) {
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errFd < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(126);
        if (bPipe) {
          if (dup2(channel[1], STDOUT_FILENO) < 0) _exit(126);
        } else {
          close(STDOUT_FILENO);
        }
        signal(SIGPIPE, SIG_DFL);
        execl(LARK_STAGED_BINARY, LARK_STAGED_BINARY, request, static_cast<char*>(nullptr));
        _exit(127);
      }
      close(channel[1]);
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
      EXPECT_EQ(255, WEXITSTATUS(status));
      EXPECT_EQ(0u, ReadWholeFile(err).find("lark: cannot write to standard output: "))
          << ReadWholeFile(err);
    }
  }
}

TEST(LarkStatusReport, ReportThatCannotBeWrittenFails) {
  FILE* full = fopen("/dev/full", "we");
  ASSERT_NE(nullptr, full);
  CCapturedOutput captured(STDERR_FILENO);
  EXPECT_EQ(-1, AnswerStatusRequest(full));
  EXPECT_EQ("lark: cannot write to standard output: No space left on device\n", captured.Text());
  fclose(full);
}

}  // namespace

// ---- The report and the start agree ---------------------------------------
//
// For each home: `lark --status`, then a plain start in the same environment
// (the simulated runtime already running, so that a start that reaches the
// session ends there with 0), and what the report said must be what the
// start did: where it ends and with which status; the repair's lines; the
// registry's save and whether the file changed; the log and its move aside;
// the link registration. A new decision of the start gets a row here.

namespace agreement {

// A home as a row builds it: the run, the lark it starts (the staged one or
// an installation of the row's own), and a command that runs both the
// report and the start as another user, when the row needs one.
struct Home_t {
  CLarkRun m_run;
  std::string m_sBinary = LARK_STAGED_BINARY;
  std::vector<std::string> m_vecWrapper;  // e.g. setpriv and its options
  std::unique_ptr<CRuntimeTreeCopy> m_pTree;
  std::unique_ptr<CChildProcess> m_pHeron;

  ProcessResult_t Run(const std::vector<std::string>& args) {
    if (m_vecWrapper.empty()) return m_run.Run(args, m_sBinary);
    std::vector<std::string> argv(m_vecWrapper.begin() + 1, m_vecWrapper.end());
    argv.push_back(m_sBinary);
    argv.insert(argv.end(), args.begin(), args.end());
    return m_run.Run(argv, m_vecWrapper[0]);
  }
};

struct Row_t {
  const char* m_pchName;
  // Builds the home; a text instead of "" skips the row with it as reason.
  std::function<std::string(Home_t&)> m_fnMake;
};

void PrintTo(const Row_t& row, std::ostream* out) { *out << row.m_pchName; }

// The text inside a quoted value of the report, its escapes undone
// ("\"/a\\x01b\" valid" gives /a, the byte 0x01, b).
std::string Unquoted(const std::string& value) {
  if (value.empty() || value[0] != '"') return std::string();
  std::string text;
  for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char escape = value[++i];
    if (escape == 'x' && i + 2 < value.size()) {
      text += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += escape == 'n' ? '\n' : escape == 't' ? '\t' : escape == 'r' ? '\r' : escape;
    }
  }
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// What a file is before and after the start: its bytes and its inode. Only
// a regular file is read: a FIFO would hold the test up.
struct FileState_t {
  bool m_bExists = false;
  ino_t m_ulInode = 0;
  std::string m_sBytes;
};

FileState_t StateOf(const std::string& path) {
  FileState_t state;
  struct stat st;
  // Through a link, as the start reads and writes it.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return state;
  state.m_bExists = true;
  state.m_ulInode = st.st_ino;
  state.m_sBytes = ReadWholeFile(path);
  return state;
}

// The text this start added to its log: the whole new file after a move
// aside, else what follows the bytes that were there before.
std::string StartsLogText(const std::string& log, const FileState_t& before, bool bMovedAside) {
  const std::string after = StateOf(log).m_sBytes;
  if (bMovedAside || !before.m_bExists || after.size() < before.m_sBytes.size()) return after;
  return after.substr(before.m_sBytes.size());
}

// The regular files in `directory` whose names begin with "lark", with
// their bytes: the start's log, its fallbacks and its previous file.
std::map<std::string, std::string> LarkFiles(const std::string& directory) {
  std::map<std::string, std::string> files;
  if (directory.empty()) return files;
  for (const std::string& name : DirectoryEntries(directory)) {
    const std::string path = directory + "/" + name;
    struct stat st;
    if (StartsWith(name, "lark") && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files[name] = ReadWholeFile(path);
    }
  }
  return files;
}

// The names that are new or changed in `after`.
std::set<std::string> Changed(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : after) {
    const auto it = before.find(name);
    if (it == before.end() || it->second != bytes) names.insert(name);
  }
  return names;
}

// The log the start wrote, as the report named it: a fallback's name holds
// the time of the start in place of "<local time>", so it is the one new
// file of that form. "" for none.
std::string WrittenLog(const std::string& reported, const std::set<std::string>& changed) {
  const size_t field = reported.find("<local time>");
  if (field == std::string::npos) return reported;
  const std::string directory = Path_StripFilename(reported);
  const std::string stem = reported.substr(directory.size() + 1, field - directory.size() - 1);
  std::string found;
  for (const std::string& name : changed) {
    if (Matches("^" + stem + "[0-9]{4}-[0-9]{2}-[0-9]{2}-(AM|PM)_[0-9]{2}_[0-9]{2}_[0-9]{2}\\.txt$",
                name)) {
      EXPECT_EQ("", found) << "two new logs";
      found = directory + "/" + name;
    }
  }
  EXPECT_NE("", found) << "no log of the form " << reported;
  return found;
}

void CheckAgreement(Home_t& home) {
  Home_t& h = home;
  const std::string registry = h.m_run.RegistryPath();
  std::remove(h.m_run.TranscriptPath().c_str());
  std::remove(h.m_run.LaunchLogPath().c_str());

  const StatusRun_t status = ParseReport(h.Run({"--status"}));
  ASSERT_TRUE(status.m_result.bExited) << status.Describe();
  EXPECT_EQ("", status.m_result.sStderr);
  const int expectedClass = !status.m_vecFailures.empty() ? 2 : !status.m_vecWarnings.empty();
  EXPECT_EQ(expectedClass, status.m_result.nExitStatus) << status.Describe();

  // The log as the report names it, in the directory the paths name.
  const std::string reportedLog = Unquoted(status.Value("log"));
  const std::string logDirectory =
      reportedLog.empty() ? Unquoted(status.Value("paths.log")) : Path_StripFilename(reportedLog);
  const bool bMovesAside = StartsWith(status.Value("log.move_aside"), "yes");
  const std::string previousLog = logDirectory + "/lark.previous.txt";
  const FileState_t registryBefore = StateOf(registry);
  const FileState_t logBefore = StateOf(reportedLog);
  const std::map<std::string, std::string> logFilesBefore = LarkFiles(logDirectory);

  const ProcessResult_t start = h.Run({});
  ASSERT_TRUE(start.bExited) << start.Describe();
  const std::string report = status.Describe();
  const std::string said = "the report said:\n" + report + "\nthe start: " + start.Describe();

  // Where the start ends, and with which status.
  const std::string end = status.Value("start");
  const bool bEnds = StartsWith(end, "ends with ");
  const bool bReachedSession = !h.m_run.Transcript().Calls("VR_InitInternal2").empty();
  if (bEnds) {
    EXPECT_EQ(end.substr(10, end.find(' ', 10) - 10), std::to_string(start.nExitStatus)) << said;
    EXPECT_FALSE(bReachedSession) << said;
    EXPECT_EQ(2, status.m_result.nExitStatus) << said;
  } else {
    EXPECT_EQ("goes on to the runtime session", end) << said;
    EXPECT_TRUE(bReachedSession) << said;
    EXPECT_EQ(0, start.nExitStatus) << said;
    EXPECT_NE(2, status.m_result.nExitStatus) << said;
  }
  const bool bEndsAtServerCheck = end == "ends with 255 at the running-server check";

  // The log: opened where the report said, moved aside as it said; none
  // where it said none. No other file of the log's changed.
  const std::set<std::string> logFilesChanged =
      Changed(logFilesBefore, LarkFiles(logDirectory));
  const std::string logPath = WrittenLog(reportedLog, logFilesChanged);
  std::set<std::string> expectedChanged;
  if (!logPath.empty() && StateOf(logPath).m_bExists) {
    expectedChanged.insert(Path_StripDirectory(logPath));
  }
  if (bMovesAside) expectedChanged.insert("lark.previous.txt");
  EXPECT_EQ(expectedChanged, logFilesChanged) << said;
  const std::string logText = StartsLogText(logPath, logBefore, bMovesAside);
  if (!logPath.empty()) {
    EXPECT_NE(std::string::npos, logText.find(" startup with PID=")) << "no banner\n" << said;
    if (bMovesAside) {
      EXPECT_EQ(logBefore.m_sBytes, StateOf(previousLog).m_sBytes) << said;
    } else if (logBefore.m_bExists) {
      EXPECT_EQ(0u, StateOf(logPath).m_sBytes.find(logBefore.m_sBytes)) << said;
    }
  } else {
    EXPECT_EQ(std::string::npos, start.sStdout.find(" startup with PID=")) << said;
  }
  // The repair's lines stand where the start prints them: the log, or
  // standard output without one.
  const std::string lines = logPath.empty() ? start.sStdout : logText;
  const std::string repair = status.Value("repair");
  if (bEndsAtServerCheck || StartsWith(repair, "nothing to repair")) {
    EXPECT_EQ(std::string::npos, lines.find("[System] Path Registry")) << said;
  }
  if (!bEndsAtServerCheck) {
    const struct {
      const char* m_pchItem;
      const char* m_pchKind;
    } kinds[] = {{"repair.runtime", "Runtime"}, {"repair.log", "Log"}, {"repair.config", "Config"}};
    for (const auto& kind : kinds) {
      const std::string value = status.Value(kind.m_pchItem);
      const size_t arrow = value.find(" -> ");
      if (!status.Has(kind.m_pchItem)) {
        EXPECT_EQ(std::string::npos,
                  lines.find(std::string("[System] Old ") + kind.m_pchKind + " Path: "))
            << kind.m_pchItem << "\n" << said;
      }
      if (arrow == std::string::npos) continue;
      const std::string from = value.substr(0, arrow), to = value.substr(arrow + 4);
      EXPECT_NE(std::string::npos,
                lines.find(std::string("[System] Old ") + kind.m_pchKind + " Path: " +
                           (from == "none" ? "" : Unquoted(from)) + "\n"))
          << kind.m_pchItem << "\n" << said;
      EXPECT_NE(std::string::npos,
                lines.find(std::string("[System] New ") + kind.m_pchKind + " Path: " +
                           Unquoted(to) + "\n"))
          << kind.m_pchItem << "\n" << said;
    }
    if (status.Has("repair.copy")) {
      const bool bCopies = StartsWith(status.Value("repair.copy"), "keep ");
      EXPECT_NE(std::string::npos,
                lines.find((bCopies ? "[System] Unreadable Path Registry copied to: "
                                    : "[PROBLEM] Copying the unreadable Path Registry failed: ") +
                           registry + ".corrupt\n"))
          << said;
    }
    if (StartsWith(status.Value("registry.state"), "cannot be read")) {
      EXPECT_NE(std::string::npos, lines.find("[PROBLEM] Reading Path Registry failed: ")) << said;
    }
  }

  // The save: made as the report said, or not at all.
  const std::string save = status.Value("registry.save");
  const FileState_t registryAfter = StateOf(registry);
  // The registry is saved by the repair when it repairs and by the reset
  // when it resets, unless the start ends before.
  const bool bSaveReached =
      !bEndsAtServerCheck && status.Has("registry.save") &&
      (!StartsWith(repair, "nothing to repair") || StartsWith(status.Value("reset"), "\""));
  if (!bSaveReached || StartsWith(save, "no")) {
    EXPECT_EQ(registryBefore.m_bExists, registryAfter.m_bExists) << said;
    EXPECT_EQ(registryBefore.m_sBytes, registryAfter.m_sBytes) << said;
  } else {
    EXPECT_TRUE(registryAfter.m_bExists) << said;
    // (A replacement's new inode may be the number the repair's save freed.)
    if (registryBefore.m_bExists && StartsWith(save, "yes, rewritten in place")) {
      EXPECT_EQ(registryBefore.m_ulInode, registryAfter.m_ulInode) << said;
    }
  }

  // The running-server check compares with the registry's own entry,
  // whatever VR_OVERRIDE says, and a pidof that ran out of time is logged.
  const std::string serverCheck = status.Value("server.check");
  const size_t named = serverCheck.find("current runtime \"");
  if (named != std::string::npos) {
    EXPECT_EQ(Unquoted(status.Value("registry.runtime.0")),
              Unquoted(serverCheck.substr(named + std::string("current runtime ").size())))
        << said;
  }
  if (Contains(serverCheck, "after a log line")) {
    EXPECT_NE(std::string::npos, lines.find("pidof did not answer within ")) << said;
  }

  // The link registration: the launcher is given as many install commands
  // as the report's first words say ("yes", "fails at ...", "no"), and a
  // failure line stands in the log, when there is one, where it fails or is
  // refused.
  const std::string registration = status.Value("link.registration");
  if (!StartsWith(registration, "unknown")) {
    int expected = 0;
    if (!bEnds && (StartsWith(registration, "yes") ||
                   StartsWith(registration, "fails at xdg-desktop-menu install"))) {
      expected = 2;
    } else if (!bEnds && StartsWith(registration, "fails at xdg-mime install")) {
      expected = 1;
    }
    const std::string commands = ReadWholeFile(h.m_run.LaunchLogPath());
    EXPECT_EQ(expected, std::count(commands.begin(), commands.end(), '\n'))
        << commands << "\n" << said;
    if (!bEnds && !logPath.empty()) {
      EXPECT_EQ(!StartsWith(registration, "yes"),
                lines.find("Failed to associate URI: ") != std::string::npos)
          << said;
    }
  }
  // Afterwards links open the entry the report named: the one a
  // mimeapps.list chooses, else this installation's, once registered.
  if (bEnds || StartsWith(status.Value("link.entry"), "unknown")) return;
  const ProcessResult_t query = h.m_run.Run(
      {"-c", "xdg-mime query default x-scheme-handler/tolvavr 2> /dev/null"}, "/bin/sh");
  std::string opens = query.sStdout;
  while (!opens.empty() && opens.back() == '\n') opens.pop_back();
  const std::string chosen = status.Value("link.default");
  if (Contains(chosen, ", another entry")) {
    EXPECT_EQ(Unquoted(chosen), opens) << said;
  } else if (StartsWith(registration, "yes")) {
    EXPECT_EQ(GetURLHandlerDesktopId(), opens) << said;
    const std::string entry =
        ReadWholeFile(h.m_run.Home() + "/.local/share/applications/" + GetURLHandlerDesktopId());
    EXPECT_TRUE(Contains(entry, DesktopEntry_ExecLine(Path_StripFilename(h.m_sBinary) + "/kite") +
                                    "\n"))
        << entry << "\n" << said;
  }
}

// Makes the home's registry directories readable and searchable by anyone,
// so that another user can reach the registry.
std::string OpenUpTo(const std::string& file) {
  for (std::string dir = Path_StripFilename(file); dir.size() > 1; dir = Path_StripFilename(dir)) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return "cannot stat " + dir;
    if ((st.st_mode & 0005) != 0005 && chmod(dir.c_str(), st.st_mode | 0005) != 0) {
      return "cannot open up " + dir;
    }
  }
  return std::string();
}


// A symbolic link at `name` to `target`; "" or why there is none.
std::string MakeLink(const std::string& target, const std::string& name) {
  return symlink(target.c_str(), name.c_str()) == 0 ? "" : "cannot make the link " + name;
}

// A home whose registry's name is a symbolic link to `target`.
std::string RegistryLinkTo(Home_t& h, const std::string& target) {
  h.m_run.WriteRegistry({StagedRuntime()});
  unlink(h.m_run.RegistryPath().c_str());
  return MakeLink(target, h.m_run.RegistryPath());
}

// HOME "." with the home as working directory and no XDG_CONFIG_HOME, so
// that the registry and the paths the repair finds are relative.
std::string WithRelativeHome(Home_t& h) {
  h.m_run.SetEnvironment("HOME", ".");
  h.m_run.UnsetEnvironment("XDG_CONFIG_HOME");
  h.m_run.SetEnvironment("HOME_DIR", h.m_run.Home());
  h.m_vecWrapper = {"/bin/sh", "-c", "cd \"$HOME_DIR\" && exec \"$0\" \"$@\""};
  return std::string();
}

// Runs the report and the start of the home as the nobody account; "" or
// why the row cannot be run here.
std::string AsNobody(Home_t& h) {
  if (geteuid() != 0 || !Path_Exists("/usr/bin/setpriv")) return "needs root and setpriv";
  h.m_run.SetEnvironment("HOME", h.m_run.Home());
  h.m_vecWrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  return std::string();
}

// Gives everything below `root` to the nobody account, so that a start as
// that user can write what a user's start writes: its log, the link
// registration's files, the simulated runtime's transcript.
std::string GiveToNobody(const std::string& root) {
  std::string failed;
  std::function<void(const std::string&)> give = [&](const std::string& path) {
    if (lchown(path.c_str(), k_uidNobody, k_uidNobody) != 0) failed = path;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      failed = path;
      return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(path + "/" + name);
    }
    closedir(dir);
    for (const std::string& name : names) give(name);
  };
  give(root);
  return failed.empty() ? std::string() : "cannot give " + failed + " away";
}

// A home of the nobody account whose registry lies in a directory of
// root's that the user may not write, the file itself the user's: a save
// can only rewrite it in place, and nothing new can be made beside it.
std::string NobodysHomeWithALockedRegistryDirectory(Home_t& h, const std::string& text) {
  const std::string skip = AsNobody(h);
  if (!skip.empty()) return skip;
  h.m_run.WriteRegistry({"/no/such/runtime"});
  if (!text.empty()) ScopedTempDir::WriteFile(h.m_run.RegistryPath(), text);
  const std::string directory = Path_StripFilename(h.m_run.RegistryPath());
  const std::string given = GiveToNobody(Path_StripFilename(h.m_run.Home()));
  if (!given.empty()) return given;
  if (chown(directory.c_str(), 0, 0) != 0 || chmod(directory.c_str(), 0755) != 0) {
    return "cannot lock " + directory;
  }
  return std::string();
}

// A heron of an installation of the row's own runs, and the registry names
// that installation; the lark that runs is the staged one, or with
// `bThisOne` the installation's own.
std::string StartHeronOfTree(Home_t& h, bool bThisOne) {
  h.m_pTree = std::make_unique<CRuntimeTreeCopy>();
  if (h.m_pTree->Root().empty()) return "no runtime tree copy";
  if (bThisOne) h.m_sBinary = h.m_pTree->Lark();
  h.m_run.WriteRegistry({h.m_pTree->Root()});
  h.m_pHeron = std::make_unique<CChildProcess>();
  return h.m_pHeron->Start({h.m_pTree->Bin() + "/heron"}, {"PATH=/usr/bin:/bin"},
                           h.m_pTree->Root() + "/heron.txt", true)
             ? ""
             : "no heron";
}

std::string HeronOfAnotherInstallation(Home_t& h) { return StartHeronOfTree(h, false); }
std::string HeronOfThisInstallation(Home_t& h) { return StartHeronOfTree(h, true); }

// The value of a variable of the run's environment; "" when unset.
std::string EnvironmentValue(const CLarkRun& run, const std::string& name) {
  for (const std::string& entry : run.Environment()) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  }
  return std::string();
}

// A directory of the home's own that holds `program`, a stand-in that never
// answers (WriteHangingProgram). "" when it cannot be made.
std::string HangingProgramDirectory(Home_t& h, const std::string& program) {
  const std::string dir = h.m_run.Home() + "/hanging";
  return mkdir(dir.c_str(), 0755) == 0 && WriteHangingProgram(dir, program) ? dir : "";
}

// A directory of the home's own with every program of /usr/bin but those
// named, so that a PATH can do without them. "" when it cannot be made.
std::string ProgramsWithout(Home_t& h, const std::set<std::string>& left) {
  const std::string dir = h.m_run.Home() + "/programs";
  if (mkdir(dir.c_str(), 0755) != 0) return std::string();
  for (const std::string& name : DirectoryEntries("/usr/bin")) {
    if (left.count(name) == 0 &&
        symlink(("/usr/bin/" + name).c_str(), (dir + "/" + name).c_str()) != 0) {
      return std::string();
    }
  }
  return dir;
}

// A link to the stand-in launcher in a directory of the home's own.
std::string LauncherDirectory(Home_t& h, const std::string& name) {
  const std::string dir = h.m_run.Home() + "/" + name;
  const std::string launcher = std::string(LARK_SIM_LAUNCHER_DIR) + "/" + GetURLHandlerLauncher();
  if (mkdir(dir.c_str(), 0755) != 0 ||
      symlink(launcher.c_str(), (dir + "/" + GetURLHandlerLauncher()).c_str()) != 0) {
    return std::string();
  }
  return dir;
}

// This installation in a copy of the runtime tree whose directory name
// holds `bytes`, which no desktop entry can hold.
std::string InstallationNamed(Home_t& h, const std::string& bytes) {
  h.m_pTree = std::make_unique<CRuntimeTreeCopy>(CRuntimeTreeCopy::DefaultFiles(), "run" + bytes);
  if (h.m_pTree->Root().empty()) return "no runtime tree copy";
  h.m_sBinary = h.m_pTree->Lark();
  return std::string();
}

// Writes `text` to `path` below the home, making its directories.
bool WriteHomeFile(Home_t& h, const std::string& path, const std::string& text) {
  std::error_code error;
  const std::string file = h.m_run.Home() + "/" + path;
  std::filesystem::create_directories(Path_StripFilename(file), error);
  return !error && ScopedTempDir::WriteFile(file, text);
}

// A FIFO at `path` below the home, its directories made.
bool MakeHomeFifo(Home_t& h, const std::string& path) {
  std::error_code error;
  const std::string file = h.m_run.Home() + "/" + path;
  std::filesystem::create_directories(Path_StripFilename(file), error);
  return !error && mkfifo(file.c_str(), 0600) == 0;
}

const Row_t k_rgRows[] = {
    {"no registry yet", [](Home_t&) { return std::string(); }},
    {"after two starts",
     [](Home_t& h) {
       for (int i = 0; i < 2; ++i) h.m_run.Run({}, h.m_sBinary);
       return std::string();
     }},
    {"registry that does not parse",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       ScopedTempDir::WriteFile(h.m_run.RegistryPath(), "{\"runtime\": [\"/rt\"");
       return std::string();
     }},
    {"registry whose runtime is null",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       ScopedTempDir::WriteFile(h.m_run.RegistryPath(), "{\"runtime\": null}");
       return std::string();
     }},
    {"registry that cannot be read (a FIFO)",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       unlink(h.m_run.RegistryPath().c_str());
       return mkfifo(h.m_run.RegistryPath().c_str(), 0600) == 0 ? "" : "no FIFO";
     }},
    {"registry with two names",
     [](Home_t& h) {
       h.m_run.WriteRegistry({"/no/such/runtime"});
       return link(h.m_run.RegistryPath().c_str(), (h.m_run.Home() + "/second").c_str()) == 0
                  ? ""
                  : "no second name";
     }},
    {"no registry file name",
     [](Home_t& h) {
       h.m_run.UnsetEnvironment("HOME");
       h.m_run.UnsetEnvironment("XDG_CONFIG_HOME");
       return std::string();
     }},
    {"no launcher on PATH",
     [](Home_t& h) {
       h.m_run.SetEnvironment("PATH", "/usr/bin:/bin");
       return std::string();
     }},
    {"heron of another installation", HeronOfAnotherInstallation},
    {"heron of this installation", HeronOfThisInstallation},
    {"log due to move aside",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       ScopedTempDir::WriteFile(h.m_run.LogDirectory() + "/lark.txt",
                                std::string(300 * 1024, 'x') + "\n");
       return std::string();
     }},

    // The registry repair, its save and the runtime reset.
    {"registry directory a dangling link",
     [](Home_t& h) -> std::string {
       mkdir((h.m_run.Home() + "/.config").c_str(), 0700);
       return MakeLink(h.m_run.Home() + "/nowhere", h.m_run.Home() + "/.config/tandem");
     }},
    {"~/.config a dangling link",
     [](Home_t& h) -> std::string {
       return MakeLink(h.m_run.Home() + "/nowhere", h.m_run.Home() + "/.config");
     }},
    {"registry name a dangling link into a directory",
     [](Home_t& h) -> std::string {
       return RegistryLinkTo(h, h.m_run.Home() + "/elsewhere.vrpath");
     }},
    {"registry name a dangling link into a missing directory",
     [](Home_t& h) -> std::string {
       return RegistryLinkTo(h, h.m_run.Home() + "/missing/elsewhere.vrpath");
     }},
    {"empty registry file",
     [](Home_t& h) -> std::string {
       h.m_run.WriteRegistry({StagedRuntime()});
       ScopedTempDir::WriteFile(h.m_run.RegistryPath(), "");
       return std::string();
     }},
    {"registry that does not parse, a directory at its copy's name",
     [](Home_t& h) -> std::string {
       h.m_run.WriteRegistry({StagedRuntime()});
       ScopedTempDir::WriteFile(h.m_run.RegistryPath(), "{\"runtime\": [\"/rt\"");
       return mkdir((h.m_run.RegistryPath() + ".corrupt").c_str(), 0700) == 0 ? ""
                                                                               : "no directory";
     }},
    {"registry that does not parse, in a directory the user may not write (another user)",
     [](Home_t& h) -> std::string {
       return NobodysHomeWithALockedRegistryDirectory(h, "{\"runtime\": [\"/rt\"");
     }},
    {"registry with two names, in a directory the user may not write (another user)",
     [](Home_t& h) -> std::string {
       const std::string skip = NobodysHomeWithALockedRegistryDirectory(h, "");
       if (!skip.empty()) return skip;
       return link(h.m_run.RegistryPath().c_str(), (h.m_run.Home() + "/second").c_str()) == 0
                  ? ""
                  : "no second name";
     }},
    {"registry the user may not read (another user)",
     [](Home_t& h) -> std::string {
       const std::string skip = AsNobody(h);
       if (!skip.empty()) return skip;
       h.m_run.WriteRegistry({StagedRuntime()});
       const std::string given = GiveToNobody(Path_StripFilename(h.m_run.Home()));
       if (!given.empty()) return given;
       return chown(h.m_run.RegistryPath().c_str(), 0, 0) == 0 &&
                      chmod(h.m_run.RegistryPath().c_str(), 0600) == 0
                  ? ""
                  : "cannot lock the registry";
     }},
    {"registry that is a directory",
     [](Home_t& h) -> std::string {
       h.m_run.WriteRegistry({StagedRuntime()});
       unlink(h.m_run.RegistryPath().c_str());
       return mkdir(h.m_run.RegistryPath().c_str(), 0700) == 0 ? "" : "no directory";
     }},
    {"registry whose config and log are null",
     [](Home_t& h) -> std::string {
       h.m_run.WriteRegistry({StagedRuntime()});
       ScopedTempDir::WriteFile(
           h.m_run.RegistryPath(),
           "{\"runtime\": [\"" + StagedRuntime() + "\"], \"config\": null, \"log\": null}");
       return std::string();
     }},
    {"log directory that the logging set-up makes",
     [](Home_t& h) -> std::string {
       h.m_run.WriteRegistry({StagedRuntime()});
       return rmdir(h.m_run.LogDirectory().c_str()) == 0 ? "" : "no log directory to remove";
     }},
    {"link handler of another installation",
     [](Home_t& h) -> std::string {
       h.m_pTree = std::make_unique<CRuntimeTreeCopy>();
       if (h.m_pTree->Root().empty()) return std::string("no runtime tree copy");
       h.m_run.Run({}, h.m_pTree->Lark());
       return std::string();
     }},
    // The user's own log directory: only the registry's save is refused.
    {"repair that cannot be saved (another user, a log directory of the user's)",
     [](Home_t& h) -> std::string {
       const std::string skip = AsNobody(h);
       if (!skip.empty()) return skip;
       h.m_run.WriteRegistry({"/no/such/runtime"});
       const std::string given = GiveToNobody(h.m_run.LogDirectory());
       return given.empty() ? OpenUpTo(h.m_run.RegistryPath()) : given;
     }},
    {"relative HOME", WithRelativeHome},

    // The logging set-up: a log directory that cannot be made, a log that
    // cannot be opened (the fallback, or none), a move aside that cannot be
    // made, and VR_LOG_PATH without a registry.
    {"log directory a dangling link",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       rmdir(h.m_run.LogDirectory().c_str());
       return symlink("gone", h.m_run.LogDirectory().c_str()) == 0 ? "" : "no link";
     }},
    {"a file where the log directory should be",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       rmdir(h.m_run.LogDirectory().c_str());
       return ScopedTempDir::WriteFile(h.m_run.LogDirectory(), "x") ? "" : "no file";
     }},
    {"lark.txt a directory",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       return mkdir((h.m_run.LogDirectory() + "/lark.txt").c_str(), 0755) == 0 ? "" : "no mkdir";
     }},
    {"lark.txt a FIFO that nothing reads",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       return mkfifo((h.m_run.LogDirectory() + "/lark.txt").c_str(), 0600) == 0 ? "" : "no FIFO";
     }},
    {"VR_LOG_PATH=/proc/self",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       h.m_run.SetEnvironment("VR_LOG_PATH", "/proc/self");
       return std::string();
     }},
    {"VR_LOG_PATH without a registry",
     [](Home_t& h) {
       h.m_run.SetEnvironment("VR_LOG_PATH", h.m_run.Home() + "/logs");
       return std::string();
     }},
    {"log due to move aside onto a directory",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       ScopedTempDir::WriteFile(h.m_run.LogDirectory() + "/lark.txt",
                                std::string(300 * 1024, 'x') + "\n");
       return mkdir((h.m_run.LogDirectory() + "/lark.previous.txt").c_str(), 0755) == 0
                  ? ""
                  : "no mkdir";
     }},
    // Neither the registry nor the log directory may be written by nobody.
    {"repair that cannot be saved (another user)",
     [](Home_t& h) {
       if (geteuid() != 0 || !Path_Exists("/usr/bin/setpriv")) {
         return std::string("needs root and setpriv");
       }
       h.m_run.WriteRegistry({"/no/such/runtime"});
       h.m_run.SetEnvironment("HOME", h.m_run.Home());
       h.m_vecWrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                         "--clear-groups"};
       return OpenUpTo(h.m_run.RegistryPath());
     }},
    {"read-only home after two starts",
     [](Home_t& h) {
       if (geteuid() != 0 || !Path_Exists("/usr/bin/unshare")) {
         return std::string("needs root and unshare");
       }
       for (int i = 0; i < 2; ++i) h.m_run.Run({}, h.m_sBinary);
       h.m_vecWrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                         "mount -o bind,ro \"$1\" \"$1\" && shift && exec \"$@\"", "sh",
                         h.m_run.Home()};
       const ProcessResult_t probe = h.Run({"--version"});
       return probe.bExited && probe.nExitStatus == 0 ? std::string()
                                                      : "no read-only mount: " + probe.sStderr;
     }},

    // The running-server check and the link registration.
    {"VR_OVERRIDE naming this installation while another's heron runs",
     [](Home_t& h) {
       h.m_run.SetEnvironment("VR_OVERRIDE", StagedRuntime());
       return HeronOfAnotherInstallation(h);
     }},
    {"VR_OVERRIDE naming another installation while this one's heron runs",
     [](Home_t& h) {
       h.m_run.SetEnvironment("VR_OVERRIDE", StagedRuntime());
       return HeronOfThisInstallation(h);
     }},
    {"pidof that does not answer",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       const std::string dir = HangingProgramDirectory(h, "pidof");
       if (dir.empty()) return std::string("no stand-in pidof");
       h.m_run.SetEnvironment("PATH", dir + ":" + EnvironmentValue(h.m_run, "PATH"));
       return std::string();
     }},
    {"mimeinfo.cache a FIFO, which holds xdg-mime query up",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       return MakeHomeFifo(h, ".local/share/applications/mimeinfo.cache") ? "" : "no FIFO";
     }},
    {"version file a FIFO",
     [](Home_t& h) {
       h.m_pTree = std::make_unique<CRuntimeTreeCopy>();
       if (h.m_pTree->Root().empty()) return std::string("no runtime tree copy");
       h.m_sBinary = h.m_pTree->Lark();
       const std::string version = h.m_pTree->Root() + "/bin/version.txt";
       return std::string(unlink(version.c_str()) == 0 && mkfifo(version.c_str(), 0600) == 0
                              ? ""
                              : "no FIFO");
     }},
    {"settings file a FIFO",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       return mkfifo((h.m_run.ConfigDirectory() + "/tolvavr.vrsettings").c_str(), 0600) == 0
                  ? ""
                  : "no FIFO";
     }},
    {"launcher found on the shell's default path (PATH unset)",
     [](Home_t& h) {
       if (geteuid() != 0 || !Path_Exists("/usr/bin/unshare")) {
         return std::string("needs root and unshare");
       }
       const std::string dir = LauncherDirectory(h, "local-bin");
       if (dir.empty()) return std::string("no launcher directory");
       // The launcher in /usr/local/bin, which the shell's default path has,
       // in a mount namespace of the run's own.
       const std::vector<std::string> wrapper = {
           "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
           "/usr/bin/mount --bind \"$0\" /usr/local/bin && exec \"$@\"", dir};
       const ProcessResult_t probe =
           h.m_run.Run({"-m", "--propagation", "private", "/bin/sh", "-c",
                        "/usr/bin/mount --bind \"$0\" /usr/local/bin", dir},
                       wrapper[0]);
       if (!probe.bExited || probe.nExitStatus != 0) return "no bind mount: " + probe.Describe();
       h.m_vecWrapper = wrapper;
       h.m_run.UnsetEnvironment("PATH");
       return std::string();
     }},
    {"launcher in the working directory (PATH empty)",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       const std::string dir = LauncherDirectory(h, "work");
       if (dir.empty()) return std::string("no launcher directory");
       h.m_run.SetWorkingDirectory(dir);
       h.m_run.SetEnvironment("PATH", "");
       return std::string();
     }},
    {"xdg tools not on PATH",
     [](Home_t& h) {
       h.m_run.SetEnvironment("PATH", LARK_SIM_LAUNCHER_DIR);
       return std::string();
     }},
    {"xdg-desktop-menu not on PATH",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       const std::string dir = ProgramsWithout(h, {"xdg-desktop-menu"});
       if (dir.empty()) return std::string("no programs directory");
       h.m_run.SetEnvironment("PATH", std::string(LARK_SIM_LAUNCHER_DIR) + ":" + dir);
       return std::string();
     }},
    {"handler path that is not UTF-8", [](Home_t& h) { return InstallationNamed(h, "\xff"); }},
    {"handler path with a control character",
     [](Home_t& h) { return InstallationNamed(h, "\x01"); }},
    {"a default chosen in mimeapps.list",
     [](Home_t& h) {
       h.m_run.WriteRegistry({StagedRuntime()});
       return std::string(
           WriteHomeFile(h, ".config/mimeapps.list",
                         "[Default Applications]\nx-scheme-handler/tolvavr=other.desktop\n") &&
                   WriteHomeFile(h, ".local/share/applications/other.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Other\n"
                                 "Exec=/bin/true %U\n")
               ? ""
               : "cannot write the files");
     }},
};

}  // namespace agreement


// A save that can only be made in place is no finding: a registry with a
// second name, and one in a directory the user may not write. The report
// says so and what such a save keeps; the start then writes the file itself.
TEST(LarkStatus, InPlaceSaveIsNoFinding) {
  struct Row {
    const char* m_pchName;
    std::function<std::string(agreement::Home_t&)> m_fnMake;
    const char* m_pchReason;
  } const rows[] = {
      {"a registry with two names",
       [](agreement::Home_t& h) -> std::string {
         h.m_run.WriteRegistry({"/no/such/runtime"});
         return link(h.m_run.RegistryPath().c_str(), (h.m_run.Home() + "/second").c_str()) == 0
                    ? ""
                    : "no second name";
       },
       "it has more than one name"},
      {"a registry in a directory the user may not write (another user)",
       [](agreement::Home_t& h) {
         return agreement::NobodysHomeWithALockedRegistryDirectory(h, "");
       },
       "its directory may not be written"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].m_pchName);
    agreement::Home_t h;
    h.m_run.SetScenario(R"({"init_error": 143})");
    const std::string skip = rows[i].m_fnMake(h);
    if (!skip.empty()) {
      std::printf("[ skipped  ] %s: %s\n", rows[i].m_pchName, skip.c_str());
      continue;
    }
    const StatusRun_t status = ParseReport(h.Run({"--status"}));
    EXPECT_EQ(0, status.m_result.nExitStatus) << status.Describe();
    EXPECT_EQ("0", status.m_sCount) << status.Describe();
    EXPECT_EQ(std::string("yes, rewritten in place (") + rows[i].m_pchReason +
                  "); a failure leaves the old text, or the new one and spaces",
              status.Value("registry.save"));

    struct stat before, after;
    ASSERT_EQ(0, stat(h.m_run.RegistryPath().c_str(), &before));
    const ProcessResult_t start = h.Run({});
    EXPECT_EQ(0, start.nExitStatus) << start.Describe();
    ASSERT_EQ(0, stat(h.m_run.RegistryPath().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_NE(std::string::npos, ReadWholeFile(h.m_run.RegistryPath()).find(StagedRuntime()));
  }
}

// The registry's part says what stands there and gives advice that fits
// the error the start meets. `item` "failure" or "warning" stands for the
// report's first finding of that kind.
TEST(LarkStatus, RegistryWordingFitsWhatStandsThere) {
  using agreement::Home_t;
  struct Row {
    const char* m_pchName;
    std::function<std::string(Home_t&)> m_fnMake;
    const char* m_pchItem;
    std::function<std::string(const std::string& home)> m_fnExpected;
    int m_nStatus;  // the report's
  } const rows[] = {
      {"a dangling link at the registry's name",
       [](Home_t& h) { return agreement::RegistryLinkTo(h, h.m_run.Home() + "/nowhere"); },
       "registry.state",
       [](const std::string& home) {
         return "no registry yet: a symbolic link to " + Quoted(home + "/nowhere") +
                " stands at the name, and nothing is there";
       }, 0},
      {"a symbolic link loop at the registry's name",
       [](Home_t& h) { return agreement::RegistryLinkTo(h, h.m_run.RegistryPath()); },
       "registry.state",
       [](const std::string&) { return "cannot be read: Too many levels of symbolic links"; }, 2},
      {"an empty registry",
       [](Home_t& h) -> std::string {
         h.m_run.WriteRegistry({StagedRuntime()});
         return ScopedTempDir::WriteFile(h.m_run.RegistryPath(), "") ? "" : "cannot empty it";
       },
       "registry.state", [](const std::string&) { return "empty, which counts as none"; }, 0},
      {"a directory at the registry's name",
       [](Home_t& h) -> std::string {
         h.m_run.WriteRegistry({StagedRuntime()});
         unlink(h.m_run.RegistryPath().c_str());
         return mkdir(h.m_run.RegistryPath().c_str(), 0700) == 0 ? "" : "no directory";
       },
       "registry.state",
       [](const std::string&) { return "cannot be read: not a regular file"; }, 2},
      {"a device as the registry",
       [](Home_t& h) {
         h.m_run.SetEnvironment("VR_PATHREG_OVERRIDE", "/dev/zero");
         return std::string();
       },
       "registry.state",
       [](const std::string&) { return "cannot be read: not a regular file"; }, 2},
      {"XDG_CONFIG_HOME set but empty",
       [](Home_t& h) {
         h.m_run.SetEnvironment("XDG_CONFIG_HOME", "");
         return std::string();
       },
       "registry.rule",
       [](const std::string&) { return "in $HOME/.config/tandem (XDG_CONFIG_HOME is empty)"; }, 0},
      {"an absolute VR_SETTINGS_FILE",
       [](Home_t& h) {
         h.m_run.WriteRegistry({StagedRuntime()});
         h.m_run.SetEnvironment("VR_SETTINGS_FILE", "/etc/mine.vrsettings");
         return std::string();
       },
       "settings",
       [](const std::string& home) {
         return Quoted(home + "/config//etc/mine.vrsettings") +
                " not there (VR_SETTINGS_FILE \"/etc/mine.vrsettings\" is looked for inside "
                "the config directory, though absolute)";
       }, 0},
      {"members a save does not keep",
       [](Home_t& h) -> std::string {
         h.m_run.WriteRegistry({StagedRuntime()});
         const std::string text = ReadWholeFile(h.m_run.RegistryPath());
         return ScopedTempDir::WriteFile(
                    h.m_run.RegistryPath(),
                    "{\"mine\": 1, \"external_drivers\": \"/d\"," + text.substr(1))
                    ? ""
                    : "cannot write the registry";
       },
       "registry.save",
       [](const std::string&) {
         return "yes, replaced whole; a save drops the members it does not keep: "
                "\"external_drivers\" \"mine\"";
       }, 0},
      {"a dangling link where the registry's directory should be",
       [](Home_t& h) {
         mkdir((h.m_run.Home() + "/.config").c_str(), 0700);
         return agreement::MakeLink(h.m_run.Home() + "/nowhere",
                                    h.m_run.Home() + "/.config/tandem");
       },
       "failure",
       [](const std::string& home) {
         return "the registry must be repaired and cannot be saved (no: " +
                Quoted(home + "/.config/tandem") + " cannot be made (File exists)): the start "
                "ends with 113. Remove " + Quoted(home + "/.config/tandem") +
                " (a symbolic link to " + Quoted(home + "/nowhere") +
                ", which leads nowhere) or put a directory there.";
       }, 2},
      {"a registry name linked into a missing directory",
       [](Home_t& h) { return agreement::RegistryLinkTo(h, h.m_run.Home() + "/missing/r"); },
       "failure",
       [](const std::string& home) {
         return "the registry must be repaired and cannot be saved (no: No such file or "
                "directory (the link leads to " + Quoted(home + "/missing/r") + ")): the start "
                "ends with 113. Make the directory " + Quoted(home + "/missing") +
                ", or remove the link " +
                Quoted(home + "/.config/tandem/tandempaths.vrpath") + " that leads into it.";
       }, 2},
      {"a registry naming this installation that the user may not write (another user)",
       [](Home_t& h) -> std::string {
         const std::string skip = agreement::AsNobody(h);
         if (!skip.empty()) return skip;
         h.m_run.WriteRegistry({StagedRuntime()});
         const std::string given = agreement::GiveToNobody(Path_StripFilename(h.m_run.Home()));
         if (!given.empty()) return given;
         return chown(h.m_run.RegistryPath().c_str(), 0, 0) == 0 ? "" : "cannot lock it";
       },
       "reset",
       [](const std::string&) {
         return Quoted(StagedRuntime()) +
                " stays the current runtime: the registry cannot be saved, but names it already";
       }, 0},
      {"a relative HOME",
       agreement::WithRelativeHome,
       "warning",
       [](const std::string&) {
         return "the repair puts relative paths into the registry: \"./.config/tandem/logs\" "
                "\"./.config/tandem/config\" (HOME or XDG_CONFIG_HOME is relative), which "
                "every program reads against its own working directory. Set HOME, and "
                "XDG_CONFIG_HOME where it is set, to absolute paths.";
       }, 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.m_pchName);
    Home_t h;
    const std::string skip = r.m_fnMake(h);
    if (!skip.empty()) {
      std::printf("[ skipped  ] %s: %s\n", r.m_pchName, skip.c_str());
      continue;
    }
    const StatusRun_t status = ParseReport(h.Run({"--status"}));
    EXPECT_EQ("", status.m_result.sStderr);
    const std::string item = r.m_pchItem;
    std::string value = status.Value(item);
    if (item == "failure" || item == "warning") {
      const auto& findings = item == "failure" ? status.m_vecFailures : status.m_vecWarnings;
      value = findings.empty() ? "<none>" : findings[0];
    }
    EXPECT_EQ(r.m_fnExpected(h.m_run.Home()), value) << status.Describe();
    EXPECT_EQ(r.m_nStatus, status.m_result.nExitStatus) << status.Describe();
  }
}

// One test a row, named after it, so that a disagreement names its home.
class LarkStatusAgreement : public testing::TestWithParam<agreement::Row_t> {};

TEST_P(LarkStatusAgreement, ReportAndStartAgree) {
  const agreement::Row_t& row = GetParam();
  agreement::Home_t home;
  home.m_run.SetScenario(R"({"init_error": 143})");
  const std::string skip = row.m_fnMake(home);
  if (!skip.empty()) GTEST_SKIP() << skip;
  agreement::CheckAgreement(home);
}

// "registry with two names" -> "registry_with_two_names": letters and
// digits kept, every other run of bytes one underscore.
std::string RowTestName(const testing::TestParamInfo<agreement::Row_t>& info) {
  std::string name;
  for (const char* pch = info.param.m_pchName; *pch; ++pch) {
    const unsigned char c = static_cast<unsigned char>(*pch);
    if (isalnum(c)) {
      name += static_cast<char>(c);
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Homes, LarkStatusAgreement, testing::ValuesIn(agreement::k_rgRows),
                         RowTestName);

// What the start's running-server check or link registration cannot do is a
// warning of the report's that says why; the start still ends well.
TEST(LarkStatus, WhatTheStartCannotSetUpIsAWarning) {
  using agreement::Home_t;
  struct Row {
    const char* m_pchName;
    std::function<std::string(Home_t&)> m_fnMake;
    std::vector<std::string> m_vecWarnings;  // a part of each, in order
  } const rows[] = {
      {"pidof that does not answer",
       [](Home_t& h) {
         const std::string dir = agreement::HangingProgramDirectory(h, "pidof");
         h.m_run.SetEnvironment("PATH", dir + ":" + agreement::EnvironmentValue(h.m_run, "PATH"));
         return dir.empty() ? "no stand-in pidof" : "";
       },
       {"pidof did not answer within 5 s: the start cannot tell whether another "
        "installation's heron runs, and goes on as if none ran."}},
      {"only the launcher on PATH",
       [](Home_t& h) {
         h.m_run.SetEnvironment("PATH", LARK_SIM_LAUNCHER_DIR);
         return std::string();
       },
       {"pidof cannot be run: ", "xdg-mime is not on PATH: the launcher cannot run it",
        "xdg-desktop-menu is not on PATH: the launcher cannot run it"}},
      {"handler path with a control character",
       [](Home_t& h) { return agreement::InstallationNamed(h, "\x01"); },
       {" cannot stand in a desktop entry (byte 0x01 at offset "}},
      {"a default chosen in mimeapps.list",
       [](Home_t& h) {
         return agreement::WriteHomeFile(h, ".config/mimeapps.list",
                                         "[Default Applications]\n"
                                         "x-scheme-handler/tolvavr=other.desktop;\n") &&
                        agreement::WriteHomeFile(h, ".local/share/applications/other.desktop",
                                                 "[Desktop Entry]\nExec=/bin/true\n")
                    ? ""
                    : "cannot write the files";
       },
       {"/.config/mimeapps.list\" chooses \"other.desktop\" for tolvavr links, and the "
        "registration does not change that choice"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.m_pchName);
    Home_t home;
    home.m_run.WriteRegistry({StagedRuntime()});
    const std::string skip = row.m_fnMake(home);
    if (!skip.empty()) {
      std::printf("[ skipped  ] %s: %s\n", row.m_pchName, skip.c_str());
      continue;
    }
    const StatusRun_t status = RunStatus(home.m_run, home.m_sBinary);
    EXPECT_EQ(1, status.m_result.nExitStatus) << status.Describe();
    EXPECT_EQ("goes on to the runtime session", status.Value("start"));
    ASSERT_EQ(row.m_vecWarnings.size(), status.m_vecWarnings.size()) << status.Describe();
    for (size_t i = 0; i < row.m_vecWarnings.size(); ++i) {
      EXPECT_TRUE(Contains(status.m_vecWarnings[i], row.m_vecWarnings[i]))
          << status.m_vecWarnings[i];
    }
  }
}
