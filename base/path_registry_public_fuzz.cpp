// The path registry loader on arbitrary file contents: the real
// BLoadFromFile reads a file named by VR_PATHREG_OVERRIDE (set once; the
// file is rewritten for every input). A failed load leaves the lists as
// they were and says why; what loads survives a save and a reload byte for
// byte, UTF-8 or not, and the saved text is the one the JSON library's own
// writer makes wherever every entry is UTF-8; GetPaths answers from the
// same file.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fuzz_support.h"
#include "testing/test_registry.h"

namespace {

const std::string& RegistryFile() {
  static const std::string s_file = [] {
    const std::string file = FuzzScratchDirectory() + "/tandempaths.vrpath";
    FuzzSetEnvironment("VR_PATHREG_OVERRIDE", file.c_str());
    for (const char* name : {"VR_OVERRIDE", "VR_CONFIG_PATH", "VR_LOG_PATH"}) {
      FuzzSetEnvironment(name, nullptr);
    }
    return file;
  }();
  return s_file;
}

bool AllWellFormed(const CTestRegistry& registry) {
  for (const auto& member : registry.Members()) {
    for (const std::string& entry : *member.second) {
      if (!IsWellFormedUtf8(entry)) return false;
    }
  }
  return true;
}

std::string Describe(const CTestRegistry& registry) {
  std::ostringstream text;
  text << " ";
  PrintTo(registry, &text);
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = RegistryFile();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzWriteFile(file, bytes);

  // Entries a load must replace or keep, never merge with.
  const CTestRegistry before({"/old/runtime", "/old/runtime/2"}, {"/old/config"}, {},
                             {"/old/driver"});
  CTestRegistry registry = before;
  std::string error;
  const bool loaded = registry.BLoadFromFile(&error);
  if (!loaded) {
    FUZZ_CHECK(!error.empty(), "a failed load gave no reason");
    FUZZ_CHECK(registry == before, "a failed load (" + error + ") changed the lists:" +
                                       Describe(registry));
  }

  std::string runtime, config, log;
  const bool found = CDOZezoZavistry_Public::GetPaths(&runtime, &config, &log, nullptr,
                                                      nullptr, nullptr);
  FUZZ_CHECK(found == loaded, "GetPaths and BLoadFromFile disagree on " + FuzzQuote(bytes));
  if (!loaded) return 0;

  // GetPaths starts from empty lists: an entry kept from `before` is not
  // in the file.
  CTestRegistry fresh;
  FUZZ_CHECK(fresh.BLoadFromFile(nullptr), "the second load failed");
  FUZZ_CHECK(runtime == fresh.GetRuntimePath() && config == fresh.GetConfigPath() &&
                 log == fresh.GetLogPath(),
             "GetPaths answered " + FuzzQuote(runtime) + " " + FuzzQuote(config) + " " +
                 FuzzQuote(log) + " for" + Describe(fresh));

  // What loaded is saved and read back with every byte of every entry.
  FUZZ_CHECK(registry.BSaveToFile(), "saving what loaded failed:" + Describe(registry));
  const std::string saved = FuzzReadFile(file);
  CTestRegistry reloaded;
  FUZZ_CHECK(reloaded.BLoadFromFile(&error), "the saved registry does not load: " + error +
                                                 "\n  saved text: " + FuzzQuote(saved));
  FUZZ_CHECK(reloaded == registry, "saved:" + Describe(registry) + "\n  reloaded:" +
                                       Describe(reloaded));
  // Text the library's writer can carry is written as it writes it.
  if (AllWellFormed(registry)) {
    const std::string library = LibraryRegistryText(registry);
    FUZZ_CHECK(saved == library, "saved " + FuzzQuote(saved) + "\n  where the library writes " +
                                     FuzzQuote(library));
  }
  return 0;
}
