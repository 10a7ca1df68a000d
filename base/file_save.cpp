#include "base/file_save.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "base/eintr.h"
#include "base/path_utils.h"

namespace {

// As many links as the kernel follows in one lookup before it gives ELOOP.
constexpr int k_nMaxLinksFollowed = 40;

// Follows the symbolic links at the end of `*path` as open() would, a
// relative target read against its link's directory, and leaves in `*path`
// the entry that open() would write. `*exists` tells whether that entry is
// there (`*st` then describes it); a missing one is what open() would
// create. False, with errno set, for a chain that does not end (ELOOP) or an
// entry that cannot be examined.
bool ResolveFinalLinks(std::string* path, struct stat* st, bool* exists) {
  for (int i = 0; i <= k_nMaxLinksFollowed; ++i) {
    if (RetryOnEintr([&] { return lstat(path->c_str(), st); }) != 0) {
      *exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      return true;
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(path->c_str(), target, sizeof(target));
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof(target)) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string link(target, static_cast<size_t>(n));
    const size_t slash = path->rfind('/');
    if (link.empty() || link[0] == '/' || slash == std::string::npos) {
      *path = link;
    } else {
      *path = path->substr(0, slash + 1) + link;
    }
  }
  errno = ELOOP;
  return false;
}

// Six letters or digits for a temporary name; O_EXCL catches a clash.
std::string RandomSuffix() {
  static std::atomic<uint64_t> s_counter{0};
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof(bits), GRND_NONBLOCK) != sizeof(bits)) {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = (static_cast<uint64_t>(now.tv_sec) << 32) ^
           static_cast<uint64_t>(now.tv_nsec) ^
           (static_cast<uint64_t>(getpid()) << 20) ^
           (++s_counter * 0x9E3779B97F4A7C15ull);
  }
  static const char k_chars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += k_chars[bits % (sizeof(k_chars) - 1)];
    bits /= sizeof(k_chars) - 1;
  }
  return suffix;
}

