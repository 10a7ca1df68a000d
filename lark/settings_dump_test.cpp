// The user settings copy through the staged lark: what a log holds after a
// start with a settings file.

#include "lark/settings_dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/path_utils.h"
#include "testing/lark_process.h"
#include "testing/log_text.h"

namespace {

using Lines = std::vector<std::string>;

// The log's lines from the "User Settings:" line up to the next stamped
// line, that one included.
Lines SettingsBlock(const std::string& log) {
  Lines block;
  bool bInBlock = false;
  for (const std::string& line : SplitLines(Unstamped(log))) {
    const bool bStamped = line.rfind("<stamp> ", 0) == 0;
    if (!bInBlock && line != "<stamp> [Info] - User Settings:") continue;
    block.push_back(line);
    if (bInBlock && bStamped) break;
    bInBlock = true;
  }
  return block;
}

class SettingsDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    m_run.WriteRegistry(
        {Path_StripFilename(Path_StripFilename(Path_StripFilename(LARK_STAGED_BINARY)))});
  }

  Lines RunAndReadBlock(const std::vector<std::string>& args = {}) {
    const ProcessResult_t result = m_run.Run(args);
    EXPECT_TRUE(result.bExited && result.nExitStatus == 0) << result.Describe();
    return SettingsBlock(m_run.LogText());
  }

  CLarkRun m_run;
};

TEST_F(SettingsDumpTest, LinesFollowTheHeaderUnstampedThenOneEmptyLine) {
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_run.ConfigDirectory() + "/tolvavr.vrsettings",
                                       "{\n   \"tolvavr\" : {\"x\": \"100%s%n\"}\r\n\n}"));
  EXPECT_EQ((Lines{"<stamp> [Info] - User Settings:", "{", "   \"tolvavr\" : {\"x\": \"100%s%n\"}", "", "}",
                   "",
                   "<stamp> [Info] - Platform handles tutorial / initial home app launch "
                   "tandem.tool.tolvavr_environments. Starting Event Polling..."}),
            RunAndReadBlock());
}

// A line longer than one log piece comes whole, and the next stays its own.
TEST_F(SettingsDumpTest, LongLineStaysWhole) {
  const std::string longLine = "\"k\": \"" + std::string(9000, 'x') + "\",";
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_run.ConfigDirectory() + "/tolvavr.vrsettings",
                                       "{\n" + longLine + "\n\"n\": 1\n}\n"));
  const Lines block = RunAndReadBlock();
  ASSERT_GE(block.size(), 5u);
  EXPECT_EQ((Lines{"{", longLine, "\"n\": 1", "}"}), Lines(block.begin() + 1, block.begin() + 5));
}

// Around the longest piece (4095 characters): a line of 4094 still goes in
// one piece with its line feed, one of 4095 is the first to need two, and
// every line comes whole, ending its own line.
TEST_F(SettingsDumpTest, LinesAtThePieceBoundaryStayWhole) {
  const size_t lengths[] = {4093, 4094, 4095, 4096, 8189, 8190, 8191};
  const size_t rows = std::size(lengths);
  // Row i is a line of its own letter, so that a line run into the next shows.
  auto letter = [](size_t i) { return static_cast<char>('a' + i); };
  std::string file;
  for (size_t i = 0; i < rows; ++i) file += std::string(lengths[i], letter(i)) + "\n";
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_run.ConfigDirectory() + "/tolvavr.vrsettings", file));
  const Lines block = RunAndReadBlock();
  ASSERT_GE(block.size(), rows + 2);
  for (size_t i = 0; i < rows; ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": a line of " + std::to_string(lengths[i]));
    const std::string& line = block[i + 1];
    EXPECT_EQ(lengths[i], line.size());
    EXPECT_EQ(std::string::npos, line.find_first_not_of(letter(i)))
        << "another line's character at " << line.find_first_not_of(letter(i));
  }
  EXPECT_EQ("", block[rows + 1]);
}

TEST_F(SettingsDumpTest, NoFileLeavesTheHeaderAlone) {
  const Lines block = RunAndReadBlock();
  ASSERT_EQ(3u, block.size());
  EXPECT_EQ("<stamp> [Info] - User Settings:", block[0]);
  EXPECT_EQ("", block[1]);
}

// A FIFO or a directory in the settings file's place would hold a blocking
// open up, or give nothing to read: it counts as no file, and the log says
// why just before the header. The start ends as usual.
TEST_F(SettingsDumpTest, SettingsThatAreNoRegularFileCountAsMissing) {
  const std::string path = m_run.ConfigDirectory() + "/tolvavr.vrsettings";
  for (const char* kind : {"FIFO", "directory"}) {
    SCOPED_TRACE(kind);
    rmdir(path.c_str());
    ASSERT_EQ(0, std::string(kind) == "FIFO" ? mkfifo(path.c_str(), 0600)
                                              : mkdir(path.c_str(), 0700));
    const Lines block = RunAndReadBlock();
    ASSERT_EQ(3u, block.size()) << m_run.LogText();
    EXPECT_EQ("", block[1]);
    const Lines lines = SplitLines(Unstamped(m_run.LogText()));
    // This run's header is the last one; the line before it says why.
    const auto header =
        std::find(lines.rbegin(), lines.rend(), "<stamp> [Info] - User Settings:");
    ASSERT_TRUE(header != lines.rend() && header + 1 != lines.rend());
    EXPECT_EQ("<stamp> [Info] - User settings file " + path +
                  " is not a regular file; read as missing",
              *(header + 1));
    unlink(path.c_str());
  }
}

TEST_F(SettingsDumpTest, FileNamedByTheVariable) {
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_run.ConfigDirectory() + "/tolvavr.vrsettings", "default\n"));
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_run.ConfigDirectory() + "/other.vrsettings", "other\n"));
  m_run.SetEnvironment("VR_SETTINGS_FILE", "other.vrsettings");
  const Lines block = RunAndReadBlock();
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ("other", block[1]);
}

TEST_F(SettingsDumpTest, MuteSettingsCopiesNothing) {
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_run.ConfigDirectory() + "/tolvavr.vrsettings", "x\n"));
  EXPECT_TRUE(RunAndReadBlock({"-MuteSettings"}).empty()) << m_run.LogText();
  EXPECT_EQ(std::string::npos, m_run.LogText().find("\nx\n"));
}

}  // namespace
