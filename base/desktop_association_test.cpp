#include "base/desktop_association.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/strtools_public.h"
#include "testing/file_wait.h"
#include "testing/forked_child.h"
#include "testing/lark_process.h"
#include "testing/recording_log_sink.h"
#include "testing/scoped_environment.h"
#include "testing/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char k_ExpectedMimePackage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "\t<mime-type type=\"x-scheme-handler/tolvavr\">\n"
    "\t\t<comment xml:lang=\"en\">TolvaVR URI handler</comment>\n"
    "\t</mime-type>\n"
    "</mime-info>\n"
    "\t";

// The desktop entry with `exec` as the Exec value before " %U".
std::string ExpectedDesktopEntry(const std::string& exec) {
  return "[Desktop Entry]\nName=TolvaVR\nComment=URI handler for tolvavr://\nExec=" + exec +
         " %U\nTerminal=false\nType=Application\nCategories=Game;\n"
         "MimeType=x-scheme-handler/tolvavr\n\t";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `command` through the shell; its standard output, and its status
// through `status`.
std::string RunShell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "re");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

// Whether `path` is a name the template "/tmp/tolvavrXXXXXX" gives.
bool BIsTolvavrTempDir(const std::string& path) {
  const std::string prefix = "/tmp/tolvavr";
  if (path.size() != prefix.size() + 6 || path.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(path[i]))) return false;
  }
  return true;
}

// Gives the calling process a /tmp of its own: an empty tmpfs in a private
// mount namespace, with each entry of /tmp that holds one of `keep` (when
// it lies below /tmp: the test's directory, the build's programs) bound
// back in at its place and named in `keptEntries`. False, with `why` set,
// when no private /tmp can be had here.
bool EnterPrivateTmp(const std::vector<std::string>& keep, std::set<std::string>* keptEntries,
                     std::string* why) {
  auto fail = [&](const char* step) {
    *why = std::string(step) + ": " + strerror(errno);
    return false;
  };
  if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("private propagation");
  }
  const std::string tmpPrefix = "/tmp/";
  keptEntries->clear();
  for (const std::string& path : keep) {
    if (path.compare(0, tmpPrefix.size(), tmpPrefix) != 0) continue;
    const std::string entry =
        path.substr(tmpPrefix.size(), path.find('/', tmpPrefix.size()) - tmpPrefix.size());
    if (!entry.empty()) keptEntries->insert(entry);
  }
  // Opened before the tmpfs hides them.
  std::vector<std::pair<std::string, int>> kept;
  for (const std::string& entry : *keptEntries) {
    const int fd = open((tmpPrefix + entry).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) kept.emplace_back(entry, fd);
  }
  bool ok = mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0 || fail("mount tmpfs");
  for (const auto& [entry, fd] : kept) {
    const std::string path = tmpPrefix + entry;
    ok = ok && (mkdir(path.c_str(), 0700) == 0 || fail("mkdir")) &&
         (mount(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.c_str(), nullptr, MS_BIND,
                nullptr) == 0 ||
          fail("bind a kept directory"));
    close(fd);
  }
  return ok;
}

// What a call made by RunWithPrivateTmp left.
struct PrivateTmpRun_t {
  std::string sUnavailable;  // why no private /tmp could be had; all else is empty then
  bool bResult = false;
  std::vector<LoggedMessage> messages;
  std::vector<std::string> tmpEntries;  // what /tmp holds afterwards
};

