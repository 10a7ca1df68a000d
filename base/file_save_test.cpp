#include "base/file_save.h"

#include "testing/file_tree.h"
#include "testing/forked_child.h"
#include "testing/lark_process.h"
#include "testing/scoped_temp_dir.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir_test.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The temporary directory's path, for tests that use it whole.
class FileSaveTest : public CTempDirTest {
 protected:
  void SetUp() override {
    CTempDirTest::SetUp();
    m_dir = m_temp.path();
  }

  std::string m_dir;
};

// The text a replacement writes: long enough for several write calls, with
// a NUL byte that must survive.
std::string ReplacementText() {
  return std::string("first line\n") + '\0' + std::string(300000, 'x') + "\nend";
}

// Sets the umask for the object's lifetime.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
  ~ScopedUmask() { umask(m_old); }

 private:
  mode_t m_old;
};

TEST_F(FileSaveTest, ReplaceFileAtomicallyKeepsModeAndOwner) {
  const bool root = geteuid() == 0;
  struct Row {
    std::string name;
    int existingMode;  // -1: no file yet
    bool foreignOwner;  // made the nobody account's (as root only)
    mode_t mask;
    mode_t expectedMode;
  };
  const Row rows[] = {
      {"new", -1, false, 022, 0644},  // as fopen creates it
      {"new_private", -1, false, 077, 0600},
      {"existing", 0640, false, 022, 0640},
      {"existing_open", 0666, false, 077, 0666},  // the old mode, not the umask
      {"existing_odd", 0604, false, 022, 0604},
      {"someone_elses", 0664, true, 022, 0664},
  };
  const std::string text = ReplacementText();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.name);
    const std::string dir = At("row" + std::to_string(i));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/" + r.name;
    uid_t expectedOwner = geteuid();
    if (r.existingMode >= 0) {
      WriteFile(path, "old");
      ASSERT_EQ(chmod(path.c_str(), r.existingMode), 0);
      if (r.foreignOwner && root) {
        ASSERT_EQ(chown(path.c_str(), k_uidNobody, k_uidNobody), 0);
        expectedOwner = k_uidNobody;
      }
    }
    bool replaced;
    {
      ScopedUmask mask(r.mask);
      replaced = BReplaceFileAtomically(path.c_str(), text);
    }
    EXPECT_TRUE(replaced) << strerror(errno);
    EXPECT_EQ(ReadWholeFile(path), text);
    EXPECT_EQ(ModeOf(path), r.expectedMode);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, expectedOwner);
    EXPECT_EQ(ListTree(dir), std::set<std::string>{r.name});  // no temporary left
  }
}

// A link stays a link: the file it leads to is replaced, in that file's own
// directory, as open() would write through it.
TEST_F(FileSaveTest, ReplaceFileAtomicallyWritesThroughLinks) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::vector<std::string> files;                          // holding "old"
    std::string path;
    bool expected;
    int expectedErrno;  // when not replaced
    std::string written;  // the file that holds the new text
  };
  const std::string absolute = "@";  // a target starting with it is made absolute
  const Row rows[] = {
      {{{"link", absolute + "target"}}, {"target"}, "link", true, 0, "target"},
      {{{"sub/link", "../target"}}, {"target"}, "sub/link", true, 0, "target"},
      // Each relative target is read against its own link's directory.
      {{{"first", "second"}, {"second", "sub/third"}, {"sub/third", "../file"}},
       {"file"},
       "first",
       true,
       0,
       "file"},
      // A dangling link: its target is created.
      {{{"sub/link", "../created"}}, {}, "sub/link", true, 0, "created"},
      {{{"link", "missing/created"}}, {}, "link", false, ENOENT, ""},
      {{{"x", "y"}, {"y", "x"}}, {}, "x", false, ELOOP, ""},
  };
  const std::string text = ReplacementText();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.path);
    const std::string dir = At("row" + std::to_string(i));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    for (const std::string& file : r.files) WriteFile(dir + "/" + file, "old");
    for (const auto& [name, target] : r.links) {
      const std::string to =
          target.rfind(absolute, 0) == 0 ? dir + "/" + target.substr(1) : target;
      ASSERT_EQ(symlink(to.c_str(), (dir + "/" + name).c_str()), 0) << name;
    }
    const std::set<std::string> before = ListTree(dir);

    errno = 0;
    EXPECT_EQ(BReplaceFileAtomically((dir + "/" + r.path).c_str(), text), r.expected);
    if (!r.expected) {
      EXPECT_EQ(errno, r.expectedErrno) << strerror(errno);
    }

    std::set<std::string> after = before;
    if (!r.written.empty()) {
      after.insert(r.written);
      EXPECT_EQ(ReadWholeFile(dir + "/" + r.written), text);
    }
    EXPECT_EQ(ListTree(dir), after);
    for (const auto& [name, target] : r.links) {
      struct stat st;
      EXPECT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    for (const std::string& file : r.files) {
      if (file != r.written) {
        EXPECT_EQ(ReadWholeFile(dir + "/" + file), "old");
      }
    }
  }
}

