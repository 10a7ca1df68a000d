#pragma once
// Path strings and whole-file helpers.
//
// A path is a byte string; nothing is validated or decoded, only '/', the
// backslash and '.' mean anything. The platform separator is '/'. Functions
// taking `slash` use it as the separator, 0 meaning '/'. A path is absolute
// when its first byte is '/' or a backslash; the empty path is relative.
//
// Pure string helpers, keeping no state: everything from `Path_GetSlash` to
// `Path_StripExtension` below. The location queries, the file-system
// queries and the whole-file functions look at the system at call time.
//
// Failure convention: nothing throws or logs. A failure shows only in the
// result: the empty string, false or a null pointer, as each says.

#include <cstdint>
#include <string>

struct stat;

// Target of /proc/self/exe, at most 1023 bytes (a longer one is cut). Where
// that link cannot be read (no /proc), the path the kernel ran
// (AT_EXECFN, taken against the working directory when relative) resolved
// with realpath. "" when neither can be had.
std::string Path_GetExecutablePath();
// The file the dynamic loader names for the shared library holding this
// code; for code in the main program, Path_GetExecutablePath() (the loader
// would name argv[0]). "" when the loader names none or the executable path
// is unknown.
std::string Path_GetThisModulePath();
// The executable's file name without directory and last extension; "" when
// the executable path is unknown.
std::string Path_GetExecutableName();
// The directory holding the running executable, without a trailing
// separator; "" when the executable path is unknown.
std::string Path_GetExecutableDirectory();

// Always '/'.
char Path_GetSlash();
// Every '/' and backslash replaced by the separator.
std::string Path_FixSlashes(const std::string& path, char slash = 0);

// `first`, one separator, `second`. One trailing separator of `first` is
// dropped; `second` is taken as it stands (a leading separator doubles).
// An empty `first` gives `second` unchanged.
std::string Path_Join(const std::string& first, const std::string& second,
                      char slash = 0);
std::string Path_Join(const std::string& first, const std::string& second,
                      const std::string& third, char slash = 0);
std::string Path_Join(const std::string& first, const std::string& second,
                      const std::string& third, const std::string& fourth,
                      char slash = 0);

// Removes the trailing run of separators but never the first byte, so "/"
// and "//" give "/". Only the chosen separator counts.
std::string Path_RemoveTrailingSlash(const std::string& path, char slash = 0);

// Resolves "." and ".." components as far as the string allows, without
// looking at the file system. Leading ".." of a relative path stay (a ".."
// never cancels another ".."); doubled separators are not merged, except
// at the front of a relative path, where a removed "./" or cancelled first
// component leaves them: a relative path stays relative and an absolute one
// absolute. An empty component (a doubled separator) is not cancelled. ""
// when the path climbs above its root ("/..", "//../a") or a ".." cancels a
// relative path's only component ("a/..").
std::string Path_Compact(const std::string& path, char slash = 0);

// An absolute relative path is compacted; otherwise it is joined to an
// absolute `basePath` and compacted. "" when the base is not absolute or the
// result climbs above the root. The working directory is never used.
std::string Path_MakeAbsolute(const std::string& relativePath,
                              const std::string& basePath);

// Whether both paths compact to the same bytes (case-sensitive; no links
// resolved, nothing made absolute).
bool Path_IsSamePath(const std::string& pathA, const std::string& pathB);

// Everything before the last separator; the path unchanged without one.
std::string Path_StripFilename(const std::string& path, char slash = 0);
// Everything after the last separator; the path unchanged without one.
std::string Path_StripDirectory(const std::string& path, char slash = 0);
// The path without its last extension (from the last '.' of the last
// component on); unchanged when the last component has no '.'.
std::string Path_StripExtension(const std::string& path);

// Whether the path names an existing directory (links followed). One
// trailing separator is ignored, so "/" alone reads as "" and gives false.
bool Path_IsDirectory(const std::string& path);
// Whether anything exists at the path (links followed); false for "".
bool Path_Exists(const std::string& path);
// stat of the path as it stands (links followed, nothing fixed), retried
// when interrupted. 0 after filling `*st`; otherwise the error number of
// the failed query (EINVAL for a null path), with `*st` undefined.
int Path_Stat(const char* path, struct stat* st);

// How reading a whole file went.
enum class EFileRead {
  Read,            // the bytes of a regular file (perhaps none)
  Missing,         // the name cannot be found (ENOENT, a dangling link
                   // included, or ENOTDIR: a file where a directory should be)
  NotRegularFile,  // a directory, FIFO, device or socket stands there
  Failed,          // opening, examining or reading it failed otherwise
};

// Reads the regular file at `path` whole into `*bytes` (emptied first). It is
// opened without blocking, so that a FIFO or device put in its place cannot
// hold the caller up; such a file is not read. `*error` (may be null) gets
// the error number of the call that failed for Failed (EFBIG for a file of
// 2 GiB or more) and Missing, and 0 otherwise.
EFileRead Path_ReadRegularFile(const std::string& path, std::string* bytes, int* error);
// The same, giving the text without a UTF-8 byte-order mark and with CR LF
// turned into LF.
EFileRead Path_ReadTextFile(const std::string& path, std::string* text, int* error);

// The whole file in an array the caller releases with delete[]; no
// terminating zero. Null for a missing, unreadable or empty file, one that is
// not a regular file, and one of 2 GiB or more; `size` (may be null) is
// written only on success.
unsigned char* Path_ReadBinaryFile(const std::string& path, int32_t* size);
// The file's text as the overload above gives it; "" when the file cannot
// be read, is not a regular file or is empty.
std::string Path_ReadTextFile(const std::string& path);
// Creates or truncates the file and writes `text`, a write that a signal
// interrupts made again. False when it cannot be opened, the text is null,
// or writing or closing fails.
bool Path_WriteStringToTextFile(const std::string& path, const char* text);