// A temporary home for the xdg tools, as the harness gives the staged lark,
// made the environment of this process for one test. The variables by which
// the tools pick a desktop are cleared, so that they take their generic
// paths wherever the tests run. The stand-in launcher logs every command
// line, so that a test finds its own temporary directory: /tmp is shared.
class DesktopAssociationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_home = m_dir.At("home");
    ASSERT_EQ(mkdir(m_home.c_str(), 0700), 0);
    const char* path = getenv("PATH");
    m_inheritedPath = path && *path ? path : "/usr/bin:/bin";
    for (const auto& [name, value] : TempHomeEnvironment(m_home, m_inheritedPath)) {
      m_env.Set(name, value);
    }
    m_env.Set("TOLVA_SIM_LAUNCH_LOG", m_dir.At("launch.log"));
    m_env.Set("TOLVA_SIM_KITE_LOG", m_dir.At("kite.log"));
    for (const char* name :
         {"TOLVA_SIM_LAUNCH_FAIL", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
          "XDG_MENU_PREFIX", "XDG_RUNTIME_DIR", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
          "LXQT_SESSION_CONFIG", "DBUS_SESSION_BUS_ADDRESS"}) {
      m_env.Unset(name);
    }
  }

  std::string DataHome() const { return m_home + "/.local/share"; }
  std::string InstalledMimePackage() const {
    return DataHome() + "/mime/packages/morro-URItolvavr.xml";
  }
  std::string InstalledDesktopEntry() const {
    return DataHome() + "/applications/morro-tolvavr.desktop";
  }
  std::vector<std::string> LaunchLines() const {
    return Lines(ReadWholeFile(m_dir.At("launch.log")));
  }
  // The temporary directory named by the launch log's first command line.
  std::string TempDirOfCall() const {
    const std::vector<std::string> lines = LaunchLines();
    if (lines.empty()) return "";
    return fs::path(lines[0].substr(lines[0].rfind(' ') + 1)).parent_path();
  }
  // Runs `call` in a forked child whose /tmp is an empty one of its own, so
  // that whatever is left there afterwards is the call's, whatever other
  // processes do in the real /tmp meanwhile. The test's directory stays
  // reachable at its path.
  PrivateTmpRun_t RunWithPrivateTmp(const std::function<bool()>& call) {
    const std::string report = m_dir.At("private-tmp-report");
    const std::string unavailable = m_dir.At("private-tmp-unavailable");
    fs::remove(report);
    fs::remove(unavailable);
    const int status = RunInForkedChild([&] {
      // The test's directory, and wherever the programs it runs lie.
      std::vector<std::string> keep = {m_dir.path()};
      if (const char* path = getenv("PATH")) {
        for (const std::string& directory : TokenizeString(path, ':')) keep.push_back(directory);
      }
      std::set<std::string> kept;
      std::string why;
      if (!EnterPrivateTmp(keep, &kept, &why)) {
        return ScopedTempDir::WriteFile(unavailable, why);
      }
      CRecordingLogSink sink;
      // One line each: the result, the messages ("L<level> <text>"), then
      // the entries of /tmp ("T<name>").
      std::string lines = call() ? "R1\n" : "R0\n";
      for (const LoggedMessage& message : sink.Messages()) {
        lines += "L" + std::to_string(message.level) + " " + message.text;
        if (lines.back() != '\n') lines += '\n';
      }
      for (const std::string& entry : DirectoryEntries("/tmp")) {
        if (kept.count(entry) == 0) lines += "T" + entry + "\n";
      }
      return ScopedTempDir::WriteFile(report, lines);
    });
    PrivateTmpRun_t run;
    EXPECT_EQ(status, 1) << "the child did not report";
    if (fs::exists(unavailable)) {
      run.sUnavailable = ReadWholeFile(unavailable);
      return run;
    }
    for (const std::string& line : Lines(ReadWholeFile(report))) {
      if (line.empty()) continue;
      if (line[0] == 'R') run.bResult = line == "R1";
      if (line[0] == 'L') {
        run.messages.push_back({static_cast<ELogLevel>(line[1] - '0'), line.substr(3) + "\n"});
      }
      if (line[0] == 'T') run.tmpEntries.push_back(line.substr(1));
    }
    return run;
  }

  // A copy of the kite stand-in in a directory `name` of its own.
  std::string StageKite(const std::string& name) {
    const std::string dir = m_dir.At(name);
    std::error_code error;
    fs::create_directory(dir, error);
    fs::copy_file(LARK_STAGED_KITE, dir + "/kite", error);
    EXPECT_FALSE(error) << "cannot copy the kite stand-in to " << dir << ": " << error.message();
    return dir + "/kite";
  }

  ScopedTempDir m_dir;
  std::string m_home;
  std::string m_inheritedPath;
  CScopedEnvironment m_env;
};

