#pragma once
// Where the user's settings file lies, and its raw text. Only these file
// helpers of the settings manager are part of this program.
//
// Failure convention: a missing file reads as the empty text; a registry
// without a config path only changes where the file is looked for (the
// working directory then). Nothing is logged.

#include <string>

class CSettingsManager {
 public:
  // VR_SETTINGS_FILE when set and not empty, else "tolvavr.vrsettings".
  static std::string GetDefaultSettingsFilename();
  // The override when not empty, else the registry's config path (after its
  // variable), else "".
  static std::string GetConfigPath(const std::string& configPathOverride);
  // Where the file `fileName` lies in `configPath` (the working directory
  // for "").
  static std::string GetSettingsFilePath(const std::string& configPath,
                                         const std::string& fileName);
  // The whole file `fileName` in the config directory, or "" when there is
  // no such file (or it cannot be read). Something that is not a regular
  // file (a FIFO, a device, a directory) is not opened for reading at all
  // and counts as missing; `*notRegularFile` (may be null) then gets its
  // path, and is emptied otherwise.
  static std::string ReadRawUserSettingsFileToString(const std::string& configPathOverride,
                                                     const std::string& fileName,
                                                     std::string* notRegularFile = nullptr);
};
