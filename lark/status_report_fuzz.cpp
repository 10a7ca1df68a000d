// The status report on arbitrary registry files: the registry (named by
// VR_PATHREG_OVERRIDE) holds the input, and the report is built without its
// two queries (pidof, xdg-mime) and formatted. It must not crash, must
// leave the registry's bytes and its directory as they were (no copy, no
// log directory, no save), must give one "name: value" line an item, and
// must agree with the repair plan on whether the registry loads.

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "base/file_utils.h"
#include "lark/status_report.h"
#include "runtime_common/path_registry.h"
#include "runtime_common/tandemtools.h"
#include "testing/fuzz_support.h"

namespace {

struct Setup_t {
  std::string registryDirectory;
  std::string registryFile;
};

const Setup_t& Setup() {
  static const Setup_t s_setup = [] {
    Setup_t setup;
    setup.registryDirectory = FuzzScratchDirectory() + "/registry";
    const std::string home = FuzzScratchDirectory() + "/home";
    FUZZ_CHECK(BCreateDirectory(setup.registryDirectory.c_str()) &&
                   BCreateDirectory(home.c_str()),
               "cannot make the scratch directories below " + FuzzScratchDirectory());
    setup.registryFile = setup.registryDirectory + "/tandempaths.vrpath";
    FuzzSetEnvironment("HOME", home.c_str());
    FuzzSetEnvironment("VR_PATHREG_OVERRIDE", setup.registryFile.c_str());
    for (const char* name : {"XDG_CONFIG_HOME", "VR_OVERRIDE", "VR_CONFIG_PATH", "VR_LOG_PATH",
                             "VR_COMBINED_LOGGING", "VR_LOG_DEBUG"}) {
      FuzzSetEnvironment(name, nullptr);
    }
    return setup;
  }();
  return s_setup;
}

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup_t& setup = Setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzWriteFile(setup.registryFile, bytes);
  const std::set<std::string> before = Entries(FuzzScratchDirectory() + "/home");

  const StatusReport_t report = BuildStatusReport(false);
  const std::string text = FormatStatusReport(report);

  FUZZ_CHECK(FuzzReadFile(setup.registryFile) == bytes, "the report changed the registry");
  FUZZ_CHECK(Entries(setup.registryDirectory) ==
                 (std::set<std::string>{".", "..", "tandempaths.vrpath"}),
             "the report left something beside the registry");
  FUZZ_CHECK(Entries(FuzzScratchDirectory() + "/home") == before,
             "the report made something in the home");

  size_t lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    FUZZ_CHECK(line.find(':') != std::string::npos, "no \"name: value\" line: " + FuzzQuote(line));
    ++lines;
  }
  FUZZ_CHECK(lines == report.m_vecItems.size() + report.m_vecFindings.size() + 1,
             "an item took more than one line:\n" + text);

  CDOZezoZavistry registry;
  std::vector<std::string> warnings;
  const PathRegistryRepairPlan_t plan = Tandem_PlanPathRegistryRepair(&registry, &warnings);
  const bool bReportsLoaded = text.find("registry.state:     loads\n") != std::string::npos;
  FUZZ_CHECK(bReportsLoaded == (plan.m_eLoad == EPathRegistryLoad::Loaded),
             "the report and the repair disagree on whether the registry loads:\n" + text);
  return 0;
}