// Handler directories with blanks and with the characters an Exec argument
// must escape; each is followed from the registration through the validator
// to the opened link.
TEST_F(DesktopAssociationTest, RegistersTheHandlerAndOpensLinksWithIt) {
  struct Row {
    std::string dirName;
    std::string dirNameInFile;  // as the Exec value writes it
    bool bOpens;
  };
  const Row rows[] = {
      {"install dir", "install dir", true},
      {R"(a "q" $HOME `id` b\s)", R"(a \\"q\\" \\$HOME \\`id\\` b\\\\s)", true},
      {"new\nline", R"(new\nline)", true},
      // A launcher reads "%%" as '%'; GLib looks for the program under the
      // unexpanded name, finds none and opens nothing, which is at least no
      // other program.
      {R"(100%f "q" b\s)", R"(100%%f \\"q\\" b\\\\s)", false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].dirName);
    const std::string handler = StageKite(rows[i].dirName);
    fs::remove(m_dir.At("launch.log"));
    CRecordingLogSink sink;

    EXPECT_TRUE(BOSAssociateURI(handler.c_str(), "TolvaVR", "tolvavr"));
    EXPECT_TRUE(sink.Texts().empty()) << sink.Texts()[0];

    // Both tools were run on files of one fresh directory, now gone.
    const std::string tempDir = TempDirOfCall();
    EXPECT_TRUE(BIsTolvavrTempDir(tempDir)) << tempDir;
    EXPECT_EQ(LaunchLines(), (std::vector<std::string>{
                                 "xdg-mime install " + tempDir + "/morro-URItolvavr.xml",
                                 "xdg-desktop-menu install " + tempDir + "/morro-tolvavr.desktop",
                             }));
    EXPECT_FALSE(fs::exists(tempDir));

    // The tools copy the files they are given as they stand.
    EXPECT_EQ(ReadWholeFile(InstalledMimePackage()), k_ExpectedMimePackage);
    const std::string entry = ReadWholeFile(InstalledDesktopEntry());
    EXPECT_EQ(entry,
              ExpectedDesktopEntry("\"" + m_dir.path() + "/" + rows[i].dirNameInFile + "/kite\""));
    const std::vector<std::string> entryLines = Lines(entry);
    ASSERT_GE(entryLines.size(), 4u);
    EXPECT_EQ(entryLines[3], DesktopEntry_ExecLine(handler));

    // The validator takes the entry but for its closing tab, which it
    // reads as a line of its own.
    ASSERT_EQ(entry.back(), '\t');
    const std::string validated = m_dir.At("validated.desktop");
    ASSERT_TRUE(ScopedTempDir::WriteFile(validated, entry.substr(0, entry.size() - 1)));
    int status = -1;
    EXPECT_EQ(RunShell("desktop-file-validate '" + validated + "' 2>&1", &status), "");
    EXPECT_EQ(status, 0);

    EXPECT_EQ(RunShell("xdg-mime query default x-scheme-handler/tolvavr", &status),
              "morro-tolvavr.desktop\n");
    EXPECT_EQ(status, 0);

    // The generic opener of xdg-open cannot read a quoted Exec value; the
    // route of a GNOME session (gio) reads it as desktops do. The handler
    // starts detached, so its record is waited for.
    const std::string kiteLog = m_dir.At("kite.log");
    fs::remove(kiteLog);
    const std::string link = "tolvavr://launch/" + std::to_string(i);
    const std::string opener =
        RunShell("XDG_CURRENT_DESKTOP=GNOME xdg-open " + link + " 2>&1", &status);
    if (!rows[i].bOpens) {
      EXPECT_NE(status, 0) << opener;
      EXPECT_NE(opener.find("Operation not supported"), std::string::npos) << opener;
      continue;
    }
    EXPECT_EQ(status, 0) << opener;
    EXPECT_TRUE(WaitForChangeBeside(kiteLog, [&] { return ReadWholeFile(kiteLog) == link + "\n"; }))
        << "kite got: " << ReadWholeFile(kiteLog);
  }
}

// Every start registers again: the same two files under the same names, and
// the handler is the kite beside the running program.
TEST_F(DesktopAssociationTest, InstallURLHandlerRegistersTheKiteBesideThisProgramEachTime) {
  const std::string kite = fs::read_symlink("/proc/self/exe").parent_path() / "kite";
  CRecordingLogSink sink;

  InstallURLHandler(PlanURLHandlerRegistration());
  const std::vector<std::string> first = LaunchLines();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(ReadWholeFile(InstalledDesktopEntry()), ExpectedDesktopEntry("\"" + kite + "\""));
  ASSERT_TRUE(fs::remove(InstalledMimePackage()));
  ASSERT_TRUE(fs::remove(InstalledDesktopEntry()));

  InstallURLHandler(PlanURLHandlerRegistration());
  const std::vector<std::string> both = LaunchLines();
  ASSERT_EQ(both.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fs::path(both[i + 2]).filename(), fs::path(first[i]).filename()) << i;
    EXPECT_EQ(both[i + 2].substr(0, both[i + 2].find(' ')), first[i].substr(0, first[i].find(' ')));
  }
  EXPECT_EQ(ReadWholeFile(InstalledMimePackage()), k_ExpectedMimePackage);
  EXPECT_EQ(ReadWholeFile(InstalledDesktopEntry()), ExpectedDesktopEntry("\"" + kite + "\""));
  EXPECT_TRUE(sink.Texts().empty());
}