TEST_F(FileSaveTest, ReplaceFileAtomicallyTakesRelativeNames) {
  ChangeDirectory(m_dir);
  ASSERT_EQ(symlink("plain", "link"), 0);
  EXPECT_TRUE(BReplaceFileAtomically("plain", "one")) << strerror(errno);
  EXPECT_TRUE(BReplaceFileAtomically("link", "two")) << strerror(errno);
  EXPECT_EQ(ReadWholeFile(At("plain")), "two");
  EXPECT_EQ(ListTree(m_dir), (std::set<std::string>{"link", "plain"}));
}

// What cannot be replaced by a plain file is left as it was.
TEST_F(FileSaveTest, ReplaceFileAtomicallyRefuses) {
  ASSERT_EQ(mkdir(At("dir").c_str(), 0755), 0);
  WriteFile(At("file"), "old");
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0644), 0);
  struct Row {
    std::string path;  // below the temporary directory, except ""
    int expectedErrno;
  };
  const Row rows[] = {
      {"dir", EISDIR},        {"missing/", EISDIR},       {"fifo", EINVAL},
      {"missing/x", ENOENT},  {"file/x", ENOTDIR},        {"", ENOENT},
  };
  const std::set<std::string> before = ListTree(m_dir);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string path = rows[i].path.empty() ? "" : At(rows[i].path);
    SCOPED_TRACE("row " + std::to_string(i) + ": \"" + path + "\"");
    errno = 0;
    EXPECT_FALSE(BReplaceFileAtomically(path.c_str(), "new"));
    EXPECT_EQ(errno, rows[i].expectedErrno) << strerror(errno);
    EXPECT_EQ(ListTree(m_dir), before);
  }
  struct stat st;
  ASSERT_EQ(lstat(At("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ReadWholeFile(At("file")), "old");
  EXPECT_FALSE(BReplaceFileAtomically(nullptr, "new"));
}

// rename would replace a file its user may not write, as the directory is
// writable; the file must stay as it is, as with an in-place write. Root may
// write anything, so the case runs under the nobody account there.
TEST_F(FileSaveTest, ReplaceFileAtomicallyLeavesAFileItMayNotWrite) {
  const bool root = geteuid() == 0;
  const std::string dir = At("dir");
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/locked", "old");
  WriteFile(dir + "/open", "old");
  ASSERT_EQ(chmod((dir + "/locked").c_str(), 0444), 0);
  if (root) {
    for (const char* name : {"", "/locked", "/open"}) {
      ASSERT_EQ(chown((dir + name).c_str(), k_uidNobody, k_uidNobody), 0);
    }
  }
  const int result = RunUnprivileged([&] {
    const bool lockedRefused =
        !BReplaceFileAtomically((dir + "/locked").c_str(), "new") && errno == EACCES;
    return lockedRefused && BReplaceFileAtomically((dir + "/open").c_str(), "new");
  });
  if (result < 0) GTEST_SKIP() << "cannot drop root rights here";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadWholeFile(dir + "/locked"), "old");
  EXPECT_EQ(ReadWholeFile(dir + "/open"), "new");
  EXPECT_EQ(ListTree(dir), (std::set<std::string>{"locked", "open"}));
}

// A write that runs out of room (here: the file size limit) fails part way;
// the old file stays whole and the temporary file goes.
TEST_F(FileSaveTest, ReplaceFileAtomicallyOutOfRoomKeepsTheOldFile) {
  const std::string path = At("file");
  WriteFile(path, "old");
  const int result = RunInForkedChild([&] {
    const rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
      return false;
    }
    return !BReplaceFileAtomically(path.c_str(), ReplacementText()) && errno == EFBIG;
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadWholeFile(path), "old");
  EXPECT_EQ(ListTree(m_dir), std::set<std::string>{"file"});
}

// Runs `fn` in a forked child that has a mount namespace of its own, so that
// what it mounts vanishes with it and no other process sees it. fn's result
// as 1 or 0; -1 when no such namespace can be had here.
int RunWithMountsOfItsOwn(const std::function<bool()>& fn) {
  const auto enter = [] {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  };
  if (RunInForkedChild(enter) != 1) return -1;
  return RunInForkedChild([&] { return enter() && fn(); });
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A copy replaces whatever stands at its name, as rename does: nothing,
// an older copy the caller may not write, a link (the link itself, never
// the file it leads to); only a directory there stops it. Root may write
// anything, so each copy is made under the nobody account there, in a
// directory of that account.
TEST_F(FileSaveTest, CopyFileReplacesWhateverStandsAtItsName) {
  const bool root = geteuid() == 0;
  const std::string dir = At("dir"), source = dir + "/registry", victim = At("victim");
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(source, "registry bytes");
  WriteFile(victim, "victim");
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  if (root) {
    ASSERT_EQ(chown(dir.c_str(), k_uidNobody, k_uidNobody), 0);
    ASSERT_EQ(chown(source.c_str(), k_uidNobody, k_uidNobody), 0);
  }
  enum class EThere { Nothing, ReadOnlyCopy, Link, DanglingLink, Directory };
  struct Row {
    EThere there;
    const char* name;
  };
  const Row rows[] = {
      {EThere::Nothing, "nothing"},
      {EThere::ReadOnlyCopy, "an older read-only copy"},
      {EThere::Link, "a link to another file"},
      {EThere::DanglingLink, "a dangling link"},
      {EThere::Directory, "a directory"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.name);
    const std::string name = "copy" + std::to_string(i), copy = dir + "/" + name;
    switch (r.there) {
      case EThere::Nothing:
        break;
      case EThere::ReadOnlyCopy:
        WriteFile(copy, "older copy");
        ASSERT_EQ(chmod(copy.c_str(), 0444), 0);
        if (root) {
          ASSERT_EQ(chown(copy.c_str(), k_uidNobody, k_uidNobody), 0);
        }
        break;
      case EThere::Link:
        ASSERT_EQ(symlink(victim.c_str(), copy.c_str()), 0);
        break;
      case EThere::DanglingLink:
        ASSERT_EQ(symlink(At("missing").c_str(), copy.c_str()), 0);
        break;
      case EThere::Directory:
        ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
        break;
    }
    const std::set<std::string> before = ListTree(dir);

    const int result =
        RunUnprivileged([&] { return BCopyFileAtomically(source.c_str(), copy.c_str()); });
    if (result < 0) GTEST_SKIP() << "cannot drop root rights here";
    std::set<std::string> after = before;
    after.insert(name);
    EXPECT_EQ(ListTree(dir), after);  // no temporary file left
    struct stat st;
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    if (r.there == EThere::Directory) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(copy), "registry bytes");
  }
  EXPECT_EQ(ReadWholeFile(victim), "victim");
  EXPECT_EQ(access(At("missing").c_str(), F_OK), -1);
}

// The copy's plan tells beforehand whether the copy can be made, and with
// which error it fails: the copy itself agrees on every row. Run as an
// ordinary user (the nobody account for root), so that permissions count.
TEST_F(FileSaveTest, CopyPlanTellsWhatTheCopyDoes) {
  const bool root = geteuid() == 0;
  const std::string own = At("own"), locked = At("locked");
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  WriteFile(own + "/source", "bytes");
  WriteFile(own + "/unreadable", "bytes");
  ASSERT_EQ(mkfifo((own + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((own + "/directory").c_str(), 0755), 0);
  WriteFile(own + "/older", "older");
  ASSERT_EQ(symlink((own + "/nowhere").c_str(), (own + "/dangling").c_str()), 0);
  if (root) {
    // The user's own directory and files; the locked directory and the
    // unreadable file stay root's.
    for (const char* name : {"", "/source", "/fifo", "/directory", "/older"}) {
      ASSERT_EQ(chown((own + name).c_str(), k_uidNobody, k_uidNobody), 0) << name;
    }
    ASSERT_EQ(chmod((own + "/unreadable").c_str(), 0600), 0);
  } else {
    ASSERT_EQ(chmod((own + "/unreadable").c_str(), 0200), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  }
  struct Row {
    std::string source, target;
    int error;
  } const rows[] = {
      {own + "/source", own + "/copy", 0},
      {own + "/source", own + "/older", 0},
      {own + "/source", own + "/dangling", 0},  // the link is replaced
      {own + "/missing", own + "/copy", ENOENT},
      {own + "/unreadable", own + "/copy", EACCES},
      {own + "/fifo", own + "/copy", EINVAL},
      {own + "/directory", own + "/copy", EINVAL},
      {own + "/source", own + "/directory", EISDIR},
      {own + "/source", own + "/", EISDIR},
      {own + "/source", "", ENOENT},
      {own + "/source", own + "/missing/copy", ENOENT},
      {own + "/source", locked + "/copy", EACCES},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.source + " to \"" + r.target + "\"");
    const int result = RunUnprivileged([&] {
      const FileCopyPlan_t plan = PlanFileCopy(r.source.c_str(), r.target.c_str());
      if (plan.m_nError != r.error) return false;
      errno = 0;
      const bool copied = BCopyFileAtomically(r.source.c_str(), r.target.c_str());
      return copied ? r.error == 0 : errno == r.error;
    });
    if (result < 0) GTEST_SKIP() << "cannot drop root rights here";
    EXPECT_EQ(result, 1) << "expected " << strerror(r.error);
  }
  EXPECT_EQ(PlanFileCopy(nullptr, "x").m_nError, EINVAL);
  EXPECT_EQ(ReadWholeFile(own + "/older"), "bytes");
}

// The copy of a file that others may not read is never readable by them,
// not even while it is being written: a copy killed at its first write
// leaves its temporary file with no wider permissions than the source,
// whatever the umask. A whole copy gets the source's mode and owner.
TEST_F(FileSaveTest, CopyFileIsNeverWiderThanItsSource) {
  if (!BSyscallFaultsAvailable()) GTEST_SKIP() << "no system call filter here";
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0600, 0640, 0604, 0444}) {
    SCOPED_TRACE(::testing::Message() << "source mode " << std::oct << mode);
    const std::string dir = At("mode" + std::to_string(mode));
    const std::string source = dir + "/registry", copy = dir + "/copy";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFile(source, "registry bytes");
    ASSERT_EQ(chmod(source.c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(source.c_str(), k_uidNobody, k_uidNobody), 0);
    }

    const int result = RunInForkedChild([&] {
      umask(0);
      return BInjectSyscallFaults({{SYS_pwrite64, 0}}) &&
             BCopyFileAtomically(source.c_str(), copy.c_str());
    });
    EXPECT_EQ(result, -1) << "not killed";
    const std::set<std::string> left = ListTree(dir);
    ASSERT_EQ(left.size(), 2u);
    const std::string temporary = dir + "/" + *left.begin();
    ASSERT_EQ(temporary.rfind(dir + "/.copy.", 0), 0u) << temporary;
    EXPECT_EQ(ModeOf(temporary) & ~mode, 0u) << std::oct << ModeOf(temporary);
    ASSERT_EQ(unlink(temporary.c_str()), 0);

    EXPECT_TRUE(BCopyFileAtomically(source.c_str(), copy.c_str())) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, root ? k_uidNobody : geteuid());
    EXPECT_EQ(ListTree(dir), (std::set<std::string>{"copy", "registry"}));
  }
}

