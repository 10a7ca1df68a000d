/*
 * Checks the path helpers through tables of inputs and expected results. The first part covers
 * pure string work: joining, separator rewriting, trailing-separator removal, compaction, path
 * equality, making paths absolute, and splitting off directories, file names and extensions. The
 * second part covers where the running program lives, and the third covers file-system queries and
 * whole-file reads and writes. Some tables are returned from functions holding static vectors, so
 * that tests of properties across tables (compaction is stable, IsSamePath agrees with Compact,
 * strip and join undo each other) reuse the same rows. File tests each get a fresh temporary
 * directory from a fixture.
 */
#include "base/path_utils.h"

#include "testing/forked_child.h"
#include "testing/scoped_temp_dir.h"

#include <ftw.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ---- String operations --------------------------------------------------

struct JoinRow {
  std::vector<std::string> parts;  // two to four
  // The separator handed to Path_Join; 0 takes the default, which the rows show joining with '/'.
  char slash;
  std::string expected;
};

// Of the first part's trailing separators, one of either kind is dropped before the chosen one is
// added. An empty first part yields the second part as it is. For example, {"a//", "b"} becomes
// "a/" + "/" + "b", which is "a//b".
TEST(PathUtilsTest, Join) {
  const JoinRow rows[] = {
      {{"a", "b"}, 0, "a/b"},
      {{"a/", "b"}, 0, "a/b"},
      {{"a\\", "b"}, 0, "a/b"},
      {{"a//", "b"}, 0, "a//b"},  // only one trailing separator goes
      {{"", "b"}, 0, "b"},
      {{"", "/b"}, 0, "/b"},
      {{"/", "x"}, 0, "/x"},
      {{"a", "/b"}, 0, "a//b"},  // the second part is not examined
      {{"a", ""}, 0, "a/"},
      {{"a", "b"}, '\\', "a\\b"},
      {{"a/", "b"}, '\\', "a\\b"},
      {{"a", "b", "c"}, 0, "a/b/c"},
      {{"", "", "c"}, 0, "c"},
      {{"a/", "", "c"}, 0, "a/c"},
      {{"/rt", "bin", "linux64", "lark"}, 0, "/rt/bin/linux64/lark"},
      {{"/rt/", "bin/", "linux64\\", "x"}, '\\', "/rt\\bin\\linux64\\x"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const JoinRow& r = rows[i];
    std::string joined;
    // The overload is picked by the part count.
    switch (r.parts.size()) {
      case 2:
        joined = Path_Join(r.parts[0], r.parts[1], r.slash);
        break;
      case 3:
        joined = Path_Join(r.parts[0], r.parts[1], r.parts[2], r.slash);
        break;
      // parts[3] is read here, so a row with fewer than four parts must be caught by case 2 or 3.
      default:
        joined = Path_Join(r.parts[0], r.parts[1], r.parts[2], r.parts[3],
                           r.slash);
        break;
    }
    EXPECT_EQ(joined, r.expected)
        << "row " << i << ": " << ::testing::PrintToString(r.parts);
  }
}

struct StringRow {
  std::string input;
  char slash;
  std::string expected;
};

// fn is a plain function pointer, so each function passed must have exactly this signature. The
// separator is printed as an int because a 0 byte would print nothing.
void ExpectStringRows(const std::vector<StringRow>& rows,
                      std::string (*fn)(const std::string&, char)) {
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(fn(rows[i].input, rows[i].slash), rows[i].expected)
        << "row " << i << ": \"" << rows[i].input << "\" slash "
        << int(rows[i].slash);
  }
}

TEST(PathUtilsTest, FixSlashes) {
  // Both '\\' and '/' become the chosen separator, and an empty input stays empty.
  ExpectStringRows({{"a\\b/c", 0, "a/b/c"},
                    {"\\\\", 0, "//"},
                    {"a\\b/c", '\\', "a\\b\\c"},
                    {"", 0, ""},
                    {"abc", 0, "abc"}},
                   Path_FixSlashes);
  // The platform separator, matching what the 0 rows produce.
  EXPECT_EQ(Path_GetSlash(), '/');
}

