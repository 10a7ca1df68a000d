#pragma once
// File and directory helpers over the C library's file calls.
//
// They take zero-terminated byte strings ('/' separates; a backslash is an
// ordinary byte), keep no state, and report failure only through their
// results: false, -1 or an error number, as each says. Nothing logs or
// throws. A null path is a failure like a missing file.

#include <cstdint>
#include <string>

// Like mkdir with mode 0777 (narrowed by the umask); also true when
// something of that name already exists, even if it is not a directory.
bool BCreateDirectory(const char* path);
// Like mkdir -p. True when the path is, or has become, a directory (or the
// last creation met an existing entry); false for "". Parents created before
// a failure stay behind.
bool BCreateDirectoryRecursive(const char* path);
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

// Replaces the file at `path` with one holding `text`, so that a reader
// sees the old file or the new one, each whole, and a crash or a full disk
// leaves one of them. The text goes to a new file ".<name>.XXXXXX" beside
// the one it replaces (created exclusively, close-on-exec), is synced, and
// is renamed over it; then the directory is synced. The new file keeps the
// replaced file's mode (and owner, where the caller may give it away); a new
// one gets 0666 narrowed by the umask. A symbolic link stays and the file it
// leads to is replaced in that file's directory (relative targets read
// against the link's directory, chains followed, a dangling link's target
// created), as open() would write through it. Unlike rename alone, a file
// the caller may not write is refused.
// False, with errno telling why and the temporary file removed, when the
// path is null or empty, names a directory or something other than a
// regular file, cannot be written, or any step fails; the old file is then
// whole and unchanged. False too when the directory sync fails after the
// rename (the new text is then in place but may not survive a crash). A
// save killed part way leaves its temporary file behind.
bool BReplaceFileAtomically(const char* path, const std::string& text);
