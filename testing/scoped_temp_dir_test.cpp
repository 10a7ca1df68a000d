// The temporary directories' clean-up: everything below the directory goes,
// however a test left it, and nothing outside changes.

#include "testing/scoped_temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/forked_child.h"
#include "testing/lark_process.h"

namespace {

// The permission bits in octal, or "gone" when `path` cannot be examined.
std::string ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "gone";
  char text[16];
  snprintf(text, sizeof(text), "0%o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

// Symbolic links to a file and a directory outside, and a file of the
// directory that has a second name outside: the clean-up removes the names
// inside and changes nothing they lead to, even from a directory without
// any bits.
TEST(ScopedTempDir, CleanUpChangesNothingOutsideThroughALink) {
  ScopedTempDir outside;
  ASSERT_FALSE(outside.path().empty());
  struct Target {
    std::string path;
    mode_t mode;
    const char* octal;
  } const targets[] = {
      {outside.At("file"), 0640, "0640"},
      {outside.At("dir"), 0750, "0750"},
      {outside.At("dir/kept"), 0604, "0604"},
      {outside.At("shared"), 0444, "0444"},
  };
  ASSERT_TRUE(ScopedTempDir::WriteFile(targets[0].path, "x"));
  ASSERT_EQ(0, mkdir(targets[1].path.c_str(), 0700));
  ASSERT_TRUE(ScopedTempDir::WriteFile(targets[2].path, "y"));
  ASSERT_TRUE(ScopedTempDir::WriteFile(targets[3].path, "z"));
  for (const Target& target : targets) ASSERT_EQ(0, chmod(target.path.c_str(), target.mode));

  std::string removed;
  {
    ScopedTempDir dir;
    ASSERT_FALSE(dir.path().empty());
    removed = dir.path();
    ASSERT_EQ(0, mkdir(dir.At("sub").c_str(), 0700));
    ASSERT_EQ(0, symlink(targets[0].path.c_str(), dir.At("sub/to-file").c_str()));
    ASSERT_EQ(0, symlink(targets[1].path.c_str(), dir.At("to-dir").c_str()));
    ASSERT_EQ(0, symlink("missing", dir.At("dangling").c_str()));
    ASSERT_EQ(0, link(targets[3].path.c_str(), dir.At("sub/shared").c_str()));
    ASSERT_EQ(0, chmod(dir.At("sub").c_str(), 0));
  }

  EXPECT_EQ("gone", ModeOf(removed));
  for (size_t i = 0; i < std::size(targets); ++i) {
    SCOPED_TRACE("target " + std::to_string(i) + ": " + targets[i].path);
    EXPECT_EQ(targets[i].octal, ModeOf(targets[i].path));
  }
  EXPECT_EQ("y", ReadWholeFile(targets[2].path));
}

// As an ordinary user needs it: directories a test left without read,
// search or write bits, nested and at the top, are emptied all the same.
TEST(ScopedTempDir, CleanUpEmptiesDirectoriesLackingBits) {
  const int modes[] = {0, 0100, 0200, 0300, 0400, 0500, 0600};
  for (size_t i = 0; i < std::size(modes); ++i) {
    const int mode = modes[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": mode 0" << std::oct << mode);
    // The directories are made by a user who cannot ignore their modes; the
    // base is this process's, so that whatever that user leaves goes too.
    ScopedTempDir base;
    ASSERT_FALSE(base.path().empty());
    ASSERT_EQ(0, chmod(base.path().c_str(), 0777));
    const int result = RunUnprivileged([&] {
      if (setenv("TMPDIR", base.path().c_str(), 1) != 0) return false;
      ScopedTempDir dir;
      if (dir.path().empty()) return false;
      for (const char* sub : {"a", "a/b"}) {
        if (mkdir(dir.At(sub).c_str(), 0700) != 0) return false;
        if (!ScopedTempDir::WriteFile(dir.At(sub) + "/file", "x")) return false;
      }
      return symlink("b", dir.At("a/link").c_str()) == 0 &&
             chmod(dir.At("a/b").c_str(), mode) == 0 && chmod(dir.At("a").c_str(), mode) == 0 &&
             chmod(dir.path().c_str(), mode) == 0;
    });
    EXPECT_EQ(1, result);
    EXPECT_EQ(std::vector<std::string>{}, DirectoryEntries(base.path()));
  }
}

}  // namespace
