#pragma once
// File and directory helpers over the C library's file calls. Whole-file
// saves are in file_save.h.
//
// They take zero-terminated byte strings ('/' separates; a backslash is an
// ordinary byte), keep no state, and report failure only through their
// results: false, -1 or an error number, as each says. Nothing logs or
// throws. A null path is a failure like a missing file.

#include <cstdint>
#include <string>

// Like mkdir with mode 0777 (narrowed by the umask); also true when a
// directory of that name (links followed) already exists. False when
// something else stands there: a file, or a dangling link.
bool BCreateDirectory(const char* path);
// Like mkdir -p. True when the path is, or has become, a directory; false
// for "" and when something other than a directory is in the way. Parents
// created before a failure stay behind.
bool BCreateDirectoryRecursive(const char* path);
// What BCreateDirectoryRecursive(path) will meet, found without making
// anything and by the same rule.
struct DirectoryCreationPlan_t {
  // 0 when the path is a directory already or the deepest existing
  // directory above it may be written and searched; else the error number
  // the creation would meet (EACCES, EROFS, EEXIST when something other
  // than a directory, a dangling link included, stands at the name, ENOTDIR
  // when it stands above it, ENAMETOOLONG for a name or a whole path too
  // long, ENOENT for "", EINVAL for null).
  int m_nError = 0;
  // For EEXIST and ENOTDIR: the name where something else stands; "" else.
  std::string m_sInTheWay;
};
// Plans BCreateDirectoryRecursive(path). Cannot fail.
DirectoryCreationPlan_t PlanDirectoryCreation(const char* path);
// Size in bytes of a regular file (links followed); -1 for anything else,
// missing files and directories included.
int64_t GetFileLength(const char* path);
// Adds the owner-read bit when it is missing. False when the file cannot be
// queried or chmod fails; true when the bit was already there.
bool MakeFileWriteable(const char* path);
// Removes the file. True when it was removed or nothing is there; false when
// it is still there (after a second try with the owner-read bit added) or
// cannot be reached to tell.
bool BDeleteFileIfExists(const char* path);
// Like rename: an existing file at `newPath` is replaced.
bool BRenameFile(const char* oldPath, const char* newPath);
// 0 after storing the modification time in seconds since 1970 (UTC) through
// `writeTime` when it is not null; otherwise the failed query's error number
// (EINVAL for a null path), with nothing stored.
int32_t GetFileWriteTime(const char* path, int64_t* writeTime);
