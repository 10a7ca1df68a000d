#pragma once
// Test support: the descriptors of this process that are open on a given
// file, and whether each closes on exec. Descriptors that cannot be read
// (closed meanwhile) are skipped; an unreadable /proc gives an empty list.

#include <string>
#include <vector>

struct OpenDescriptor_t {
  int fd;
  bool bCloseOnExec;
};

// The descriptors whose /proc/self/fd link names `path` exactly.
std::vector<OpenDescriptor_t> DescriptorsOpenOn(const std::string& path);