// A replacement would give one name a new file and leave the others with
// the old one: a file with several names is written in place.
TEST_F(FileSaveTest, SaveFileWritesAFileWithSeveralNamesInPlace) {
  const std::string path = At("file"), other = At("other");
  WriteFile(path, "old");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  const ino_t inode = InodeOf(path);

  const FileSavePlan_t plan = PlanFileSave(path.c_str());
  EXPECT_EQ(plan.m_eMode, EFileSaveMode::InPlace);
  EXPECT_EQ(plan.m_eReason, EFileSaveReason::SeveralNames);
  const std::string text = ReplacementText();
  EXPECT_TRUE(BSaveFile(path.c_str(), text)) << strerror(errno);
  EXPECT_EQ(ReadWholeFile(path), text);
  EXPECT_EQ(ReadWholeFile(other), text);
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_EQ(ListTree(m_dir), (std::set<std::string>{"file", "other"}));

  // With one name left, the file is replaced again.
  ASSERT_EQ(unlink(other.c_str()), 0);
  EXPECT_EQ(PlanFileSave(path.c_str()).m_eMode, EFileSaveMode::Atomic);
  EXPECT_TRUE(BSaveFile(path.c_str(), "new")) << strerror(errno);
  EXPECT_NE(InodeOf(path), inode);
  EXPECT_EQ(ReadWholeFile(path), "new");
}

