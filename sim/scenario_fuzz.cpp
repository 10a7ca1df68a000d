// The simulated runtime's scenario parser on arbitrary text: it never
// throws, a refused text leaves the defaults and says why in one line, and a
// file of the same bytes loads the same way.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/scenario.h"
#include "testing/fuzz_support.h"

namespace {

// Two event lists match only with equal length and every pair, in order, equal in type, device,
// pid and afterPolls.
bool SameEvents(const sim::Scenario& a, const sim::Scenario& b) {
  if (a.events.size() != b.events.size()) return false;
  for (size_t i = 0; i < a.events.size(); ++i) {
    const sim::ScenarioEvent& x = a.events[i];
    const sim::ScenarioEvent& y = b.events[i];
    if (x.type != y.type || x.device != y.device || x.pid != y.pid ||
        x.afterPolls != y.afterPolls) {
      return false;
    }
  }
  return true;
}

// Compares the scenario field by field, used both to check that a refusal leaves the defaults and
// that the file and the text give the same result.
bool Same(const sim::Scenario& a, const sim::Scenario& b) {
  return a.initError == b.initError && a.backgroundInitError == b.backgroundInitError &&
         a.systemInterfaceValid == b.systemInterfaceValid &&
         a.missingInterfaces == b.missingInterfaces && a.hmdPresent == b.hmdPresent &&
         a.enableHomeApp == b.enableHomeApp && a.processKeys == b.processKeys &&
         SameEvents(a, b) && a.launchConnects == b.launchConnects &&
         a.initTokenChanges == b.initTokenChanges && a.quitPostsEvent == b.quitPostsEvent &&
         a.quitEndsServer == b.quitEndsServer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::Scenario scenario;
  // Planted before the call, so a refusal that did not reset the output shows up in the Same check
  // below.
  scenario.initError = 7;  // must not survive
  std::string error;
  const bool parsed = sim::ParseScenario(text, &scenario, &error);
  if (!parsed) {
    // An empty reason or one with a line break would break the one-line message callers print.
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos,
               "the reason is not one line: " + FuzzQuote(error));
    FUZZ_CHECK(Same(scenario, sim::Scenario()), "a refused scenario is not the default");
  }

  // One scratch path is reused across all inputs; each run overwrites it before loading.
  static const std::string s_file = FuzzScratchDirectory() + "/scenario.json";
  FuzzWriteFile(s_file, text);
  sim::Scenario loaded;
  std::string loadError;
  // On failure the file must give the very message the text gave; on success loadError must stay
  // empty and both scenarios must be equal.
  FUZZ_CHECK(sim::LoadScenario(s_file, &loaded, &loadError) == parsed &&
                 loadError == (parsed ? std::string() : error) && Same(loaded, scenario),
             "the file loads otherwise than the text parses: " + FuzzQuote(loadError));
  return 0;
}
