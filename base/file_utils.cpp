#include "base/file_utils.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "base/path_utils.h"

namespace {

// Runs a system call that returns -1 on failure until it is not interrupted.
template <typename Fn>
auto RetryOnEintr(Fn fn) {
  decltype(fn()) rc;
  do {
    rc = fn();
  } while (rc == -1 && errno == EINTR);
  return rc;
}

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
// close-on-exec, with mode 0666 narrowed by the umask (and any default ACL)
// as fopen's files are. Its descriptor, or -1 with errno set.
int CreateTemporarySibling(int dirFd, const std::string& name, std::string* tempName) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tempName = "." + name + "." + RandomSuffix();
    const int fd = RetryOnEintr([&] {
      return openat(dirFd, tempName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = RetryOnEintr([&] { return write(fd, data, left); });
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Fills the open temporary file, gives it the owner and mode of the file it
// is to replace (`existing`, when there is one), and brings it to the disk.
// The descriptor is closed in every case.
bool FillTemporary(int fd, const std::string& text, const struct stat* existing) {
  bool ok = WriteAll(fd, text);
  if (ok && existing) {
    // Only root may give a file away; anyone else keeps it as their own.
    // Ownership goes first, as changing it may clear set-id bits.
    struct stat own;
    if (fstat(fd, &own) == 0 &&
        (own.st_uid != existing->st_uid || own.st_gid != existing->st_gid)) {
      if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
        // The file stays the caller's own, as the caller is then its writer.
      }
    }
    ok = RetryOnEintr([&] { return fchmod(fd, existing->st_mode & 07777); }) == 0;
  }
  if (ok) ok = RetryOnEintr([&] { return fsync(fd); }) == 0;
  const int savedErrno = errno;
  // A failed close may mean lost data (on network file systems); it is not
  // retried, as the descriptor is gone either way.
  const bool closed = close(fd) == 0;
  if (!ok) errno = savedErrno;
  return ok && closed;
}

}  // namespace

bool BCreateDirectory(const char* path) {
  if (!path) return false;
  if (RetryOnEintr([&] { return mkdir(path, 0777); }) == 0) return true;
  return errno == EEXIST;
}

bool BCreateDirectoryRecursive(const char* path) {
  if (!path) return false;
  if (Path_IsDirectory(path)) return true;
  if (!*path) return false;

  std::string work = path;
  const char sep = Path_GetSlash();

  // Skip the leading part that exists already; index 0 is never a candidate.
  size_t start = 0;
  for (size_t i = work.size() - 1; i >= 1; --i) {
    if (work[i] == sep && Path_IsDirectory(work.substr(0, i))) {
      start = i + 1;
      break;
    }
  }

  // Intermediate failures show in the final creation.
  for (size_t i = start; i < work.size(); ++i) {
    if (work[i] == sep) BCreateDirectory(work.substr(0, i).c_str());
  }
  return BCreateDirectory(work.c_str());
}

int64_t GetFileLength(const char* path) {
  struct stat st;
  if (Path_Stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool MakeFileWriteable(const char* path) {
  struct stat st;
  if (Path_Stat(path, &st) != 0) return false;
  if (st.st_mode & S_IRUSR) return true;
  const mode_t mode = (st.st_mode & 07777) | S_IRUSR;
  return RetryOnEintr([&] { return chmod(path, mode); }) == 0;
}

bool BDeleteFileIfExists(const char* path) {
  if (!path) return false;
  if (RetryOnEintr([&] { return unlink(path); }) == 0) return true;
  // Only a path with nothing behind it counts as deleted; one that cannot be
  // reached may still hold the file. The entry itself is asked about, so a
  // dangling link that stayed is not taken for nothing.
  struct stat st;
  if (RetryOnEintr([&] { return lstat(path, &st); }) != 0) {
    return errno == ENOENT || errno == ENOTDIR;
  }
  MakeFileWriteable(path);
  return RetryOnEintr([&] { return unlink(path); }) == 0;
}

bool BRenameFile(const char* oldPath, const char* newPath) {
  if (!oldPath || !newPath) return false;
  return RetryOnEintr([&] { return rename(oldPath, newPath); }) == 0;
}

int32_t GetFileWriteTime(const char* path, int64_t* writeTime) {
  struct stat st;
  const int err = Path_Stat(path, &st);
  if (err != 0) return err;
  if (writeTime) *writeTime = static_cast<int64_t>(st.st_mtime);
  return 0;
}

bool BReplaceFileAtomically(const char* path, const std::string& text) {
  if (!path || !*path) {
    errno = ENOENT;
    return false;
  }
  std::string target = path;
  struct stat existing;
  bool exists = false;
  if (!ResolveFinalLinks(&target, &existing, &exists)) return false;

  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || (exists && S_ISDIR(existing.st_mode))) {
    errno = EISDIR;
    return false;
  }
  if (exists) {
    // Devices, pipes and sockets are refused: a plain file in their place
    // would change what they are.
    if (!S_ISREG(existing.st_mode)) {
      errno = EINVAL;
      return false;
    }
    // rename needs only the directory's permission; a file its user may not
    // write must stay as it is, as with an in-place write.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  }

  const int dirFd = RetryOnEintr(
      [&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dirFd < 0) return false;
  std::string tempName;
  const int fd = CreateTemporarySibling(dirFd, name, &tempName);
  bool ok = fd >= 0;
  if (ok) ok = FillTemporary(fd, text, exists ? &existing : nullptr);
  if (ok) {
    ok = RetryOnEintr([&] {
           return renameat(dirFd, tempName.c_str(), dirFd, name.c_str());
         }) == 0;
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