// A file mounted over another on its own, as container sandboxes do, cannot
// be renamed over: it is written in place, whether the plan foresaw that or
// the rename found it out. Its own file gets the text; the one it covers
// stays as it was.
TEST_F(FileSaveTest, SaveFileWritesAFileMountedOnItsOwnInPlace) {
  const std::string source = At("source"), dir = At("dir"), path = At("dir/file");
  WriteFile(source, "source");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(path, "covered");
  const int result = RunWithMountsOfItsOwn([&] {
    const FileSavePlan_t before = PlanFileSave(path.c_str());
    if (before.m_eMode != EFileSaveMode::Atomic) return false;
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    const FileSavePlan_t plan = PlanFileSave(path.c_str());
    return plan.m_eMode == EFileSaveMode::InPlace &&
           plan.m_eReason == EFileSaveReason::MountedOnItsOwn &&
           BSaveFile(path.c_str(), "first") && ReadWholeFile(path) == "first" &&
           BSaveFile(before, ReplacementText()) && ReadWholeFile(path) == ReplacementText();
  });
  if (result < 0) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadWholeFile(source), ReplacementText());
  EXPECT_EQ(ReadWholeFile(path), "covered");
  EXPECT_EQ(ListTree(dir), std::set<std::string>{"file"});  // no temporary left
}

