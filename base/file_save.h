#pragma once
// Whole-file saves: a replacement through a new file renamed over the old
// one, an in-place write where no replacement can reach the file, the plan
// that chooses between them without writing anything, and an atomic copy.
//
// Paths are zero-terminated byte strings ('/' separates). Nothing keeps
// state, logs or throws; failure shows as false (or a Refused plan) with
// errno telling why, as each declaration says.

#include <string>

// Replaces the file at `path` with one holding `text`, so that a reader
// sees the old file or the new one, each whole, and a crash or a full disk
// leaves one of them. The text goes to a new file ".<name>.XXXXXX" beside
// the one it replaces (created exclusively, close-on-exec), is synced, and
// is renamed over it; then the directory is synced. The new file gets the
// mode `nMode` when it is not -1; otherwise it keeps the replaced file's
// mode, and a new one gets 0666 narrowed by the umask. It keeps the replaced
// file's owner where the caller may give it away. A symbolic link stays and
// the file it leads to is replaced in that file's directory (relative
// targets read against the link's directory, chains followed, a dangling
// link's target created), as open() would write through it. Unlike rename
// alone, a file the caller may not write is refused.
// False, with errno telling why and the temporary file removed, when the
// path is null or empty, names a directory or something other than a
// regular file, cannot be written, or any step fails; the old file is then
// whole and unchanged. False too when the directory sync fails after the
// rename (the new text is then in place but may not survive a crash). A
// save killed part way leaves its temporary file behind.
bool BReplaceFileAtomically(const char* path, const std::string& text, int nMode = -1);

// Copies the bytes and the permission bits of the file `source` (links
// followed) to `target`, replacing it atomically as BReplaceFileAtomically
// does. False, with errno telling why, when the source cannot be read or
// the target cannot be replaced.
bool BCopyFileAtomically(const char* source, const char* target);

// How a whole-file save writes a file.
enum class EFileSaveMode {
  Atomic,   // replaced as BReplaceFileAtomically does
  InPlace,  // the file itself truncated and written again, as editors do
  Refused,  // not written at all
};

// Why a save writes an existing file in place rather than replacing it.
enum class EFileSaveReason {
  None,
  SeveralNames,          // more than one hard link: a new file would cut the others off
  MountedOnItsOwn,       // mounted there on its own (a bind mount): no rename reaches it
  DirectoryNotWritable,  // no new file may be made beside it
};

// What a save of a path will do, found without writing anything.
struct FileSavePlan_t {
  EFileSaveMode m_eMode = EFileSaveMode::Refused;
  EFileSaveReason m_eReason = EFileSaveReason::None;  // for InPlace
  int m_nError = 0;        // for Refused: the error number the save fails with
  std::string m_sTarget;   // the file written, links followed as open() would
  bool m_bExists = false;  // whether the target exists now
};

// Plans the save of `path` for BSaveFile. Refused (with the error number) for
// everything BReplaceFileAtomically refuses beforehand: no path, a
// directory, no regular file, a file the caller may not write, a missing
// directory, or a new file in a directory the caller may not write.
// InPlace for an existing file with more than one name, one mounted on its
// own, or one in a directory the caller may not write or that lies on a
// read-only mount (the file being writable, it is then mounted on its own
// where the kernel cannot tell). Atomic otherwise.
FileSavePlan_t PlanFileSave(const char* path);
// Saves `text` as the whole file at `path` as PlanFileSave(path) plans it.
// An atomic replacement that finds no new file may be made beside the file
// (EACCES, EPERM, EROFS) or that cannot rename over it (EBUSY, EXDEV) writes the
// existing file in place instead. True when the text was written and
// synced. False, with errno telling why, when the plan is Refused or a step
// fails: the old file is then whole, except after a failure part way
// through an in-place write, which may leave it short or empty.
bool BSaveFile(const char* path, const std::string& text);
// The same for a plan made earlier; nothing is looked at again beforehand.
bool BSaveFile(const FileSavePlan_t& plan, const std::string& text);
