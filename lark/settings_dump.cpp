#include "lark/settings_dump.h"

#include <cstring>
#include <sstream>
#include <string>

#include "runtime_common/settings_manager.h"
#include "runtime_common/vrlog.h"

void DumpUserSettings() {
  CVRLog* log = GetVRLog();
  std::string notRegularFile;
  const std::string settings = CSettingsManager::ReadRawUserSettingsFileToString(
      std::string(), CSettingsManager::GetDefaultSettingsFilename(), &notRegularFile);
  // Opening a FIFO for reading would wait for a writer; the dump goes on
  // without it, and the log says why the settings are missing.
  if (!notRegularFile.empty()) {
    log->Log("User settings file %s is not a regular file; read as missing\n",
             notRegularFile.c_str());
  }
  log->LogIncremental("User Settings:\n");
  std::istringstream text(settings);
  for (std::string line; std::getline(text, line);) {
    // Each line is an argument, never the format: settings text may hold %.
    // A line too long for one piece goes in several, so that neither its
    // end nor its line feed is cut off and the next line stays its own.
    const char* rest = line.c_str();
    size_t length = strlen(rest);
    for (; length >= CVRLog::k_nMaxPieceLength;
         rest += CVRLog::k_nMaxPieceLength, length -= CVRLog::k_nMaxPieceLength) {
      log->LogIncremental("%.*s", static_cast<int>(CVRLog::k_nMaxPieceLength), rest);
    }
    log->LogIncremental("%s\n", rest);
  }
}