// However the registration ends, /tmp holds nothing of it afterwards. A
// failing install command gives one Error line with the raw status of
// system and no later step, and takes the step's file and the directory
// away with it.
TEST_F(DesktopAssociationTest, EveryEndLeavesTmpEmpty) {
  struct Row {
    const char* what;
    const char* failingTool;  // TOLVA_SIM_LAUNCH_FAIL
    bool bLauncherOnPath;
    std::string message;  // "" for success
    size_t commandsRun;
  };
  const Row rows[] = {
      {"success", nullptr, true, "", 2},
      {"xdg-mime fails", "xdg-mime", true,
       "Failed to associate URI: mime registration failed for tolvavr (256)\n", 1},
      {"xdg-desktop-menu fails", "xdg-desktop-menu", true,
       "Failed to associate URI: desktop registration failed for tolvavr (256)\n", 2},
      {"no launcher", nullptr, false,
       "Failed to associate URI: mime registration failed for tolvavr (32512)\n", 0},
  };
  const std::string handler = StageKite("install");
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.what);
    fs::remove(m_dir.At("launch.log"));
    CScopedEnvironment env;
    if (row.failingTool) env.Set("TOLVA_SIM_LAUNCH_FAIL", row.failingTool);
    if (!row.bLauncherOnPath) env.Set("PATH", m_inheritedPath);

    const PrivateTmpRun_t run =
        RunWithPrivateTmp([&] { return BOSAssociateURI(handler.c_str(), "TolvaVR", "tolvavr"); });
    if (!run.sUnavailable.empty()) GTEST_SKIP() << "no private /tmp here: " << run.sUnavailable;

    EXPECT_EQ(run.bResult, row.message.empty());
    if (row.message.empty()) {
      EXPECT_TRUE(run.messages.empty()) << run.messages[0].text;
    } else {
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0].level, LogLevel_Error);
      EXPECT_EQ(run.messages[0].text, row.message);
    }
    EXPECT_EQ(LaunchLines().size(), row.commandsRun);
    EXPECT_EQ(fs::exists(InstalledMimePackage()), row.commandsRun == 2);
    EXPECT_EQ(fs::exists(InstalledDesktopEntry()), row.message.empty());
    EXPECT_EQ(run.tmpEntries, std::vector<std::string>{});
    fs::remove(InstalledMimePackage());
    fs::remove(InstalledDesktopEntry());
  }
}

// A file that cannot be written whole would still install with status 0, so
// nothing is run for it, and its directory goes as after a failed command.
// A file size limit that the MIME package fits (or not) shows it for either
// file; the launcher's wrapper lifts it again for the tools, which write
// files of their own.
TEST_F(DesktopAssociationTest, UnwritableFileRunsNoCommand) {
  const std::string wrapperDir = m_dir.At("launcher");
  ASSERT_EQ(0, mkdir(wrapperDir.c_str(), 0755));
  const std::string wrapper = wrapperDir + "/" + GetURLHandlerLauncher();
  ASSERT_TRUE(ScopedTempDir::WriteFile(
      wrapper, "#!/bin/sh\nulimit -f unlimited\nexec '" + std::string(LARK_SIM_LAUNCHER_DIR) +
                   "/" + GetURLHandlerLauncher() + "' \"$@\"\n"));
  ASSERT_EQ(0, chmod(wrapper.c_str(), 0755));
  CScopedEnvironment env;
  env.Set("PATH", wrapperDir + ":" + getenv("PATH"));
  // A long handler makes the desktop entry the larger file.
  const std::string handler = "/opt/" + std::string(400, 'h') + "/kite";
  const rlim_t mimeSize = strlen(k_ExpectedMimePackage);
  ASSERT_GT(ExpectedDesktopEntry("\"" + handler + "\"").size(), mimeSize);
  struct Row {
    const char* file;
    rlim_t limit;
    size_t commandsRun;
  } const rows[] = {
      {"morro-URItolvavr.xml", 64, 0},
      {"morro-tolvavr.desktop", mimeSize, 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.file << ", limit " << row.limit);
    fs::remove(m_dir.At("launch.log"));
    const PrivateTmpRun_t run = RunWithPrivateTmp([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit old = {0, 0};
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit limit = {row.limit, old.rlim_max};
      setrlimit(RLIMIT_FSIZE, &limit);
      const bool result = BOSAssociateURI(handler.c_str(), "TolvaVR", "tolvavr");
      setrlimit(RLIMIT_FSIZE, &old);
      return result;
    });
    if (!run.sUnavailable.empty()) GTEST_SKIP() << "no private /tmp here: " << run.sUnavailable;

    EXPECT_FALSE(run.bResult);
    EXPECT_EQ(row.commandsRun, LaunchLines().size());
    EXPECT_EQ(row.commandsRun == 1, fs::exists(InstalledMimePackage()));
    EXPECT_FALSE(fs::exists(InstalledDesktopEntry()));
    EXPECT_EQ(run.tmpEntries, std::vector<std::string>{});
    ASSERT_EQ(run.messages.size(), 1u);
    const std::string text = run.messages[0].text;
    const std::string prefix = "Failed to associate URI: cannot write ";
    const std::string suffix = "/" + std::string(row.file) + "\n";
    ASSERT_GT(text.size(), prefix.size() + suffix.size()) << text;
    const std::string tempDir =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    EXPECT_EQ(text, prefix + tempDir + suffix);
    EXPECT_TRUE(BIsTolvavrTempDir(tempDir)) << text;
    fs::remove(InstalledMimePackage());
  }
}

