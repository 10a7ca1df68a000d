#include "lark/settings_dump.h"

#include <sstream>
#include <string>

#include "runtime_common/settings_manager.h"
#include "runtime_common/vrlog.h"

void DumpUserSettings() {
  CVRLog* log = GetVRLog();
  log->LogIncremental("User Settings:\n");
  std::istringstream text(CSettingsManager::ReadRawUserSettingsFileToString(
      std::string(), CSettingsManager::GetDefaultSettingsFilename()));
  // Each line is an argument, never the format: settings text may hold %.
  for (std::string line; std::getline(text, line);) log->LogIncremental("%s\n", line.c_str());
}