// A file its user may write in a directory the user may not write is
// written in place, whether the plan foresaw that or making the temporary
// file found it out; a new file there is refused. Root may write anything,
// so the case runs under the nobody account there.
TEST_F(FileSaveTest, SaveFileWritesAFileInADirectoryItMayNotWriteInPlace) {
  const bool root = geteuid() == 0;
  const std::string dir = At("dir"), path = At("dir/file");
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  if (root) {
    ASSERT_EQ(chown(dir.c_str(), k_uidNobody, k_uidNobody), 0);
    ASSERT_EQ(chown(path.c_str(), k_uidNobody, k_uidNobody), 0);
  }
  const ino_t inode = InodeOf(path);
  const std::string missing = dir + "/missing";
  const int result = RunUnprivileged([&] {
    const FileSavePlan_t before = PlanFileSave(path.c_str());
    if (before.m_eMode != EFileSaveMode::Atomic || chmod(dir.c_str(), 0555) != 0) return false;
    const FileSavePlan_t plan = PlanFileSave(path.c_str());
    const FileSavePlan_t newFile = PlanFileSave(missing.c_str());
    return plan.m_eMode == EFileSaveMode::InPlace &&
           plan.m_eReason == EFileSaveReason::DirectoryNotWritable &&
           newFile.m_eMode == EFileSaveMode::Refused && newFile.m_nError == EACCES &&
           !BSaveFile(missing.c_str(), "new") && errno == EACCES &&
           BSaveFile(path.c_str(), "first") && ReadWholeFile(path) == "first" &&
           BSaveFile(before, ReplacementText());
  });
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  if (result < 0) GTEST_SKIP() << "cannot drop root rights here";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadWholeFile(path), ReplacementText());
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_EQ(ModeOf(path), mode_t(0640));
  EXPECT_EQ(ListTree(dir), std::set<std::string>{"file"});
}