TEST(PathUtilsTest, RemoveTrailingSlash) {
  // All trailing copies of the chosen separator go, down to but not including byte 0. So "///"
  // ends as "/", and a backslash is kept when the separator is '/'.
  ExpectStringRows({{"a//", 0, "a"},
                    {"/a/", 0, "/a"},
                    {"/", 0, "/"},
                    {"//", 0, "/"},  // the first byte is never removed
                    {"///", 0, "/"},
                    {"a\\", 0, "a\\"},  // only the chosen separator counts
                    {"a\\\\", '\\', "a"},
                    {"a/", '\\', "a/"},
                    {"a", 0, "a"},
                    {"", 0, ""}},
                   Path_RemoveTrailingSlash);
}

// Inputs and their compacted forms; also the ground for Path_IsSamePath.
const std::vector<StringRow>& CompactRows() {
  // A function-local static, built on the first call and shared by the Compact and IsSamePath
  // tests. Each ".." removes the component before it: "/rt/bin/linux64/../.." drops linux64 and
  // then bin, leaving "/rt/". A ".." that would climb above the root gives "", while leading ".."
  // of a relative path are kept. With separator 0, backslashes come out as '/'.
  static const std::vector<StringRow> rows = {
      {"a/b/../c", 0, "a/c"},
      {"/a/b/c/../../d", 0, "/a/d"},
      {"/a/..", 0, "/"},
      {"/rt/bin/linux64/../..", 0, "/rt/"},
      {"/..", 0, ""},
      {"/../a", 0, ""},
      {"a/..", 0, ""},
      {"../a", 0, "../a"},
      {"a/../../b", 0, "../b"},
      {"../../a", 0, "../../a"},  // a ".." never cancels a ".."
      {"a/../../../b", 0, "../../b"},
      {"a/b/../../..", 0, ".."},
      {"../..", 0, "../.."},
      {"/a/./b/./c", 0, "/a/b/c"},
      {"a/./", 0, "a/./"},
      {"/./", 0, "/./"},
      {"a/.", 0, "a/"},
      {"./a", 0, "a"},
      {"./", 0, "./"},
      {"/a//b/../c", 0, "/a//c"},
      {"/a/.../b", 0, "/a/.../b"},
      {"/a/..b/c", 0, "/a/..b/c"},
      {"C:\\x\\..\\y", 0, "C:/y"},
      {"\\a\\..", 0, "/"},
      {"", 0, ""},
      {"a\\b\\..\\c", '\\', "a\\c"},
      // A relative path stays relative, an absolute one absolute: separators
      // doubled at the front of what is left go, and a ".." after nothing but
      // the root climbs above it.
      {".//x", 0, "x"},
      {".//", 0, ".//"},
      {"a/..//x", 0, "x"},
      {"a/..//", 0, ""},
      {"a/..//..", 0, ".."},
      {"//../x", 0, ""},
      {"/a//../b", 0, "/b"},
      {"..///..", 0, "..///.."},
  };
  return rows;
}

TEST(PathUtilsTest, Compact) {
  ExpectStringRows(CompactRows(), Path_Compact);
}

// Compacting is stable, and two paths are the same exactly when they
// compact alike: checked across every pair of the table.
TEST(PathUtilsTest, IsSamePathAgreesWithCompact) {
  // Path_IsSamePath takes no separator, so only rows compacted with the default one can be
  // compared with it.
  std::vector<StringRow> rows;
  for (const StringRow& r : CompactRows()) {
    if (r.slash == 0) rows.push_back(r);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": \"" + rows[i].input + "\"");
    // Compacting an already compacted path must change nothing.
    EXPECT_EQ(Path_Compact(rows[i].expected), rows[i].expected);
    EXPECT_TRUE(Path_IsSamePath(rows[i].input, rows[i].expected));
    // Every pair is compared, so the rows that compact to "" ("/..", "/../a", "a/..", "" and
    // others) must all count as the same path as one another.
    for (size_t j = 0; j < rows.size(); ++j) {
      EXPECT_EQ(Path_IsSamePath(rows[i].input, rows[j].input),
                rows[i].expected == rows[j].expected)
          << "against row " << j << ": \"" << rows[j].input << "\"";
    }
  }
}

