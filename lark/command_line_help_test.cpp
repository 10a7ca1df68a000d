// --help and --version, in the process and through the staged binary, and
// the manual that documents the same command line.

#include "lark/command_line_help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_utils.h"
#include "lark/options.h"
#include "lark/startup_info.h"
#include "runtime_common/tandemtools.h"
#include "testing/argv.h"
#include "testing/captured_output.h"
#include "testing/lark_process.h"
#include "testing/scoped_temp_dir.h"

namespace {

// getline drops each newline, and a text that ends in a newline gives no empty last element, so a
// text of N lines gives N strings.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The staged runtime's directory, two levels above the program's.
std::string StagedRuntime() {
  // The first strip removes the program's file name, and the next two climb the two directory
  // levels between it and the runtime's root.
  return Path_StripFilename(Path_StripFilename(Path_StripFilename(LARK_STAGED_BINARY)));
}

// The exact output expected from `lark --version` when the version file holds `build`, trimmed.
std::string VersionLine(const std::string& build) {
  return "lark " + TolvaVRVersionAsString() + " (build " + build + ")\n";
}

// Each row is run through GetCommandLineRequest. Any change of case, a trailing space, a single
// dash, a second argument or a repeated request must all give None.
TEST(CommandLineHelp, RequestOnlyAsTheOnlyArgumentSpeltExactly) {
  struct Row {
    std::vector<std::string> args;
    ECommandLineRequest request;
  } const rows[] = {
      {{"--help"}, ECommandLineRequest::Help},
      {{"--version"}, ECommandLineRequest::Version},
      {{"--status"}, ECommandLineRequest::Status},
      {{"--STATUS"}, ECommandLineRequest::None},
      {{"--status", "-shutdown"}, ECommandLineRequest::None},
      {{}, ECommandLineRequest::None},
      {{"--HELP"}, ECommandLineRequest::None},
      {{"--Version"}, ECommandLineRequest::None},
      {{"-help"}, ECommandLineRequest::None},
      {{"--help "}, ECommandLineRequest::None},
      {{"--help", "-shutdown"}, ECommandLineRequest::None},
      {{"-shutdown", "--help"}, ECommandLineRequest::None},
      {{"--version", "--version"}, ECommandLineRequest::None},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::string input;
    // Each argument is wrapped in brackets so that a trailing space, as in "--help ", can be seen
    // in the trace.
    for (const std::string& arg : rows[i].args) input += " [" + arg + "]";
    SCOPED_TRACE("row " + std::to_string(i) + ":" + input);
    TestArgv argv(rows[i].args);
    EXPECT_EQ(rows[i].request, GetCommandLineRequest(argv.argc(), argv.argv()));
  }
  // A vector whose argument is null, and then no vector at all, must both give None without being
  // read past.
  char* nullArgs[] = {nullptr, nullptr};
  EXPECT_EQ(ECommandLineRequest::None, GetCommandLineRequest(2, nullArgs));
  EXPECT_EQ(ECommandLineRequest::None, GetCommandLineRequest(2, nullptr));
}

// Each option of the table has a line of its own, in table order, and the
// text fits a terminal of 80 columns.
TEST(CommandLineHelp, UsageHasALineForEveryOption) {
  const std::vector<std::string> lines = Lines(GetUsageText());
  size_t next = 0;
  for (const char* option : k_rgpchOptions) {
    SCOPED_TRACE(option);
    // `next` carries over from one option to the next, so each option must start a line at or
    // after the line of the one before; an option out of table order fails. The trailing space
    // rules out matching a longer option that begins with the same text.
    const std::string start = std::string("  ") + option + " ";
    while (next < lines.size() && lines[next].rfind(start, 0) != 0) ++next;
    EXPECT_LT(next, lines.size()) << GetUsageText();
  }
  // The requests are only checked to be present, not their order, and --status is not among them
  // here.
  for (const char* request : {k_pchRequestHelp, k_pchRequestVersion}) {
    EXPECT_NE(std::string::npos, GetUsageText().find(std::string("  ") + request + " "));
  }
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

// A full disk or a closed pipe must not pass for an answer given.
TEST(CommandLineHelp, AnswerThatCannotBeWrittenFails) {
  // Writes to /dev/full fail with ENOSPC, so the flush fails and the message ends with strerror's
  // text for that error.
  FILE* full = fopen("/dev/full", "we");
  ASSERT_NE(nullptr, full);
  CCapturedOutput captured(STDERR_FILENO);
  EXPECT_EQ(-1, AnswerCommandLineRequest(ECommandLineRequest::Help, full));
  EXPECT_EQ("lark: cannot write to standard output: No space left on device\n",
            captured.Text());
  fclose(full);

  ScopedTempDir dir;
  const std::string path = dir.At("out.txt");
  FILE* out = fopen(path.c_str(), "we");
  ASSERT_NE(nullptr, out);
  // None must write nothing: the file then holds exactly one usage, the one written for Help.
  EXPECT_EQ(0, AnswerCommandLineRequest(ECommandLineRequest::None, out));
  EXPECT_EQ(0, AnswerCommandLineRequest(ECommandLineRequest::Help, out));
  fclose(out);
  EXPECT_EQ(GetUsageText(), ReadWholeFile(path));
}

// The answer comes before anything is set up: with or without a registry,
// the home is left exactly as it was, nothing reaches the runtime and no
// desktop tool runs.
TEST(LarkCommandLineRequest, AnswersTouchNeitherRegistryNorLogNorRuntime) {
  const std::string build = ReadWholeFile(StagedRuntime() + "/bin/version.txt");
  ASSERT_FALSE(build.empty());
  // The build is the version file with its trailing newlines cut, as lark shows it.
  const std::string expectedVersion = VersionLine(build.substr(0, build.find_last_not_of("\n") + 1));

  // Both with a path registry and without one, each request must leave the home untouched.
  for (const bool bRegistry : {false, true}) {
    for (const char* request : {k_pchRequestHelp, k_pchRequestVersion}) {
      SCOPED_TRACE(std::string(request) + (bRegistry ? " with a registry" : " on a first start"));
      CLarkRun run;
      if (bRegistry) run.WriteRegistry({StagedRuntime()});
      // The whole home tree is snapshotted before the run and compared after it, so any file
      // created, changed or removed shows up.
      const std::map<std::string, std::string> before = SnapshotTree(run.Home());

      const ProcessResult_t result = run.Run({request});
      ASSERT_TRUE(result.bExited) << result.Describe();
      EXPECT_EQ(0, result.nExitStatus) << result.Describe();
      EXPECT_EQ(request == k_pchRequestHelp ? GetUsageText() : expectedVersion, result.sStdout);
      EXPECT_EQ("", result.sStderr);

      EXPECT_EQ(before, SnapshotTree(run.Home()));
      EXPECT_EQ("", run.LogText());
      // No transcript means nothing reached the runtime, and no launch log means no desktop tool
      // ran.
      EXPECT_FALSE(Path_Exists(run.TranscriptPath())) << run.Transcript().Dump();
      EXPECT_FALSE(Path_Exists(run.LaunchLogPath())) << ReadWholeFile(run.LaunchLogPath());
    }
  }
}

// The build number comes from the version file beside the program alone:
// a registry naming a runtime that has one does not stand in for it.
TEST(LarkCommandLineRequest, VersionReadsOnlyTheFileBesideTheProgram) {
  // Each row writes, empties or removes the version file of a copied runtime tree and gives the
  // build that --version must then show.
  struct Row {
    const char* name;
    const char* content;  // null: no file
    const char* build;
  } const rows[] = {
      {"no version file", nullptr, "unknown"},
      {"empty version file", "", "unknown"},
      {"white space inside", " 12 34\n", "1234"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].name);
    // A copy, so that the version file can be changed or removed without touching the staged
    // runtime.
    CRuntimeTreeCopy tree;
    ASSERT_FALSE(tree.Root().empty());
    const std::string versionFile = tree.Root() + "/bin/version.txt";
    if (rows[i].content) {
      ASSERT_TRUE(ScopedTempDir::WriteFile(versionFile, rows[i].content));
    } else {
      ASSERT_EQ(0, remove(versionFile.c_str()));
    }
    CLarkRun run;
    // The registry names the staged runtime, whose version file holds a real build. A lark that
    // read through the registry would show that build, not the row's.
    run.WriteRegistry({StagedRuntime()});
    const std::string registry = ReadWholeFile(run.RegistryPath());

    const ProcessResult_t result = run.Run({k_pchRequestVersion}, tree.Lark());
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
    EXPECT_EQ(VersionLine(rows[i].build), result.sStdout);
    // The registry file must be byte for byte what it was before the run.
    EXPECT_EQ(registry, ReadWholeFile(run.RegistryPath()));
  }
}

// Anywhere but alone and spelt exactly, the words are arguments like any
// other: the start runs as it would without them.
TEST(LarkCommandLineRequest, OtherwiseAnOrdinaryStart) {
  struct Row {
    std::vector<std::string> args;
    int sessionType;  // 7: bootstrapper start, 3: shutdown mode
  } const rows[] = {
      {{"--HELP"}, 7},
      {{"--Version"}, 7},
      {{"--version", "--version"}, 7},
      {{"--help", "-shutdown"}, 3},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::string input;
    for (const std::string& arg : rows[i].args) input += " [" + arg + "]";
    SCOPED_TRACE("row " + std::to_string(i) + ":" + input);
    CLarkRun run;
    // The same scenario for every row, so the only difference between rows is the arguments given.
    run.SetScenario(R"({"init_error": 143, "quit_ends_server": false})");
    const ProcessResult_t result = run.Run(rows[i].args);
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
    // Neither the usage nor a version line may reach standard output.
    EXPECT_EQ(std::string::npos, result.sStdout.find("Usage")) << result.sStdout;
    EXPECT_EQ(std::string::npos, result.sStdout.find("(build")) << result.sStdout;
    // Exactly one session must be opened, and its type tells a normal start from shutdown mode.
    const std::vector<Json::Value> opens = run.Transcript().Calls("VR_InitInternal2");
    ASSERT_EQ(1u, opens.size()) << run.Transcript().Dump();
    EXPECT_EQ(rows[i].sessionType, opens[0]["type"].asInt());
  }
}

// groff run on the manual with `args`; its own environment but for PATH.
ProcessResult_t RunGroff(const std::vector<std::string>& args) {
  ScopedTempDir dir;
  // groff gets only PATH from this environment, falling back to a default when PATH is unset.
  const char* path = getenv("PATH");
  std::vector<std::string> argv = {"/usr/bin/env", "groff", "-man"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(LARK_MAN_PAGE);
  CChildProcess groff;
  if (!groff.Start(argv, {std::string("PATH=") + (path ? path : "/usr/bin:/bin")},
                   dir.At("out.txt"))) {
    // A default result when groff cannot be started; the callers then assert on it.
    return {};
  }
  return groff.Wait(std::chrono::seconds(30));
}

// Every warning groff knows, on the page as printed and as shown on a
// terminal.
TEST(ManPage, RendersWithoutWarnings) {
  // -ww turns on every warning and -z discards the output, so only the warnings on standard error
  // are checked, once for each device.
  for (const char* device : {"-Tps", "-Tutf8"}) {
    SCOPED_TRACE(device);
    const ProcessResult_t result = RunGroff({"-ww", "-z", device});
    ASSERT_TRUE(result.bExited) << result.Describe();
    EXPECT_EQ(0, result.nExitStatus) << result.Describe();
    EXPECT_EQ("", result.sStderr);
  }
}

// The names that head the entries of a section of the rendered page: the
// tags at the section's indent, several when a tag lists them with commas
// ("TolvaAppId, TolvaGameId").
std::set<std::string> SectionHeadings(const std::vector<std::string>& lines,
                                      const std::string& section) {
  // Entry tags in the rendered page start at this indent; body text sits deeper.
  const std::string indent(7, ' ');
  std::set<std::string> headings;
  // The section heading must stand alone on its line, spelt exactly.
  auto it = std::find(lines.begin(), lines.end(), section);
  if (it == lines.end()) return headings;
  // The section runs until the first non-empty line that does not start with a space, which is the
  // next heading.
  for (++it; it != lines.end() && (it->empty() || (*it)[0] == ' '); ++it) {
    // Skips lines indented less or more than a tag (descriptions and their continuations) and
    // lines holding only the indent.
    if (it->rfind(indent, 0) != 0 || it->size() == indent.size() || (*it)[indent.size()] == ' ')
      continue;
    std::istringstream words(it->substr(indent.size()));
    // A word that ends in a comma adds the next word too. The first word without a comma ends the
    // tag, so the description after it is never taken. "TolvaAppId, TolvaGameId" gives both names.
    for (std::string word; words >> word;) {
      const bool bMore = word.back() == ',';
      if (bMore) word.pop_back();
      headings.insert(word);
      if (!bMore) break;
    }
  }
  return headings;
}

TEST(ManPage, DocumentsTheWholeCommandLineAndEnvironment) {
  const ProcessResult_t result = RunGroff({"-Tascii", "-P-cbou", "-rHY=0", "-rLL=200n"});
  ASSERT_TRUE(result.bExited) << result.Describe();
  ASSERT_EQ(0, result.nExitStatus) << result.Describe();
  const std::vector<std::string> lines = Lines(result.sStdout);

  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                              "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), section)) << section;
  }
  const std::set<std::string> options = SectionHeadings(lines, "OPTIONS");
  // Each option of the table, and each of the three requests, must head exactly one entry of
  // OPTIONS.
  for (const char* option : k_rgpchOptions) EXPECT_EQ(1u, options.count(option)) << option;
  for (const char* request : {k_pchRequestHelp, k_pchRequestVersion, k_pchRequestStatus}) {
    EXPECT_EQ(1u, options.count(request)) << request;
  }
  const std::set<std::string> statuses = SectionHeadings(lines, "EXIT STATUS");
  for (const char* status : {"0", "113", "255"}) EXPECT_EQ(1u, statuses.count(status)) << status;
  const std::set<std::string> variables = SectionHeadings(lines, "ENVIRONMENT");
  for (const char* variable :
       {"TOLVAVR_APPKEY", k_pchVkValidationVar, "TolvaAppId", "TolvaGameId",
        k_pchEnableThreadWatchdogsVar, "VR_SETTINGS_FILE", "VR_PATHREG_OVERRIDE", "VR_OVERRIDE",
        "VR_CONFIG_PATH", "VR_LOG_PATH", "XDG_CONFIG_HOME", "HOME", "VR_LOG_DEBUG",
        "VR_COMBINED_LOGGING", "TOLVAVR_DISABLE_ASSERT_MINIDUMP", "TOLVAVR_GPUVIS_ON_ASSERT",
        "TOLVAVR_DISABLE_CRASH_REPORTING", "PATH"}) {
    EXPECT_EQ(1u, variables.count(variable)) << variable;
  }
  // The page must name the version this lark is built for.
  EXPECT_NE(std::string::npos, result.sStdout.find("lark " + TolvaVRVersionAsString()))
      << "the page names another version";
}

}  // namespace