// A writable file bind-mounted into a directory on a read-only mount is
// written in place, whether the plan foresaw that or making the temporary
// file found it out: no new file can be made beside it (EROFS), and where
// the kernel cannot tell a mount root (statx refused here) nothing else
// says that it stands there on its own.
TEST_F(FileSaveTest, SaveFileWritesAWritableFileInAReadOnlyDirectoryInPlace) {
  if (!BSyscallFaultsAvailable()) GTEST_SKIP() << "no system call filter here";
  const std::string source = At("source"), dir = At("ro"), path = At("ro/file");
  WriteFile(source, "old");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const int result = RunWithMountsOfItsOwn([&] {
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0 ||
        !ScopedTempDir::WriteFile(path, "covered") ||
        mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        !BInjectSyscallFaults({{SYS_statx, ENOSYS}})) {
      return false;
    }
    const FileSavePlan_t before = PlanFileSave(path.c_str());
    if (before.m_eMode != EFileSaveMode::Atomic ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return false;
    }
    const FileSavePlan_t plan = PlanFileSave(path.c_str());
    return plan.m_eMode == EFileSaveMode::InPlace &&
           plan.m_eReason == EFileSaveReason::DirectoryNotWritable &&
           BSaveFile(path.c_str(), "first") && ReadWholeFile(path) == "first" &&
           BSaveFile(before, ReplacementText());
  });
  if (result < 0) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadWholeFile(source), ReplacementText());
}

// Running out of room is no reason to write in place: the save fails and
// the old file stays whole. A file system of 16 KiB, mounted where only
// this test's child sees it, runs out.
TEST_F(FileSaveTest, SaveFileOutOfRoomStaysAFailure) {
  const std::string dir = At("small"), path = At("small/file");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const int result = RunWithMountsOfItsOwn([&] {
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0 ||
        !ScopedTempDir::WriteFile(path, "old")) {
      return false;
    }
    return PlanFileSave(path.c_str()).m_eMode == EFileSaveMode::Atomic &&
           !BSaveFile(path.c_str(), ReplacementText()) && errno == ENOSPC &&
           ReadWholeFile(path) == "old" && ListTree(dir) == std::set<std::string>{"file"};
  });
  if (result < 0) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(result, 1);
}

// The texts of the in-place tests: distinct bytes, so that any mix shows.
std::string OldText(size_t size) { return std::string(size, 'o'); }
std::string NewText(size_t size) { return std::string(size, 'n'); }

// Makes `path` a file holding `text` with a second name, `path` + ".other",
// so that saves write it in place. False when a step fails.
bool MakeFileWithTwoNames(const std::string& path, const std::string& text) {
  return ScopedTempDir::WriteFile(path, text) && link(path.c_str(), (path + ".other").c_str()) == 0;
}