// A handler that no valid desktop entry can name is refused before anything
// is made or run. DEL counts as a control character, as in ASCII; tab, line
// feed and carriage return have escapes and pass.
TEST_F(DesktopAssociationTest, RefusesHandlerPathsNoDesktopEntryCanHold) {
  struct Row {
    const char* what;
    std::string bytes;  // stands at offset 5, in "/opt/<bytes>/kite"
    const char* problem;
  };
  const char* const k_pchNotUTF8 = "is not UTF-8";
  const char* const k_pchControl = "is a control character";
  const Row rows[] = {
      {"invalid byte", "\xff", k_pchNotUTF8},
      {"lone continuation byte", "\x80", k_pchNotUTF8},
      {"overlong two-byte '/'", "\xc0\xaf", k_pchNotUTF8},
      {"overlong three-byte '/'", "\xe0\x80\xaf", k_pchNotUTF8},
      {"overlong four-byte", "\xf0\x82\x82\xac", k_pchNotUTF8},
      {"surrogate U+D800", "\xed\xa0\x80", k_pchNotUTF8},
      {"above U+10FFFF", "\xf4\x90\x80\x80", k_pchNotUTF8},
      {"sequence cut by an ASCII byte", "\xe2\x82x", k_pchNotUTF8},
      {"control character 0x01", "\x01", k_pchControl},
      {"escape 0x1b", "\x1b", k_pchControl},
      {"unit separator 0x1f", "\x1f", k_pchControl},
      {"DEL", "\x7f", k_pchControl},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.what);
    const std::string handler = "/opt/" + row.bytes + "/kite";
    char expected[200];
    snprintf(expected, sizeof(expected),
             "Failed to associate URI: the handler path cannot stand in a desktop entry "
             "(byte 0x%02X at offset 5 %s)\n",
             static_cast<unsigned char>(row.bytes[0]), row.problem);

    EXPECT_FALSE(BCanRegisterURLHandler(handler));
    const PrivateTmpRun_t run =
        RunWithPrivateTmp([&] { return BOSAssociateURI(handler.c_str(), "TolvaVR", "tolvavr"); });
    if (!run.sUnavailable.empty()) GTEST_SKIP() << "no private /tmp here: " << run.sUnavailable;
    EXPECT_FALSE(run.bResult);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].level, LogLevel_Error);
    EXPECT_EQ(run.messages[0].text, expected);
    EXPECT_EQ(run.tmpEntries, std::vector<std::string>{});
  }
  // A sequence cut by the end of the text.
  std::string reason;
  EXPECT_FALSE(BCanRegisterURLHandler("/opt/kite\xe2\x82", &reason));
  EXPECT_EQ(reason, "byte 0xE2 at offset 9 is not UTF-8");
  EXPECT_TRUE(LaunchLines().empty());
}

