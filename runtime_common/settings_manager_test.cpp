/*
 * Tests where the settings file name and config directory come from and how the raw file is read,
 * each test in a temporary home whose registry file it writes itself.
 */
#include "runtime_common/settings_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/file_utils.h"
#include "base/path_utils.h"
#include "testing/captured_output.h"
#include "testing/temp_dir_test.h"

namespace {

class SettingsManagerTest : public CTempHomeTest {
 protected:
  void SetUp() override {
    CTempHomeTest::SetUp();
    m_sRegistry = RegistryPath();
    // Unset so each test starts from the default file name.
    m_env.Unset("VR_SETTINGS_FILE");
  }

  void WriteRegistryConfig(const std::string& config) {
    ASSERT_TRUE(BCreateDirectoryRecursive(Path_StripFilename(m_sRegistry).c_str()));
    // The registry is JSON with one config entry; `config` is pasted in as is, so it must hold no
    // quote or backslash.
    WriteFile(m_sRegistry, "{\"config\": [\"" + config + "\"]}");
  }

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
  // Without a registry the path is empty and the lookup complains on stderr.
  EXPECT_EQ("", CSettingsManager::GetConfigPath(""));  // no registry
  EXPECT_NE("", err.Text());
  WriteRegistryConfig("/from/registry");
  EXPECT_EQ("/from/registry", CSettingsManager::GetConfigPath(""));
  // The variable outranks the registry, and the override outranks both.
  m_env.Set("VR_CONFIG_PATH", "/from/variable");
  EXPECT_EQ("/from/variable", CSettingsManager::GetConfigPath(""));
  EXPECT_EQ("/override", CSettingsManager::GetConfigPath("/override"));
}

TEST_F(SettingsManagerTest, ReadsTheWholeFileOrNothing) {
  const std::string config = At("config");
  ASSERT_EQ(0, mkdir(config.c_str(), 0700));
  WriteRegistryConfig(config);
  EXPECT_EQ("", CSettingsManager::ReadRawUserSettingsFileToString("", "tolvavr.vrsettings"));
  ASSERT_TRUE(ScopedTempDir::WriteFile(config + "/tolvavr.vrsettings", "a\r\nb"));
  // The read turns CRLF into LF.
  EXPECT_EQ("a\nb", CSettingsManager::ReadRawUserSettingsFileToString("", "tolvavr.vrsettings"));
  // An override directory, and separators of either kind.
  EXPECT_EQ("a\nb", CSettingsManager::ReadRawUserSettingsFileToString(m_temp.path() + "\\config",
                                                                      "tolvavr.vrsettings"));
}

// Without any config directory the name is taken in the working directory.
TEST_F(SettingsManagerTest, NoConfigDirectoryMeansTheWorkingDirectory) {
  // With no registry the file name resolves against the working directory, here the temporary
  // directory.
  ChangeDirectory(m_temp.path());
  WriteFile(At("here.vrsettings"), "here");
  // Absorbs the registry lookup's complaint.
  CCapturedOutput err(STDERR_FILENO);
  EXPECT_EQ("here", CSettingsManager::ReadRawUserSettingsFileToString("", "here.vrsettings"));
}

}  // namespace