// Both names of a file of MakeFileWithTwoNames hold `text`, and nothing else
// is in its directory. In a forked child, says on standard error what it
// found otherwise.
bool BothNamesHold(const std::string& path, const std::string& text) {
  const std::string found = ReadWholeFile(path);
  const size_t slash = path.rfind('/');
  const std::set<std::string> entries = ListTree(path.substr(0, slash));
  const std::string name = path.substr(slash + 1);
  if (found == text && ReadWholeFile(path + ".other") == text &&
      entries == std::set<std::string>{name, name + ".other"}) {
    return true;
  }
  fprintf(stderr, "%s holds %zu bytes, %zu entries beside it; expected %zu bytes\n",
          path.c_str(), found.size(), entries.size(), text.size());
  return false;
}

// An in-place save that fails after part of its text went in writes the
// old text back, whether it was longer or shorter than the new one; one
// that finds no room fails before writing anything. Each row's fault is
// real where the machine has it (a file size limit, a full file system)
// and injected where it has not (a file system without fallocate, a sync
// that fails).
TEST_F(FileSaveTest, SaveFileInPlaceFailureLeavesTheOldText) {
  if (!BSyscallFaultsAvailable() || RunWithMountsOfItsOwn([] { return true; }) != 1) {
    GTEST_SKIP() << "no system call filter or mount namespace of its own here";
  }
  enum class EFault {
    FileSizeLimit,  // RLIMIT_FSIZE at 4096 bytes: the write stops there (EFBIG)
    FullDisk,       // a 16 KiB file system: the reservation fails (ENOSPC)
    FullDiskWithoutReservation,  // the same without fallocate: the write stops
    SyncFails,                   // every fsync fails with EIO
  };
  struct Row {
    EFault fault;
    size_t oldSize, newSize;
    int expectedErrno;
  };
  const Row rows[] = {
      {EFault::FileSizeLimit, 3000, 10000, EFBIG},  // the file grew part way
      {EFault::FileSizeLimit, 10000, 6000, EFBIG},  // stopped inside the old text
      {EFault::FullDisk, 3000, 300000, ENOSPC},
      {EFault::FullDiskWithoutReservation, 3000, 300000, ENOSPC},
      {EFault::SyncFails, 3000, 10000, EIO},
      {EFault::SyncFails, 10000, 6000, EIO},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << r.oldSize << " -> "
                                      << r.newSize << " bytes");
    const std::string dir = At("row" + std::to_string(i)), path = dir + "/file";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const bool small = r.fault == EFault::FullDisk || r.fault == EFault::FullDiskWithoutReservation;
    const int result = RunWithMountsOfItsOwn([&] {
      if ((small && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0) ||
          !MakeFileWithTwoNames(path, OldText(r.oldSize))) {
        return false;
      }
      const rlimit limit = {4096, 4096};
      const bool faulty =
          r.fault == EFault::FileSizeLimit
              ? setrlimit(RLIMIT_FSIZE, &limit) == 0 && signal(SIGXFSZ, SIG_IGN) != SIG_ERR
          : r.fault == EFault::FullDiskWithoutReservation
              ? BInjectSyscallFaults({{SYS_fallocate, EOPNOTSUPP}})
          : r.fault == EFault::SyncFails ? BInjectSyscallFaults({{SYS_fsync, EIO}})
                                         : true;
      if (!faulty || PlanFileSave(path.c_str()).m_eMode != EFileSaveMode::InPlace) return false;
      const bool saved = BSaveFile(path.c_str(), NewText(r.newSize));
      const int error = errno;
      if (saved || error != r.expectedErrno) {
        fprintf(stderr, "saved: %d, errno %d (%s)\n", saved, error, strerror(error));
        return false;
      }
      return BothNamesHold(path, OldText(r.oldSize));
    });
    EXPECT_EQ(result, 1);
  }
}