TEST_F(DesktopAssociationTest, RefusesMissingArgumentsAndSchemesThatAreNone) {
  CRecordingLogSink sink;
  EXPECT_FALSE(BOSAssociateURI(nullptr, "TolvaVR", "tolvavr"));
  EXPECT_FALSE(BOSAssociateURI("/opt/kite", nullptr, "tolvavr"));
  EXPECT_FALSE(BOSAssociateURI("/opt/kite", "TolvaVR", nullptr));
  EXPECT_TRUE(sink.Texts().empty());

  // The scheme becomes part of the file names handed to the shell.
  const char* const schemes[] = {"", "1vr", "+vr", "tolva vr", "vr;touch x", "a/b", "vr$(id)"};
  for (size_t i = 0; i < std::size(schemes); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << schemes[i]);
    CRecordingLogSink rowSink;
    EXPECT_FALSE(BOSAssociateURI("/opt/kite", "TolvaVR", schemes[i]));
    ASSERT_EQ(rowSink.Messages().size(), 1u);
    EXPECT_EQ(rowSink.Messages()[0].level, LogLevel_Error);
    EXPECT_EQ(rowSink.Texts()[0],
              "Failed to associate URI: '" + std::string(schemes[i]) + "' is no URI scheme\n");
  }
  EXPECT_TRUE(LaunchLines().empty());
}

// What the plan says the registration will do is what it then does: the
// launcher and the xdg tools looked up by the shell, with PATH as the start
// has it (unset: the shell's default path; empty: the working directory).
TEST_F(DesktopAssociationTest, PlanSaysWhatTheRegistrationDoes) {
  // Every program of /usr/bin but xdg-desktop-menu, for a PATH without it.
  const std::string farm = m_dir.At("farm");
  ASSERT_EQ(0, mkdir(farm.c_str(), 0755));
  for (const std::string& name : DirectoryEntries("/usr/bin")) {
    if (name == "xdg-desktop-menu") continue;
    ASSERT_EQ(0, symlink(("/usr/bin/" + name).c_str(), (farm + "/" + name).c_str())) << name;
  }
  // A working directory that holds the launcher.
  const std::string work = m_dir.At("work");
  const std::string launcher = GetURLHandlerLauncher();
  std::error_code error;
  fs::create_directory(work, error);
  fs::copy_file(std::string(LARK_SIM_LAUNCHER_DIR) + "/" + launcher, work + "/" + launcher, error);
  ASSERT_FALSE(error) << error.message();

  const std::string simDir = LARK_SIM_LAUNCHER_DIR;
  const std::string mimeFailed =
      "Failed to associate URI: mime registration failed for tolvavr (32512)\n";
  struct Row {
    const char* what;
    std::optional<std::string> path;  // unset without one
    EURLHandlerRegistration outcome;
    std::string launcherFound;
    size_t commandsRun;
    std::string message;  // "" for success
  } const rows[] = {
      {"launcher and tools on PATH", simDir + ":" + m_inheritedPath,
       EURLHandlerRegistration::Registers, simDir + "/" + launcher, 2, ""},
      {"no launcher", m_inheritedPath, EURLHandlerRegistration::LauncherMissing, "", 0,
       mimeFailed},
      {"PATH unset", std::nullopt, EURLHandlerRegistration::LauncherMissing, "", 0, mimeFailed},
      {"no xdg tools", simDir, EURLHandlerRegistration::MimeToolMissing, simDir + "/" + launcher,
       1, mimeFailed},
      {"PATH empty, the launcher in the working directory", "",
       EURLHandlerRegistration::MimeToolMissing, launcher, 1, mimeFailed},
      {"no xdg-desktop-menu", simDir + ":" + farm, EURLHandlerRegistration::MenuToolMissing,
       simDir + "/" + launcher, 2,
       "Failed to associate URI: desktop registration failed for tolvavr (32512)\n"},
  };
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(nullptr, cwd);
  ASSERT_EQ(0, chdir(work.c_str()));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.what);
    fs::remove(m_dir.At("launch.log"));
    CScopedEnvironment env;
    env.Apply("PATH", row.path);

    const URLHandlerRegistrationPlan_t plan = PlanURLHandlerRegistration();
    EXPECT_EQ(static_cast<int>(row.outcome), static_cast<int>(plan.m_eOutcome));
    EXPECT_TRUE(plan.m_bLookedUp);
    EXPECT_EQ(row.launcherFound, plan.m_sLauncher);
    EXPECT_EQ(GetURLHandlerPath(), plan.m_sHandler);

    CRecordingLogSink sink;
    InstallURLHandler(plan);
    EXPECT_EQ(row.commandsRun, LaunchLines().size());
    if (row.message.empty()) {
      EXPECT_TRUE(sink.Texts().empty()) << sink.Texts()[0];
    } else {
      EXPECT_EQ(std::vector<std::string>{row.message}, sink.Texts());
    }
    fs::remove(InstalledMimePackage());
    fs::remove(InstalledDesktopEntry());
  }
  EXPECT_EQ(0, chdir(cwd));
  free(cwd);
}

