/*
 * Lists this process's descriptors by reading /proc/self/fd, resolving each link and keeping those
 * whose target equals path, together with their FD_CLOEXEC flag.
 */
#include "testing/open_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

std::vector<OpenDescriptor_t> DescriptorsOpenOn(const std::string& path) {
  std::vector<OpenDescriptor_t> result;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return result;
  const int listing = dirfd(dir);
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    // The directory stream's own descriptor shows up in the listing; it is skipped so it is never
    // reported.
    if (fd == listing) continue;
    char target[4096];
    ssize_t n = readlinkat(listing, entry->d_name, target, sizeof(target) - 1);
    if (n < 0) continue;
    target[n] = '\0';
    if (path != target) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;
    result.push_back({fd, (flags & FD_CLOEXEC) != 0});
  }
  closedir(dir);
  return result;
}