TEST(PathUtilsTest, IsSamePath) {
  struct Row {
    std::string a, b;
    bool expected;
  };
  // Comparison is by bytes after compaction and separator rewriting: case matters, a trailing
  // separator matters, and relative paths are not resolved.
  const Row rows[] = {
      {"/rt/", "/rt", false},  // the trailing separator counts
      {"/rt/bin/..", "/rt/", true},
      {"../../a", "a", false},
      {"a/../../b", "../b", true},
      {"/rt/bin", "\\rt\\bin", true},
      {"/RT", "/rt", false},
      {"rt", "/rt", false},  // nothing is made absolute
      {"", "", true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(Path_IsSamePath(rows[i].a, rows[i].b), rows[i].expected)
        << "row " << i << ": \"" << rows[i].a << "\" vs \"" << rows[i].b
        << "\"";
  }
}

TEST(PathUtilsTest, MakeAbsolute) {
  struct Row {
    std::string relative, base, expected;
  };
  // A relative path needs an absolute base; with a relative or empty base, or on climbing above
  // the root, the result is "". For example, "b/c" against "/a/" gives "/a/b/c", and "" against
  // "/a" gives "/a/".
  const Row rows[] = {
      {"..", "/rt/bin", "/rt/"},
      {"\\x\\y", "", "/x/y"},
      {"/a/./b", "rel", "/a/b"},  // an absolute path ignores the base
      {"x", "rel", ""},
      {"x", "", ""},
      {"../../..", "/a", ""},
      {"..", "/", ""},
      {"b/c", "/a/", "/a/b/c"},
      {"", "/a", "/a/"},
      {"./x", "\\a", "/a/x"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(Path_MakeAbsolute(rows[i].relative, rows[i].base),
              rows[i].expected)
        << "row " << i << ": \"" << rows[i].relative << "\" against \""
        << rows[i].base << "\"";
  }
}

const std::vector<StringRow>& StripFilenameRows() {
  // The last separator and everything after it are removed. A path with no separator comes back
  // whole, and "/c" gives "" rather than the root.
  static const std::vector<StringRow> rows = {
      {"/a/b/c.txt", 0, "/a/b"},
      {"/c", 0, ""},
      {"c.txt", 0, "c.txt"},
      {"a/", 0, "a"},
      {"a\\b", 0, "a\\b"},
      {"a\\b/c", '\\', "a"},
      {"", 0, ""},
  };
  return rows;
}

const std::vector<StringRow>& StripDirectoryRows() {
  // Only what follows the last separator is kept, so a trailing separator leaves "".
  static const std::vector<StringRow> rows = {
      {"/a/b/c.txt", 0, "c.txt"},
      {"a/", 0, ""},
      {"c.txt", 0, "c.txt"},
      {"/", 0, ""},
      {"a\\b", 0, "a\\b"},
      {"a/b\\c", '\\', "c"},
      {"", 0, ""},
  };
  return rows;
}

TEST(PathUtilsTest, StripFilename) {
  ExpectStringRows(StripFilenameRows(), Path_StripFilename);
}

TEST(PathUtilsTest, StripDirectory) {
  ExpectStringRows(StripDirectoryRows(), Path_StripDirectory);
}

// Whatever holds a separator splits into the two parts around it, and a
// join of a directory and a plain name strips back into both.
TEST(PathUtilsTest, StripAndJoinAgree) {
  std::vector<StringRow> rows = StripFilenameRows();
  const auto& more = StripDirectoryRows();
  // Both tables are merged so the round trip is checked on every input either one holds.
  rows.insert(rows.end(), more.begin(), more.end());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& p = rows[i].input;
    const char sep = rows[i].slash ? rows[i].slash : '/';
    SCOPED_TRACE("row " + std::to_string(i) + ": \"" + p + "\"");
    // Without a separator both strips return the whole input, and joining them would double it.
    if (p.find(sep) == std::string::npos) continue;
    // For example, "/a/b/c.txt" gives "/a/b" + "/" + "c.txt", and "a/" gives "a" + "/" + "".
    EXPECT_EQ(Path_StripFilename(p, rows[i].slash) + sep +
                  Path_StripDirectory(p, rows[i].slash),
              p);
  }
  // Second parts hold no separator, so StripDirectory returns them whole. "a/" joined with "b" is
  // "a/b", and that strips back to "a" and "b".
  const std::pair<std::string, std::string> joins[] = {
      {"a", "b"}, {"/a/b", "c.txt"}, {"a/", "b"}, {"/x", "y"}};
  for (size_t i = 0; i < std::size(joins); ++i) {
    const std::string joined = Path_Join(joins[i].first, joins[i].second);
    SCOPED_TRACE("join " + std::to_string(i) + ": \"" + joined + "\"");
    EXPECT_EQ(Path_StripDirectory(joined), joins[i].second);
    EXPECT_EQ(Path_Join(Path_StripFilename(joined), joins[i].second),
              joined);
  }
}

TEST(PathUtilsTest, StripExtension) {
  struct Row {
    std::string input, expected;
  };
  // Only a dot after the last separator of either kind counts, and the last such dot wins. A name
  // that starts with a dot loses the whole name: ".bashrc" gives "".
  const Row rows[] = {
      {"/a/b.c/d", "/a/b.c/d"},
      {"/a/b.c\\d", "/a/b.c\\d"},
      {"/a/b.tar.gz", "/a/b.tar"},
      {"a.", "a"},
      {".bashrc", ""},
      {"/a/.bashrc", "/a/"},
      {"noext", "noext"},
      {"", ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(Path_StripExtension(rows[i].input), rows[i].expected)
        << "row " << i << ": \"" << rows[i].input << "\"";
  }
}

// ---- Locations of the program ------------------------------------------

TEST(PathUtilsTest, LocationsNameThisTestProgram) {
  // The expected name is fixed, so the test binary must be built as base_tests.
  const std::string exe = Path_GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  EXPECT_TRUE(Path_Exists(exe));
  EXPECT_FALSE(Path_IsDirectory(exe));
  EXPECT_EQ(Path_GetExecutableName(), "base_tests");
  // The directory comes back without a trailing separator, since "/base_tests" is appended to it
  // here.
  EXPECT_EQ(Path_GetExecutableDirectory() + "/base_tests", exe);

  // This code is linked into the test program itself, which the loader
  // would name by argv[0].
  EXPECT_EQ(Path_GetThisModulePath(), exe);
}

// Without /proc (a tmpfs over it in a mount namespace of a forked child),
// the program's path still comes out the same, from what the kernel ran.
TEST(PathUtilsTest, ExecutablePathWithoutProc) {
  // Read while /proc is still there, as the value the child must match.
  const std::string exe = Path_GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  if (geteuid() != 0) GTEST_SKIP() << "hiding /proc needs a mount namespace, so root";
  // The result is checked against 1 below. Any failed setup step returns false, which fails the
  // test rather than skipping it.
  const int result = RunInForkedChild([&] {
    // A private mount namespace with mounts marked private recursively keeps the tmpfs over /proc
    // from reaching the parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      return false;
    }
    // Only readlink's failure is checked, so the buffer's size does not matter.
    char target[16];
    // Shows that /proc is really gone, then asks.
    return readlink("/proc/self/exe", target, sizeof(target)) < 0 &&
           Path_GetExecutablePath() == exe && Path_GetExecutableName() == "base_tests";
  });
  EXPECT_EQ(result, 1);
}

// ---- File-system queries and whole files --------------------------------

// A fresh directory per test, removed with everything in it afterwards.
class PathUtilsFileTest : public ::testing::Test {
 protected:
  // Creating the directory reports failure as an empty path, and errno then tells why.
  void SetUp() override { ASSERT_FALSE(m_temp.path().empty()) << strerror(errno); }

  std::string At(const std::string& name) const { return m_temp.At(name); }

  void WriteFile(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(ScopedTempDir::WriteFile(At(name), bytes)) << name << ": " << strerror(errno);
  }

  ScopedTempDir m_temp;
};

TEST_F(PathUtilsFileTest, ExistsAndIsDirectory) {
  ASSERT_EQ(mkdir(At("d").c_str(), 0755), 0);
  WriteFile("f", "x");
  ASSERT_EQ(symlink(At("d").c_str(), At("link_to_d").c_str()), 0);
  ASSERT_EQ(symlink(At("f").c_str(), At("link_to_f").c_str()), 0);
  ASSERT_EQ(symlink(At("missing").c_str(), At("dangling").c_str()), 0);

  struct Row {
    std::string path;
    // Rows with false are queried exactly as written, without the temporary directory.
    bool underTemp;
    bool exists;
    bool isDirectory;
  };
  // Symbolic links are followed: a link to a directory is a directory, and a dangling link does
  // not exist. A trailing separator after a regular file makes it missing.
  const Row rows[] = {
      {"", false, false, false},
      {"/", false, true, false},  // the lone separator is queried as ""
      {"d", true, true, true},
      {"d/", true, true, true},
      {"d\\", true, true, true},
      {"d/..\\f", true, true, false},
      {"f", true, true, false},
      {"f/", true, false, false},
      {"link_to_d", true, true, true},
      {"link_to_f", true, true, false},
      {"dangling", true, false, false},
      {"missing", true, false, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string path = rows[i].underTemp ? At(rows[i].path) : rows[i].path;
    SCOPED_TRACE("row " + std::to_string(i) + ": \"" + path + "\"");
    EXPECT_EQ(Path_Exists(path), rows[i].exists);
    EXPECT_EQ(Path_IsDirectory(path), rows[i].isDirectory);
  }
}

TEST_F(PathUtilsFileTest, ReadBinaryFile) {
  ASSERT_EQ(mkdir(At("dir").c_str(), 0755), 0);
  struct Row {
    const char* name;
    bool create;
    std::string contents;
    bool expectNull;
  };
  // A missing file, a directory and an empty file all give null. The buffer is freed with
  // delete[], which also accepts null.
  const Row rows[] = {
      {"missing", false, "", true},
      {"dir", false, "", true},
      {"empty", true, "", true},
      {"one", true, "x", false},
      {"text", true, "abc\n", false},
      {"binary", true, std::string("\0\xff\r\n\0", 5), false},
      {"large", true, std::string(100000, 'q'), false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.name);
    if (r.create) WriteFile(r.name, r.contents);

    int32_t size = -7;  // must stay untouched on failure
    unsigned char* data = Path_ReadBinaryFile(At(r.name), &size);
    if (r.expectNull) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, -7);
    } else {
      ASSERT_NE(data, nullptr);
      ASSERT_EQ(size, static_cast<int32_t>(r.contents.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), r.contents);
    }
    delete[] data;

    // The size pointer is optional.
    unsigned char* again = Path_ReadBinaryFile(At(r.name), nullptr);
    EXPECT_EQ(again == nullptr, r.expectNull);
    delete[] again;
  }
}