// The default that mimeapps.list files choose, in the order of the XDG
// rules; where the generic xdg-mime reads the same files the same way, it
// names the same entry.
TEST_F(DesktopAssociationTest, ChosenDefaultFollowsTheXdgOrder) {
  const std::string key = "x-scheme-handler/tolvavr";
  auto list = [&](const std::string& value) {
    return "[Default Applications]\n" + key + "=" + value + "\n";
  };
  const std::string entry = "[Desktop Entry]\nType=Application\nName=X\nExec=/bin/true %U\n";
  const std::string apps = ".local/share/applications/";
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below the home
    const char* desktop;  // XDG_CURRENT_DESKTOP, or null
    std::string id;
    std::string file;  // below the home
    bool bXdgMimeAgrees;
  } const rows[] = {
      {"nothing chosen", {{apps + "a.desktop", entry}}, nullptr, "", "", true},
      {"in the config home",
       {{apps + "a.desktop", entry}, {".config/mimeapps.list", list("a.desktop")}},
       nullptr, "a.desktop", ".config/mimeapps.list", true},
      {"an entry not installed", {{".config/mimeapps.list", list("gone.desktop")}}, nullptr, "", "",
       true},
      {"the first installed entry of the list",
       {{apps + "a.desktop", entry}, {".config/mimeapps.list", list("gone.desktop;a.desktop;")}},
       nullptr, "a.desktop", ".config/mimeapps.list", false},
      {"only an added association",
       {{apps + "a.desktop", entry},
        {".config/mimeapps.list", "[Added Associations]\n" + key + "=a.desktop\n"}},
       nullptr, "", "", true},
      {"config home before data home",
       {{apps + "a.desktop", entry}, {apps + "b.desktop", entry},
        {".config/mimeapps.list", list("a.desktop")}, {apps + "mimeapps.list", list("b.desktop")}},
       nullptr, "a.desktop", ".config/mimeapps.list", true},
      {"config dirs before data home",
       {{apps + "a.desktop", entry}, {apps + "b.desktop", entry},
        {".system/config/mimeapps.list", list("b.desktop")},
        {apps + "mimeapps.list", list("a.desktop")}},
       nullptr, "b.desktop", ".system/config/mimeapps.list", true},
      {"the data dirs last",
       {{".system/share/applications/a.desktop", entry},
        {".system/share/applications/mimeapps.list", list("a.desktop")}},
       nullptr, "a.desktop", ".system/share/applications/mimeapps.list", true},
      {"a desktop's own file first",
       {{apps + "a.desktop", entry}, {apps + "b.desktop", entry},
        {apps + "mimeapps.list", list("a.desktop")},
        {apps + "bar-mimeapps.list", list("b.desktop")}},
       "Foo:Bar", "b.desktop", apps + "bar-mimeapps.list", true},
      {"directories before desktops",
       {{apps + "a.desktop", entry}, {apps + "b.desktop", entry},
        {".config/mimeapps.list", list("a.desktop")},
        {apps + "foo-mimeapps.list", list("b.desktop")}},
       "FOO", "a.desktop", ".config/mimeapps.list", true},
      {"a vendor directory",
       {{apps + "vendor/app.desktop", entry},
        {".config/mimeapps.list", list("vendor-app.desktop")}},
       nullptr, "vendor-app.desktop", ".config/mimeapps.list", true},
      {"blanks around the equals sign",
       {{apps + "a.desktop", entry},
        {".config/mimeapps.list", "[Default Applications]\n" + key + " = a.desktop\n"}},
       nullptr, "a.desktop", ".config/mimeapps.list", false},
      {"the registration's own entry",
       {{apps + GetURLHandlerDesktopId(), entry},
        {".config/mimeapps.list", list(GetURLHandlerDesktopId())}},
       nullptr, GetURLHandlerDesktopId(), ".config/mimeapps.list", true},
      // Read without blocking, and passed over.
      {"a FIFO before the file that chooses",
       {{apps + "a.desktop", entry}, {".config/mimeapps.list", "<fifo>"},
        {apps + "mimeapps.list", list("a.desktop")}},
       nullptr, "a.desktop", apps + "mimeapps.list", true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.what);
    fs::remove_all(m_home);
    ASSERT_EQ(0, mkdir(m_home.c_str(), 0700));
    for (const auto& [name, text] : row.files) {
      const std::string path = m_home + "/" + name;
      std::error_code error;
      fs::create_directories(fs::path(path).parent_path(), error);
      if (text == "<fifo>") {
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << path;
      } else {
        ASSERT_TRUE(ScopedTempDir::WriteFile(path, text)) << path;
      }
    }
    CScopedEnvironment env;
    if (row.desktop) env.Set("XDG_CURRENT_DESKTOP", row.desktop);

    // A lookup that blocks is ended by the alarm in a child of its own.
    ASSERT_EQ(1, RunInForkedChild([] {
                alarm(10);
                QueryChosenURLHandler();
                return true;
              }))
        << "the lookup does not come back";
    const URLHandlerChoice_t choice = QueryChosenURLHandler();
    EXPECT_EQ(row.id, choice.m_sDesktopId);
    EXPECT_EQ(row.file.empty() ? "" : m_home + "/" + row.file, choice.m_sFile);
    if (row.bXdgMimeAgrees) {
      const URLHandlerQuery_t query = QueryInstalledURLHandler();
      EXPECT_TRUE(query.m_bAnswered);
      EXPECT_EQ(row.id, query.m_sDesktopId);
    }
  }
}

