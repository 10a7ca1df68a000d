#include "testing/file_tree.h"

#include <ftw.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// nftw takes no context: the listing under way. Tests list one tree at a
// time.
std::set<std::string>* g_pEntries = nullptr;
size_t g_nBaseLength = 0;

int CollectEntry(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) g_pEntries->insert(path + g_nBaseLength + 1);
  return 0;
}

}  // namespace

std::set<std::string> ListTree(const std::string& dir) {
  std::set<std::string> entries;
  g_pEntries = &entries;
  g_nBaseLength = dir.size();
  EXPECT_EQ(nftw(dir.c_str(), CollectEntry, 16, FTW_PHYS), 0) << dir;
  g_pEntries = nullptr;
  return entries;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << path << " cannot be examined";
    return 0;
  }
  return st.st_mode & 07777;
}
