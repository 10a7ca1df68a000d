/*
 * Locates the user's settings file from an override, the registry's config path or the working
 * directory, and reads it as raw text.
 */
#include "runtime_common/settings_manager.h"

#include "base/environment.h"
#include "base/path_registry_public.h"
#include "base/path_utils.h"

namespace {

constexpr char k_pchSettingsFileVariable[] = "VR_SETTINGS_FILE";
constexpr char k_pchDefaultSettingsFile[] = "tolvavr.vrsettings";

}  // namespace

std::string CSettingsManager::GetDefaultSettingsFilename() {
  const std::string name = GetEnvironmentVariable(k_pchSettingsFileVariable);
  // An empty variable counts as unset.
  return name.empty() ? k_pchDefaultSettingsFile : name;
}

std::string CSettingsManager::GetConfigPath(const std::string& configPathOverride) {
  if (!configPathOverride.empty()) return configPathOverride;
  std::string configPath;
  // Only the config path is requested; a failed lookup answers "", which puts the file in the
  // working directory.
  if (CDOZezoZavistry_Public::GetPaths(nullptr, &configPath, nullptr, nullptr, nullptr,
                                       nullptr)) {
    return configPath;
  }
  return std::string();
}

std::string CSettingsManager::GetSettingsFilePath(const std::string& configPath,
                                                  const std::string& fileName) {
  return Path_FixSlashes(Path_Join(configPath, fileName));
}

std::string CSettingsManager::ReadRawUserSettingsFileToString(
    const std::string& configPathOverride, const std::string& fileName,
    std::string* notRegularFile) {
  const std::string path = GetSettingsFilePath(GetConfigPath(configPathOverride), fileName);
  // Cleared up front so a value from an earlier call never survives a successful read.
  if (notRegularFile) notRegularFile->clear();
  std::string text;
  // The path is reported only for a non-regular file; other failures leave the text empty and
  // report nothing.
  if (Path_ReadTextFile(path, &text, nullptr) == EFileRead::NotRegularFile && notRegularFile) {
    *notRegularFile = path;
  }
  return text;
}
