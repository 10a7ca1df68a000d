#include "testing/scoped_temp_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Removes `name` in the directory `parentFd` with everything below it,
// following no link: links and files are unlinked as they are, whatever
// their mode, since that needs only the directory's bits. A directory that
// a test took bits away from (and that this user owns) gets read, search
// and write back for its owner first, as emptying it needs all three; no
// other entry's mode is touched. Best effort: what cannot be removed stays.
void RemoveTree(int parentFd, const char* name) {
  struct stat st;
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(parentFd, name, 0);
    return;
  }
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    // Refused for a link: one that replaced the directory since is left.
    fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
  int fd;
  do {
    fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
    } else {
      while (const dirent* entry = readdir(dir)) {
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) {
          continue;
        }
        // Removing entries while reading is safe: none is reported twice.
        RemoveTree(dirfd(dir), child);
      }
      closedir(dir);
    }
  }
  unlinkat(parentFd, name, AT_REMOVEDIR);
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lark_test.XXXXXX";
  if (mkdtemp(&templ[0])) m_path = templ;
}

ScopedTempDir::~ScopedTempDir() {
  if (!m_path.empty()) RemoveTree(AT_FDCWD, m_path.c_str());
}

bool ScopedTempDir::WriteFile(const std::string& file, const std::string& bytes) {
  FILE* f = fopen(file.c_str(), "wbe");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}