// What stands at a name decides how reading it goes; nothing that is not a
// regular file is read, and none of it blocks (a FIFO without a writer
// would hold a blocking open for ever). The byte readers agree.
TEST_F(PathUtilsFileTest, ReadRegularFileTellsWhatStandsThere) {
  ASSERT_EQ(mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0644), 0);
  WriteFile("empty", "");
  WriteFile("text", "\xEF\xBB\xBF" "a\r\nb");
  // Link targets are relative to the link's own directory: "loop" names itself, so opening it
  // fails with ELOOP, and "link" reaches "text".
  ASSERT_EQ(symlink("nowhere", At("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", At("loop").c_str()), 0);
  ASSERT_EQ(symlink("text", At("link").c_str()), 0);
  struct Row {
    std::string path;
    EFileRead expected;
    int error;
    std::string bytes;
  };
  // ENOENT and ENOTDIR count as missing, while other errors are failures. Whatever is not a
  // regular file reports error 0.
  const Row rows[] = {
      {At("missing"), EFileRead::Missing, ENOENT, ""},
      {At("dangling"), EFileRead::Missing, ENOENT, ""},
      {At("missing/x"), EFileRead::Missing, ENOENT, ""},
      {At("text/x"), EFileRead::Missing, ENOTDIR, ""},
      {At("loop"), EFileRead::Failed, ELOOP, ""},
      {At("dir"), EFileRead::NotRegularFile, 0, ""},
      {At("fifo"), EFileRead::NotRegularFile, 0, ""},
      {"/dev/null", EFileRead::NotRegularFile, 0, ""},
      {At("empty"), EFileRead::Read, 0, ""},
      {At("text"), EFileRead::Read, 0, "\xEF\xBB\xBF" "a\r\nb"},
      {At("link"), EFileRead::Read, 0, "\xEF\xBB\xBF" "a\r\nb"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": \"" + r.path + "\"");
    // Both outputs start holding other values, so each row proves the function writes them on
    // every outcome: bytes cleared on failure, and the error set to 0 on success.
    std::string bytes = "stale";
    int error = -1;
    EXPECT_EQ(Path_ReadRegularFile(r.path, &bytes, &error), r.expected);
    EXPECT_EQ(error, r.error) << strerror(error);
    EXPECT_EQ(bytes, r.bytes);

    std::string text = "stale";
    // The text reader gives the same result code; it drops the leading mark and turns "\r\n" into
    // "\n", so only the two text rows hold "a\nb".
    EXPECT_EQ(Path_ReadTextFile(r.path, &text, nullptr), r.expected);
    EXPECT_EQ(text, r.bytes.empty() ? "" : "a\nb");
    EXPECT_EQ(Path_ReadTextFile(r.path), text);
    int32_t size = 0;
    unsigned char* data = Path_ReadBinaryFile(r.path, &size);
    // Null whenever no bytes came back, so the empty file gives null as well.
    EXPECT_EQ(data == nullptr, r.bytes.empty());
    if (data) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), r.bytes);
    }
    delete[] data;
  }
}

