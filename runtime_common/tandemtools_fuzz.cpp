// The path registry repair on arbitrary file contents: the registry file
// (named by VR_PATHREG_OVERRIDE) is rewritten for every input and repaired
// by Tandem_EnsurePathRegistryIntact, with HOME a scratch home whose
// platform client directory holds the default log and config directories.
// The repair keeps a file whose three current entries are directories
// byte for byte; otherwise it replaces exactly the bad entries with their
// defaults and saves a file that loads; and a second repair changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/file_utils.h"
#include "base/path_utils.h"
#include "runtime_common/path_registry.h"
#include "runtime_common/tandemtools.h"
#include "testing/fuzz_support.h"
#include "testing/test_registry.h"

namespace {

struct Setup_t {
  std::string registryFile;
  std::string defaultRuntime, defaultLog, defaultConfig;
};

const Setup_t& Setup() {
  static const Setup_t s_setup = [] {
    const std::string home = FuzzScratchDirectory() + "/home";
    const std::string tolva = home + "/.tolva/tolva";
    FUZZ_CHECK(BCreateDirectoryRecursive((tolva + "/logs").c_str()) &&
                   BCreateDirectoryRecursive((tolva + "/config").c_str()) &&
                   BCreateDirectory((FuzzScratchDirectory() + "/registry").c_str()),
               "cannot make the scratch home " + home);
    Setup_t setup;
    setup.registryFile = FuzzScratchDirectory() + "/registry/tandempaths.vrpath";
    FuzzSetEnvironment("HOME", home.c_str());
    FuzzSetEnvironment("VR_PATHREG_OVERRIDE", setup.registryFile.c_str());
    for (const char* name : {"XDG_CONFIG_HOME", "VR_OVERRIDE", "VR_CONFIG_PATH", "VR_LOG_PATH"}) {
      FuzzSetEnvironment(name, nullptr);
    }
    setup.defaultRuntime = Path_RemoveTrailingSlash(GetModuleRelativeRuntimeDir(), 0);
    setup.defaultLog = CDOZezoZavistry::GetVRLogPathFromTolvaOrOS();
    setup.defaultConfig = CDOZezoZavistry::GetVRConfigPathFromTolvaOrOS();
    for (const std::string* path : {&setup.defaultRuntime, &setup.defaultLog, &setup.defaultConfig}) {
      FUZZ_CHECK(Path_IsDirectory(*path), "the default " + FuzzQuote(*path) + " is no directory");
    }
    return setup;
  }();
  return s_setup;
}

bool BIsValidEntry(const std::string& path) { return !path.empty() && Path_IsDirectory(path); }

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + FuzzQuote(line);
  return text;
}

// The current entry after the repair: kept when it was a directory, else the
// default; byte for byte, UTF-8 or not.
void CheckEntry(const char* kind, const std::string& before, const std::string& after,
                const std::string& fallback) {
  const std::string expected = BIsValidEntry(before) ? before : fallback;
  FUZZ_CHECK(after == expected, std::string(kind) + " entry " + FuzzQuote(before) +
                                    " became " + FuzzQuote(after) + ", not " +
                                    FuzzQuote(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup_t& setup = Setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzWriteFile(setup.registryFile, bytes);

  CTestRegistry before;
  before.BLoadFromFile(nullptr);
  const bool allValid = BIsValidEntry(before.GetRuntimePath()) &&
                        BIsValidEntry(before.GetConfigPath()) && BIsValidEntry(before.GetLogPath());

  std::vector<std::string> messages;
  FUZZ_CHECK(Tandem_EnsurePathRegistryIntact(&messages) == vr::VRInitError_None,
             "the repair failed:" + Lines(messages));
  const std::string repaired = FuzzReadFile(setup.registryFile);
  if (allValid) {
    FUZZ_CHECK(messages.empty() && repaired == bytes,
               "a registry of three directories was changed:" + Lines(messages));
    return 0;
  }
  FUZZ_CHECK(!messages.empty() && messages[0].rfind("[System] Path Registry ", 0) == 0,
             "a repair without its header line:" + Lines(messages));

  CTestRegistry after;
  std::string error;
  FUZZ_CHECK(after.BLoadFromFile(&error), "the repaired registry does not load: " + error);
  CheckEntry("runtime", before.GetRuntimePath(), after.GetRuntimePath(), setup.defaultRuntime);
  CheckEntry("config", before.GetConfigPath(), after.GetConfigPath(), setup.defaultConfig);
  CheckEntry("log", before.GetLogPath(), after.GetLogPath(), setup.defaultLog);

  messages.clear();
  FUZZ_CHECK(Tandem_EnsurePathRegistryIntact(&messages) == vr::VRInitError_None &&
                 messages.empty() && FuzzReadFile(setup.registryFile) == repaired,
             "a second repair changed the registry:" + Lines(messages));
  return 0;
}
