#include "base/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "base/eintr.h"
#include "base/path_utils.h"

namespace {

// Where BCreateDirectoryRecursive starts making directories: just after the
// last separator (index 0 is never a candidate) whose leading part is an
// existing directory; 0 when there is none.
size_t DirectoryCreationStart(const std::string& path) {
  for (size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == Path_GetSlash() && Path_IsDirectory(path.substr(0, i))) return i + 1;
  }
  return 0;
}

// The error PlanDirectoryCreation tells, with the name in the way.
int DirectoryCreationError(const char* path, std::string* inTheWay) {
  if (!path) return EINVAL;
  if (Path_IsDirectory(path)) return 0;
  if (!*path) return ENOENT;

  const std::string work = path;
  // mkdir refuses the whole name beyond this, however short its parts.
  if (work.size() >= PATH_MAX) return ENAMETOOLONG;
  const size_t start = DirectoryCreationStart(work);
  for (size_t begin = start; begin < work.size();) {
    const size_t end = std::min(work.find(Path_GetSlash(), begin), work.size());
    if (end - begin > NAME_MAX) return ENAMETOOLONG;
    begin = end + 1;
  }
  // The first directory to be made goes into the deepest one that exists.
  std::string parent;
  if (start > 0) {
    parent = work.substr(0, start - 1);
  } else {
    parent = work[0] == Path_GetSlash() ? "/" : ".";
  }
  const size_t end = work.find(Path_GetSlash(), start);
  const std::string first = work.substr(0, end);
  struct stat st;
  // Looked at without following a link: a dangling one is in the way as
  // much as a file is, and mkdir meets EEXIST on either.
  if (!first.empty() && RetryOnEintr([&] { return lstat(first.c_str(), &st); }) == 0) {
    const bool bLast = end == std::string::npos ||
                       work.find_first_not_of(Path_GetSlash(), end) == std::string::npos;
    *inTheWay = first;
    return bLast ? EEXIST : ENOTDIR;
  }
  if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace

bool BCreateDirectory(const char* path) {
  if (!path) return false;
  if (RetryOnEintr([&] { return mkdir(path, 0777); }) == 0) return true;
  // Only a directory of that name will do: a file or a dangling link there
  // would be taken for the directory, and everything put into it fails.
  return errno == EEXIST && Path_IsDirectory(path);
}

bool BCreateDirectoryRecursive(const char* path) {
  if (!path) return false;
  if (Path_IsDirectory(path)) return true;
  if (!*path) return false;

  const std::string work = path;
  const char sep = Path_GetSlash();
  // Intermediate failures show in the final creation.
  for (size_t i = DirectoryCreationStart(work); i < work.size(); ++i) {
    if (work[i] == sep) BCreateDirectory(work.substr(0, i).c_str());
  }
  return BCreateDirectory(work.c_str());
}

DirectoryCreationPlan_t PlanDirectoryCreation(const char* path) {
  DirectoryCreationPlan_t plan;
  plan.m_nError = DirectoryCreationError(path, &plan.m_sInTheWay);
  return plan;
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
