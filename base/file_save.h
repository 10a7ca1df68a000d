#pragma once
// Whole-file saves that never leave a file half written: a replacement
// through a new file renamed over the old one, an in-place write where no
// replacement can reach the file, the plan that chooses between them
// without writing anything, and an atomic copy with its plan.
//
// Paths are zero-terminated byte strings ('/' separates). Nothing keeps
// state, logs or throws; failure shows as false (or a Refused plan) with
// errno telling why, and the old file whole, as each declaration says.
//
// The in-place write is meant for text formats that take white space after
// their text (JSON): it may leave the new text followed by spaces. It is
// whole at a kill before or after any of its system calls, or at any
// error they return; it is not covered against a kill inside its single
// write, a power loss before that write has reached the disk, a sync that
// fails with EIO (the disk may then hold either text or a mix, whatever the
// page cache shows), or a copy-on-write file system, which needs new room
// even to overwrite and may fail part way however much was reserved.

#include <sys/types.h>

#include <string>

// Replaces the file at `path` with one holding `text`, so that a reader
// sees the old file or the new one, each whole, and a crash or a full disk
// leaves one of them. The text goes to a new file ".<name>.XXXXXX" beside
// the one it replaces (created exclusively, close-on-exec, with its final
// mode or a narrower one from the start), is synced, and is renamed over
// it; then the directory is synced. The new file gets the mode `nMode`
// when it is not -1; otherwise it keeps the replaced file's mode, and a
// new one gets 0666 narrowed by the umask. It keeps the replaced file's
// owner where the caller may give it away. A symbolic link stays and the
// file it leads to is replaced in that file's directory (relative targets
// read against the link's directory, chains followed, a dangling link's
// target created), as open() would write through it. Unlike rename alone,
// a file the caller may not write is refused.
// False, with errno telling why and the temporary file removed, when the
// path is null or empty, names a directory or something other than a
// regular file, cannot be written, or any step fails; the old file is then
// whole and unchanged. False too when the directory sync fails after the
// rename (the new text is then in place but may not survive a crash). A
// save killed part way leaves its temporary file behind.
bool BReplaceFileAtomically(const char* path, const std::string& text, int nMode = -1);

// What a copy will do, found without writing anything.
struct FileCopyPlan_t {
  std::string m_sSource;
  std::string m_sTarget;
  // 0 when the copy can be made; else the error number it fails with.
  int m_nError = 0;

  bool BCanCopy() const { return m_nError == 0; }
};

// Plans the copy of `source` to `target` for BCopyFileAtomically, looking
// at both without writing: an error for a null path (EINVAL), an empty
// target (ENOENT), a source that cannot be found or read, one that is not a
// regular file (EINVAL), a directory at the target's name (EISDIR), and a
// target directory the caller may not read, write and search (where the
// new file is made and renamed).
FileCopyPlan_t PlanFileCopy(const char* source, const char* target);
// Copies the bytes of the regular file `source` (links followed) to
// `target` through a new file renamed over it, as BReplaceFileAtomically
// does, with the source's permission bits and, where the caller may give
// it away, its owner. The new file never has wider permissions than the
// source, not even before they are set. `target` is taken as it stands:
// whatever is there, a symbolic link (which is replaced, not written
// through) or a file the caller may not write, is replaced, as rename needs
// only the directory's permission. False, with errno telling why and
// nothing left behind, when PlanFileCopy refuses the copy or a step of it
// fails.
bool BCopyFileAtomically(const char* source, const char* target);
// The same for a plan made earlier.
bool BCopyFileAtomically(const FileCopyPlan_t& plan);

// How a whole-file save writes a file.
enum class EFileSaveMode {
  Atomic,   // replaced as BReplaceFileAtomically does
  InPlace,  // the file itself written again, never left without a whole text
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
  // The target's device and inode when it exists: an in-place write goes
  // only into the file the plan was made for.
  dev_t m_ulDevice = 0;
  ino_t m_ulInode = 0;
};

// Plans the save of `path` for BSaveFile. Refused (with the error number) for
// everything BReplaceFileAtomically refuses beforehand: no path, a
// directory, no regular file, a file the caller may not write, a missing
// directory, or a new file in a directory the caller may not write.
// InPlace for an existing file with more than one name, one mounted on its
// own, or one in a directory the caller may not write or that lies on a
// read-only mount (the file being writable, it is then mounted on its own
// where the kernel cannot tell); Refused instead when the caller may not
// read the file, as the in-place write keeps its old text. Atomic otherwise.
FileSavePlan_t PlanFileSave(const char* path);
// Saves `text` as the whole file at `path` as PlanFileSave(path) plans it.
// An atomic replacement that finds no new file may be made beside the file
// (EACCES, EPERM, EROFS) or that cannot rename over it (EBUSY, EXDEV) writes
// the existing file in place instead.
// The in-place write opens the file without following a link and goes on
// only when it is the file the plan saw (same device and inode); otherwise
// the save is planned once more and carried out as that plan says, and
// fails with EAGAIN should the file have changed again. It reads the old
// text, reserves room for the new one where the file system can
// (FALLOC_FL_KEEP_SIZE; any failure there but EOPNOTSUPP or ENOSYS, ENOSPC
// and EDQUOT among them, fails the save before anything is written),
// writes the new text padded with spaces to at least the old length in one
// write from the start (continued after a short one), syncs, and only then
// cuts the spaces off and syncs again. A failure before the first sync has
// succeeded writes the old text back (as far as the new one had got) and
// fails the save; a failure to cut the spaces off, or of the sync after it,
// does not: the new text is then safe on the disk with white space after
// it, and the save counts as done.
// True when the text was written and synced. False, with errno telling
// why, when the plan is Refused or a step fails: the old file is then whole.
bool BSaveFile(const char* path, const std::string& text);
// The same for a plan made earlier; only the in-place write's check of
// the file looks again beforehand.
bool BSaveFile(const FileSavePlan_t& plan, const std::string& text);
