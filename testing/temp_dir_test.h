#pragma once
// Test support: a gtest fixture with a fresh temporary directory per test
// (removed with everything in it afterwards) and a working directory that
// is put back when a test changed it. Derived fixtures that override SetUp
// or TearDown call these first.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_environment.h"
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

// A fresh temporary directory holding a home of its own ("home", in HOME),
// with none of the variables that point the runtime's files elsewhere
// (XDG_CONFIG_HOME, VR_PATHREG_OVERRIDE, VR_OVERRIDE, VR_CONFIG_PATH,
// VR_LOG_PATH), so that the path registry's default place is inside it.
// Everything is put back after the test.
class CTempHomeTest : public CTempDirTest {
 protected:
  void SetUp() override {
    CTempDirTest::SetUp();
    m_sHome = At("home");
    ASSERT_EQ(0, mkdir(m_sHome.c_str(), 0700)) << strerror(errno);
    m_env.Set("HOME", m_sHome);
    for (const char* name : {"XDG_CONFIG_HOME", "VR_PATHREG_OVERRIDE", "VR_OVERRIDE",
                             "VR_CONFIG_PATH", "VR_LOG_PATH"}) {
      m_env.Unset(name);
    }
  }

  // The path registry's default place in the home.
  std::string RegistryPath() const { return m_sHome + "/.config/tandem/tandempaths.vrpath"; }

  CScopedEnvironment m_env;
  std::string m_sHome;
};
