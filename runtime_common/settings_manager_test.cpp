#include "runtime_common/settings_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/captured_output.h"
#include "testing/scoped_environment.h"
#include "testing/scoped_temp_dir.h"

namespace {

class SettingsManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_sRegistry = m_dir.At("tandempaths.vrpath");
    m_env.Set("VR_PATHREG_OVERRIDE", m_sRegistry);
    for (const char* name : {"VR_SETTINGS_FILE", "VR_CONFIG_PATH", "VR_OVERRIDE", "VR_LOG_PATH"}) {
      m_env.Unset(name);
    }
  }

  void WriteRegistryConfig(const std::string& config) {
    ASSERT_TRUE(ScopedTempDir::WriteFile(m_sRegistry, "{\"config\": [\"" + config + "\"]}"));
  }

  ScopedTempDir m_dir;
  CScopedEnvironment m_env;
  std::string m_sRegistry;
};

TEST_F(SettingsManagerTest, FileNameFromTheVariableElseTheDefault) {
  EXPECT_EQ("tolvavr.vrsettings", CSettingsManager::GetDefaultSettingsFilename());
  m_env.Set("VR_SETTINGS_FILE", "");
  EXPECT_EQ("tolvavr.vrsettings", CSettingsManager::GetDefaultSettingsFilename());
  m_env.Set("VR_SETTINGS_FILE", "mine.json");
  EXPECT_EQ("mine.json", CSettingsManager::GetDefaultSettingsFilename());
}

TEST_F(SettingsManagerTest, ConfigPathOverrideThenVariableThenRegistry) {
  CCapturedOutput err(STDERR_FILENO);
  EXPECT_EQ("", CSettingsManager::GetConfigPath(""));  // no registry
  EXPECT_NE("", err.Text());
  WriteRegistryConfig("/from/registry");
  EXPECT_EQ("/from/registry", CSettingsManager::GetConfigPath(""));
  m_env.Set("VR_CONFIG_PATH", "/from/variable");
  EXPECT_EQ("/from/variable", CSettingsManager::GetConfigPath(""));
  EXPECT_EQ("/override", CSettingsManager::GetConfigPath("/override"));
}

TEST_F(SettingsManagerTest, ReadsTheWholeFileOrNothing) {
  const std::string config = m_dir.At("config");
  ASSERT_EQ(0, mkdir(config.c_str(), 0700));
  WriteRegistryConfig(config);
  EXPECT_EQ("", CSettingsManager::ReadRawUserSettingsFileToString("", "tolvavr.vrsettings"));
  ASSERT_TRUE(ScopedTempDir::WriteFile(config + "/tolvavr.vrsettings", "a\r\nb"));
  EXPECT_EQ("a\nb", CSettingsManager::ReadRawUserSettingsFileToString("", "tolvavr.vrsettings"));
  // An override directory, and separators of either kind.
  EXPECT_EQ("a\nb", CSettingsManager::ReadRawUserSettingsFileToString(m_dir.path() + "\\config",
                                                                      "tolvavr.vrsettings"));
}

// Without any config directory the name is taken in the working directory.
TEST_F(SettingsManagerTest, NoConfigDirectoryMeansTheWorkingDirectory) {
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
  ASSERT_EQ(0, chdir(m_dir.path().c_str()));
  ASSERT_TRUE(ScopedTempDir::WriteFile(m_dir.At("here.vrsettings"), "here"));
  CCapturedOutput err(STDERR_FILENO);
  const std::string text = CSettingsManager::ReadRawUserSettingsFileToString("", "here.vrsettings");
  ASSERT_EQ(0, chdir(saved));
  EXPECT_EQ("here", text);
}

}  // namespace
