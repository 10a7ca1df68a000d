#pragma once
// Test support: a gtest fixture with a fresh temporary directory per test
// (removed with everything in it afterwards) and a working directory that
// is put back when a test changed it. Derived fixtures that override SetUp
// or TearDown call these first.

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_temp_dir.h"

class CTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_temp.path().empty()) << strerror(errno); }
  void TearDown() override {
    if (!m_oldCwd.empty()) {
      EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
    }
  }

  // `name` below the temporary directory.
  std::string At(const std::string& name) const { return m_temp.At(name); }

  void WriteFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(ScopedTempDir::WriteFile(path, bytes)) << path << ": " << strerror(errno);
  }

  void ChangeDirectory(const std::string& dir) {
    if (m_oldCwd.empty()) {
      char buffer[PATH_MAX];
      ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
      m_oldCwd = buffer;
    }
    ASSERT_EQ(chdir(dir.c_str()), 0) << dir;
  }

  ScopedTempDir m_temp;

 private:
  std::string m_oldCwd;
};