// A file the user may not read is a failure with its error, not a missing
// one.
TEST_F(PathUtilsFileTest, ReadRegularFileThatMayNotBeRead) {
  // Mode 0 denies reading to anyone but a privileged user, hence the unprivileged child.
  WriteFile("secret", "x");
  ASSERT_EQ(chmod(At("secret").c_str(), 0), 0);
  const std::string path = At("secret");
  EXPECT_EQ(RunUnprivileged([&] {
              std::string bytes;
              int error = 0;
              return Path_ReadRegularFile(path, &bytes, &error) == EFileRead::Failed &&
                     error == EACCES && bytes.empty();
            }),
            1);
}

TEST_F(PathUtilsFileTest, ReadTextFile) {
  struct Row {
    bool create;
    std::string contents;
    std::string expected;
  };
  // The three-byte mark is removed only when complete and at the very start. Only "\r\n" pairs
  // shrink, so a lone "\r" stays and "\r\r\n" becomes "\r\n". Zero bytes pass through.
  const Row rows[] = {
      {false, "", ""},
      {true, "", ""},
      {true, "\xEF\xBB\xBF", ""},
      {true, "\xEF\xBB\xBF" "abc", "abc"},
      {true, "\xEF\xBB", "\xEF\xBB"},  // too short for a mark
      {true, "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},  // only at the start
      {true, "x\r\ny\rz", "x\ny\rz"},
      {true, "\r\n", "\n"},
      {true, "\r\r\n", "\r\n"},
      {true, "\n\n", "\n\n"},
      {true, "\xEF\xBB\xBF\r\nq\r\n", "\nq\n"},
      {true, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " +
                 ::testing::PrintToString(rows[i].contents));
    // A separate name per row keeps a missing-file row from finding an earlier row's file.
    const std::string name = "file" + std::to_string(i);
    if (rows[i].create) WriteFile(name, rows[i].contents);
    EXPECT_EQ(Path_ReadTextFile(At(name)), rows[i].expected);
  }
}

TEST_F(PathUtilsFileTest, WriteStringToTextFile) {
  ASSERT_EQ(mkdir(At("dir").c_str(), 0755), 0);
  struct Row {
    std::string path;  // under the temporary directory unless absolute
    const char* before;  // existing contents, or null for no file
    const char* text;
    bool expected;
    const char* after;  // contents afterwards, or null for no file
  };
  // A shorter text truncates the old file, and a null text fails without touching the file.
  const Row rows[] = {
      {"new", nullptr, "hello\nworld\n", true, "hello\nworld\n"},
      {"longer", "a much longer old text", "short", true, "short"},
      {"emptied", "old", "", true, ""},
      {"untouched", "keep", nullptr, false, "keep"},
      {"no/such/dir", nullptr, "x", false, nullptr},
      {"dir", nullptr, "x", false, nullptr},
      {"/dev/full", nullptr, "lost at close", false, nullptr},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    // Absolute rows are used as they stand; WriteFile below applies At itself, so it takes r.path.
    const std::string path = r.path[0] == '/' ? r.path : At(r.path);
    SCOPED_TRACE("row " + std::to_string(i) + ": \"" + path + "\"");
    if (r.before) WriteFile(r.path, r.before);

    EXPECT_EQ(Path_WriteStringToTextFile(path, r.text), r.expected);
    if (r.after) {
      EXPECT_TRUE(Path_Exists(path));
      EXPECT_EQ(Path_ReadTextFile(path), r.after);
    } else if (r.path[0] != '/' && r.path != "dir") {
      EXPECT_FALSE(Path_Exists(path));
    }
  }
}

}  // namespace