// ---- Text helpers --------------------------------------------------------

struct EscapeRow {
  std::string (*function)(const std::string&);
  const char* functionName;
  std::string input;
  std::string expected;
};

TEST(DesktopAssociationTextTest, Escapes) {
  const EscapeRow rows[] = {
      {DesktopEntry_EscapeValue, "EscapeValue", "TolvaVR", "TolvaVR"},
      {DesktopEntry_EscapeValue, "EscapeValue", "a\\b\nc\rd\te \"$`%", R"(a\\b\nc\rd\te "$`%)"},
      {DesktopEntry_EscapeValue, "EscapeValue", "", ""},
      {DesktopEntry_QuoteArgument, "QuoteArgument", "/opt/my runtime/kite",
       "\"/opt/my runtime/kite\""},
      {DesktopEntry_QuoteArgument, "QuoteArgument", R"(a"b`c$d\e'f%g%%)",
       R"("a\"b\`c\$d\\e'f%%g%%%%")"},
      {DesktopEntry_QuoteArgument, "QuoteArgument", "", "\"\""},
      {DesktopEntry_ExecLine, "ExecLine", "/opt/a%b\\c\n", R"(Exec="/opt/a%%b\\\\c\n" %U)"},
      {XML_EscapeText, "XML_EscapeText", "TolvaVR", "TolvaVR"},
      {XML_EscapeText, "XML_EscapeText", "a&b<c>d\"e'", "a&amp;b&lt;c&gt;d\"e'"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].functionName << "("
                                    << rows[i].input << ")");
    EXPECT_EQ(rows[i].function(rows[i].input), rows[i].expected);
  }
}

// What a desktop entry can hold: UTF-8, with the controls that have escapes.
TEST(DesktopAssociationTextTest, AcceptsHandlerPathsADesktopEntryCanHold) {
  const char* const rows[] = {
      "",
      "/opt/my runtime/kite",
      "/opt/tab\t lf\n cr\r/kite",
      "/opt/caf\xc3\xa9/\xf0\x9f\x9a\x80/kite",  // U+00E9, U+1F680
      "/opt/\xc2\x85/kite",  // U+0085, a control character only outside ASCII
      "/opt/100%f \"q\" $x `y` \\/kite",
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i]);
    std::string reason = "untouched";
    EXPECT_TRUE(BCanRegisterURLHandler(rows[i], &reason));
    EXPECT_EQ(reason, "untouched");
  }
}

// The name reaches both files through these helpers.
TEST_F(DesktopAssociationTest, NameIsEscapedInBothFiles) {
  const std::string handler = StageKite("install");
  EXPECT_TRUE(BOSAssociateURI(handler.c_str(), "A&B <x>\nExec=y", "tolvavr"));
  const std::string mime = ReadWholeFile(InstalledMimePackage());
  EXPECT_NE(mime.find("<comment xml:lang=\"en\">A&amp;B &lt;x&gt;\nExec=y URI handler</comment>"),
            std::string::npos)
      << mime;
  const std::vector<std::string> entry = Lines(ReadWholeFile(InstalledDesktopEntry()));
  ASSERT_GE(entry.size(), 4u);
  EXPECT_EQ(entry[1], R"(Name=A&B <x>\nExec=y)");
  EXPECT_EQ(entry[3], "Exec=\"" + handler + "\" %U");
}

}  // namespace