// Creates a new file "." + `name` + ".XXXXXX" in `dirFd`, write-only and
// close-on-exec, with `mode` narrowed by the umask (and any default ACL).
// Its descriptor, or -1 with errno set.
int CreateTemporarySibling(int dirFd, const std::string& name, mode_t mode,
                           std::string* tempName) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tempName = "." + name + "." + RandomSuffix();
    const int fd = RetryOnEintr([&] {
      return openat(dirFd, tempName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes `size` bytes of `data` from the start of the file, going on after
// a short write. `*written` tells how many went in, also on failure. False,
// with errno set, when a write fails.
bool WriteFromStart(int fd, const char* data, size_t size, size_t* written) {
  *written = 0;
  while (*written < size) {
    const ssize_t n = RetryOnEintr([&] {
      return pwrite(fd, data + *written, size - *written, static_cast<off_t>(*written));
    });
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    *written += static_cast<size_t>(n);
  }
  return true;
}

// Fills the open temporary file, gives it the owner of `like` (when not
// null) and the mode `nMode` (when not -1), and brings it to the disk. The
// descriptor is closed in every case.
bool FillTemporary(int fd, const std::string& text, const struct stat* like, int nMode) {
  size_t written = 0;
  bool ok = WriteFromStart(fd, text.data(), text.size(), &written);
  if (ok && like) {
    // Only root may give a file away; anyone else keeps it as their own.
    // Ownership goes first, as changing it may clear set-id bits.
    struct stat own;
    if (fstat(fd, &own) == 0 && (own.st_uid != like->st_uid || own.st_gid != like->st_gid)) {
      if (fchown(fd, like->st_uid, like->st_gid) != 0) {
        // The file stays the caller's own, as the caller is then its writer.
      }
    }
  }
  if (ok && nMode >= 0) {
    ok = RetryOnEintr([&] { return fchmod(fd, static_cast<mode_t>(nMode) & 07777); }) == 0;
  }
  if (ok) ok = RetryOnEintr([&] { return fsync(fd); }) == 0;
  const int savedErrno = errno;
  // A failed close may mean lost data (on network file systems); it is not
  // retried, as the descriptor is gone either way.
  const bool closed = close(fd) == 0;
  if (!ok) errno = savedErrno;
  return ok && closed;
}

// The whole content of the open file from its current offset. False, with
// errno set, when a read fails.
bool ReadAll(int fd, std::string* bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return read(fd, buffer, sizeof(buffer)); });
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

// The steps of a replacement whose failure may leave the way open to an
// in-place write.
enum class EReplaceStep { CreateTemporary, Rename };

// Whether the error of a failed step means that no replacement can be made
// here while the file itself can still be written: no new file may be made
// in the directory (EROFS too: a writable file in a read-only directory is
// mounted there on its own, even where the kernel cannot tell), or the
// name cannot be renamed over because the file is mounted there on its
// own. None when the error stands as a failure.
EFileSaveReason InPlaceReasonFor(EReplaceStep step, int error) {
  switch (step) {
    case EReplaceStep::CreateTemporary:
      return error == EACCES || error == EPERM || error == EROFS
                 ? EFileSaveReason::DirectoryNotWritable
                 : EFileSaveReason::None;
    case EReplaceStep::Rename:
      return error == EBUSY || error == EXDEV ? EFileSaveReason::MountedOnItsOwn
                                              : EFileSaveReason::None;
  }
  return EFileSaveReason::None;
}

// Whether the file is the root of a mount of its own (a file bind-mounted
// over another). False where the kernel cannot tell; the rename's error
// tells then.
bool BIsMountedOnItsOwn(const std::string& path) {
  struct statx stx;
  if (RetryOnEintr([&] { return statx(AT_FDCWD, path.c_str(), 0, 0, &stx); }) != 0) {
    return false;
  }
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// "dir/" and "name" of a path; "." and the path for a name without a
// directory.
void SplitDirectory(const std::string& path, std::string* directory, std::string* name) {
  const size_t slash = path.rfind('/');
  *directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

FileSavePlan_t Refused(int error, const std::string& target = std::string()) {
  FileSavePlan_t plan;
  plan.m_eMode = EFileSaveMode::Refused;
  plan.m_nError = error;
  plan.m_sTarget = target;
  return plan;
}

// `plan` turned into an in-place write for `reason`; Refused when the
// caller may not read the file, as the write must keep the old text to put
// it back.
FileSavePlan_t InPlace(FileSavePlan_t plan, EFileSaveReason reason) {
  if (faccessat(AT_FDCWD, plan.m_sTarget.c_str(), R_OK, AT_EACCESS) != 0) {
    return Refused(errno, plan.m_sTarget);
  }
  plan.m_eMode = EFileSaveMode::InPlace;
  plan.m_eReason = reason;
  return plan;
}

// Puts `target` (taken as it stands: a link there is replaced, not written
// through) in place as a new file holding `text`, made in its directory and
// renamed over it. The new file gets the owner of `like` (when not null)
// where the caller may give it away, and the mode `nMode`, else like's,
// else 0666 narrowed by the umask; from its creation on it has that mode or
// a narrower one. On failure errno tells why and `*inPlace` (may be null)
// whether the file may be written in place instead.
bool ReplaceAtomically(const std::string& target, const std::string& text,
                       const struct stat* like, int nMode, EFileSaveReason* inPlace) {
  if (inPlace) *inPlace = EFileSaveReason::None;
  std::string directory, name;
  SplitDirectory(target, &directory, &name);
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  if (nMode < 0 && like) nMode = static_cast<int>(like->st_mode & 07777);

  const int dirFd = RetryOnEintr(
      [&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dirFd < 0) return false;
  std::string tempName;
  const mode_t createMode = nMode >= 0 ? static_cast<mode_t>(nMode) & 0777 : 0666;
  const int fd = CreateTemporarySibling(dirFd, name, createMode, &tempName);
  bool ok = fd >= 0;
  if (!ok && inPlace) *inPlace = InPlaceReasonFor(EReplaceStep::CreateTemporary, errno);
  if (ok) ok = FillTemporary(fd, text, like, nMode);
  if (ok) {
    ok = RetryOnEintr([&] {
           return renameat(dirFd, tempName.c_str(), dirFd, name.c_str());
         }) == 0;
    if (!ok && inPlace) *inPlace = InPlaceReasonFor(EReplaceStep::Rename, errno);
  }
  if (fd >= 0 && !ok) {
    const int savedErrno = errno;
    unlinkat(dirFd, tempName.c_str(), 0);
    errno = savedErrno;
  }
  // The new name must reach the disk too. File systems that cannot sync a
  // directory say EINVAL; for them the file's own sync is all there is.
  if (ok && RetryOnEintr([&] { return fsync(dirFd); }) != 0 && errno != EINVAL) {
    ok = false;
  }
  const int savedErrno = errno;
  close(dirFd);
  errno = savedErrno;
  return ok;
}

// ReplaceAtomically for the regular file `target` (no link), keeping the
// owner and mode of the file it replaces. Only an existing file may be
// written in place instead.
bool ReplaceFile(const std::string& target, const std::string& text, int nMode,
                 EFileSaveReason* inPlace) {
  if (inPlace) *inPlace = EFileSaveReason::None;
  struct stat existing;
  const int statError = Path_Stat(target.c_str(), &existing);
  if (statError != 0 && statError != ENOENT) {
    errno = statError;
    return false;
  }
  const bool exists = statError == 0;
  return ReplaceAtomically(target, text, exists ? &existing : nullptr, nMode,
                           exists ? inPlace : nullptr);
}

// After a failed in-place write that got `written` bytes in: the old text
// over them and the old length again, synced. Nothing more can be done
// should that fail too; errno stays that of the first failure.
void PutOldTextBack(int fd, const std::string& old, size_t written) {
  const int savedErrno = errno;
  size_t rewritten = 0;
  if (WriteFromStart(fd, old.data(), std::min(written, old.size()), &rewritten) &&
      (written <= old.size() ||
       RetryOnEintr([&] { return ftruncate(fd, static_cast<off_t>(old.size())); }) == 0)) {
    RetryOnEintr([&] { return fsync(fd); });
  }
  errno = savedErrno;
}

// Writes `text` over the content of the open regular file so that it holds
// the old text or the new one (maybe followed by spaces) at any point, as
// BSaveFile describes. False, with errno set and the old text back, when
// the new text is not safe on the disk.
bool WriteOver(int fd, const std::string& text) {
  std::string old;
  if (!ReadAll(fd, &old)) return false;
  // Spaces cover what the old text had beyond the new one, so that no
  // moment shows a mix of the two.
  std::string padded = text;
  if (padded.size() < old.size()) padded.append(old.size() - padded.size(), ' ');
  // Room reserved beforehand keeps a full disk from stopping the write
  // half way. Without FALLOC_FL_KEEP_SIZE the room would read as zero
  // bytes, which are no white space, should the save end early.
  if (!padded.empty() && RetryOnEintr([&] {
                           return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0,
                                            static_cast<off_t>(padded.size()));
                         }) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return false;
  }
  size_t written = 0;
  if (!WriteFromStart(fd, padded.data(), padded.size(), &written) ||
      RetryOnEintr([&] { return fsync(fd); }) != 0) {
    PutOldTextBack(fd, old, written);
    return false;
  }
  // The new text is safe now. The spaces after it are white space to
  // every reader, so a failure to cut them off, or to sync the cut, does
  // not undo the save.
  if (padded.size() > text.size() &&
      RetryOnEintr([&] { return ftruncate(fd, static_cast<off_t>(text.size())); }) == 0) {
    RetryOnEintr([&] { return fsync(fd); });
  }
  return true;
}

// What an in-place write came to.
enum class EInPlaceResult { Written, Failed, NotThePlannedFile };

// Writes `text` into the file the plan saw, as BSaveFile describes.
// NotThePlannedFile, with nothing written, when another file (or a link,
// or nothing) stands at its name now.
EInPlaceResult RewriteInPlace(const FileSavePlan_t& plan, const std::string& text) {
  // Non-blocking, so that a pipe put in the file's place cannot hold the
  // save up; a regular file does not notice.
  const int fd = RetryOnEintr([&] {
    return open(plan.m_sTarget.c_str(),
                O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) {
    return errno == ELOOP || errno == ENOENT ? EInPlaceResult::NotThePlannedFile
                                             : EInPlaceResult::Failed;
  }
  struct stat st;
  EInPlaceResult result = EInPlaceResult::Failed;
  if (fstat(fd, &st) != 0) {
    // errno tells.
  } else if (!plan.m_bExists || st.st_dev != plan.m_ulDevice || st.st_ino != plan.m_ulInode) {
    result = EInPlaceResult::NotThePlannedFile;
  } else if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
  } else if (WriteOver(fd, text)) {
    result = EInPlaceResult::Written;
  }
  // The text was synced before: a failed close loses nothing more.
  const int savedErrno = errno;
  close(fd);
  errno = savedErrno;
  return result;
}

// BSaveFile; a file found changed since the plan gets one plan more when
// `bMayPlanAgain`.
bool SaveAsPlanned(const FileSavePlan_t& plan, const std::string& text, bool bMayPlanAgain) {
  switch (plan.m_eMode) {
    case EFileSaveMode::Refused:
      errno = plan.m_nError;
      return false;
    case EFileSaveMode::InPlace:
      break;
    case EFileSaveMode::Atomic: {
      EFileSaveReason inPlace = EFileSaveReason::None;
      if (ReplaceFile(plan.m_sTarget, text, -1, &inPlace)) return true;
      if (inPlace == EFileSaveReason::None) return false;
      break;
    }
  }
  switch (RewriteInPlace(plan, text)) {
    case EInPlaceResult::Written:
      return true;
    case EInPlaceResult::Failed:
      return false;
    case EInPlaceResult::NotThePlannedFile:
      break;
  }
  if (bMayPlanAgain) return SaveAsPlanned(PlanFileSave(plan.m_sTarget.c_str()), text, false);
  errno = EAGAIN;
  return false;
}

}  // namespace

FileCopyPlan_t PlanFileCopy(const char* source, const char* target) {
  FileCopyPlan_t plan;
  if (!source || !target) {
    plan.m_nError = EINVAL;
    return plan;
  }
  plan.m_sSource = source;
  plan.m_sTarget = target;
  if (!*target) {
    plan.m_nError = ENOENT;
    return plan;
  }
  struct stat st;
  plan.m_nError = Path_Stat(source, &st);
  if (plan.m_nError != 0) return plan;
  if (!S_ISREG(st.st_mode)) {
    plan.m_nError = EINVAL;
    return plan;
  }
  if (faccessat(AT_FDCWD, source, R_OK, AT_EACCESS) != 0) {
    plan.m_nError = errno;
    return plan;
  }
  std::string directory, name;
  SplitDirectory(plan.m_sTarget, &directory, &name);
  // rename does not put a file over a directory.
  if (name.empty() || (RetryOnEintr([&] { return lstat(target, &st); }) == 0 &&
                       S_ISDIR(st.st_mode))) {
    plan.m_nError = EISDIR;
    return plan;
  }
  // The directory is opened (to sync it), written (the new file) and
  // searched.
  if (faccessat(AT_FDCWD, directory.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
    plan.m_nError = errno;
  }
  return plan;
}

bool BCopyFileAtomically(const char* source, const char* target) {
  return BCopyFileAtomically(PlanFileCopy(source, target));
}

bool BCopyFileAtomically(const FileCopyPlan_t& plan) {
  if (!plan.BCanCopy()) {
    errno = plan.m_nError;
    return false;
  }
  // Non-blocking, so that a pipe in the source's place cannot hold the copy
  // up; it is refused below.
  const int fd = RetryOnEintr([&] {
    return open(plan.m_sSource.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return false;
  struct stat st;
  std::string bytes;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  if (ok) ok = ReadAll(fd, &bytes);
  const int savedErrno = errno;
  close(fd);
  if (!ok) {
    errno = savedErrno;
    return false;
  }
  return ReplaceAtomically(plan.m_sTarget, bytes, &st, -1, nullptr);
}

FileSavePlan_t PlanFileSave(const char* path) {
  if (!path || !*path) return Refused(ENOENT);
  std::string target = path;
  struct stat existing;
  bool exists = false;
  if (!ResolveFinalLinks(&target, &existing, &exists)) return Refused(errno, target);

  std::string directory, name;
  SplitDirectory(target, &directory, &name);
  if (name.empty() || (exists && S_ISDIR(existing.st_mode))) return Refused(EISDIR, target);
  FileSavePlan_t plan;
  plan.m_sTarget = target;
  plan.m_bExists = exists;
  if (exists) {
    // Devices, pipes and sockets are refused: a plain file in their place
    // would change what they are.
    if (!S_ISREG(existing.st_mode)) return Refused(EINVAL, target);
    plan.m_ulDevice = existing.st_dev;
    plan.m_ulInode = existing.st_ino;
    // rename needs only the directory's permission; a file its user may not
    // write must stay as it is, as with an in-place write.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return Refused(errno, target);
    }
    // A new file under one of its names would cut the others off.
    if (existing.st_nlink > 1) return InPlace(plan, EFileSaveReason::SeveralNames);
    if (BIsMountedOnItsOwn(target)) return InPlace(plan, EFileSaveReason::MountedOnItsOwn);
  }
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    const EFileSaveReason reason = InPlaceReasonFor(EReplaceStep::CreateTemporary, error);
    if (!exists || reason == EFileSaveReason::None) return Refused(error, target);
    return InPlace(plan, reason);
  }
  plan.m_eMode = EFileSaveMode::Atomic;
  return plan;
}

bool BSaveFile(const FileSavePlan_t& plan, const std::string& text) {
  return SaveAsPlanned(plan, text, true);
}

bool BSaveFile(const char* path, const std::string& text) {
  return BSaveFile(PlanFileSave(path), text);
}

bool BReplaceFileAtomically(const char* path, const std::string& text, int nMode) {
  const FileSavePlan_t plan = PlanFileSave(path);
  if (plan.m_eMode == EFileSaveMode::Refused) {
    errno = plan.m_nError;
    return false;
  }
  return ReplaceFile(plan.m_sTarget, text, nMode, nullptr);
}