// An in-place save killed before or after any of its system calls leaves
// the old text or the new one, this followed by spaces only while they
// have not been cut off yet.
TEST_F(FileSaveTest, SaveFileInPlaceKilledAnywhereLeavesOneWholeText) {
  if (!BSyscallFaultsAvailable()) GTEST_SKIP() << "no system call filter here";
  enum class EAfter { Old, NewWithSpaces, New };
  struct Row {
    long syscall;  // killed as it makes this call, the first of its kind
    const char* name;
    size_t oldSize, newSize;
    EAfter after;
  };
  const Row rows[] = {
      {SYS_read, "read", 10000, 6000, EAfter::Old},
      {SYS_fallocate, "fallocate", 10000, 6000, EAfter::Old},
      {SYS_pwrite64, "pwrite", 10000, 6000, EAfter::Old},
      {SYS_fsync, "fsync", 10000, 6000, EAfter::NewWithSpaces},
      {SYS_ftruncate, "ftruncate", 10000, 6000, EAfter::NewWithSpaces},
      {SYS_close, "close", 10000, 6000, EAfter::New},
      {SYS_pwrite64, "pwrite", 3000, 10000, EAfter::Old},
      {SYS_fsync, "fsync", 3000, 10000, EAfter::New},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": killed at " << r.name << ", "
                                      << r.oldSize << " -> " << r.newSize << " bytes");
    const std::string dir = At("row" + std::to_string(i)), path = dir + "/file";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(MakeFileWithTwoNames(path, OldText(r.oldSize)));
    const FileSavePlan_t plan = PlanFileSave(path.c_str());
    ASSERT_EQ(plan.m_eMode, EFileSaveMode::InPlace);

    const int result = RunInForkedChild([&] {
      return BInjectSyscallFaults({{r.syscall, 0}}) && BSaveFile(plan, NewText(r.newSize));
    });
    EXPECT_EQ(result, -1) << "not killed";
    std::string expected = OldText(r.oldSize);
    if (r.after != EAfter::Old) expected = NewText(r.newSize);
    if (r.after == EAfter::NewWithSpaces) expected.resize(r.oldSize, ' ');
    EXPECT_TRUE(BothNamesHold(path, expected));
  }
}

// An in-place write goes only into the file its plan was made for. Another
// file put at the name in between, or a link to one, gets a plan of its
// own: with one name it is replaced, not written into, and the planned
// file, still there under its other name, keeps its text.
TEST_F(FileSaveTest, SaveFileInPlaceWritesOnlyThePlannedFile) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link put there" : "a file put there");
    const std::string dir = At(link ? "link" : "file"), path = dir + "/file";
    const std::string elsewhere = dir + "/elsewhere";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(MakeFileWithTwoNames(path, "old"));
    const FileSavePlan_t plan = PlanFileSave(path.c_str());
    ASSERT_EQ(plan.m_eMode, EFileSaveMode::InPlace);

    WriteFile(elsewhere, "elsewhere");
    // Held open, the file put there shows whether it was written into.
    const int fd = open(elsewhere.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (link) {
      ASSERT_EQ(unlink(path.c_str()), 0);
      ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(rename(elsewhere.c_str(), path.c_str()), 0);
    }
    const std::string text = ReplacementText();
    EXPECT_TRUE(BSaveFile(plan, text)) << strerror(errno);
    EXPECT_EQ(ReadWholeFile(path), text);
    EXPECT_EQ(ReadWholeFile(path + ".other"), "old");
    EXPECT_EQ(ReadWholeFile("/proc/self/fd/" + std::to_string(fd)), "elsewhere");
    EXPECT_EQ(close(fd), 0);
  }
}

// The in-place write reads the old text to put it back: a file the caller
// may write but not read is refused beforehand, and stays as it is. Root
// may read anything, so the case runs under the nobody account there.
TEST_F(FileSaveTest, SaveFileInPlaceRefusesAFileItMayNotRead) {
  const std::string dir = At("dir"), path = dir + "/file";
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(MakeFileWithTwoNames(path, "old"));
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), k_uidNobody, k_uidNobody), 0);
  }
  const int result = RunUnprivileged([&] {
    const FileSavePlan_t plan = PlanFileSave(path.c_str());
    return plan.m_eMode == EFileSaveMode::Refused && plan.m_nError == EACCES &&
           !BSaveFile(path.c_str(), "new") && errno == EACCES;
  });
  if (result < 0) GTEST_SKIP() << "cannot drop root rights here";
  EXPECT_EQ(result, 1);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(path), "old");
}

}  // namespace
