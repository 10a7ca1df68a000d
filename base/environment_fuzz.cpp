// Environment variables with arbitrary names and values: a variable set
// reads back as it was set, and the boolean switch reader follows its
// vocabulary whatever the value holds. Names all start with a prefix of
// their own, so that no variable the process relies on is touched.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/environment.h"
#include "base/strtools_public.h"
#include "testing/fuzz_support.h"

namespace {

// What the switch must read, or 0 for the default: the words, and a number
// at the start, true when any of its leading digits is not zero.
int ExpectedSwitch(const std::string& value) {
  const std::string lower = StringToLower(value);
  if (lower == "y" || lower == "yes" || lower == "true") return 1;
  if (lower == "n" || lower == "no" || lower == "false") return -1;
  if (value.empty() || value[0] < '0' || value[0] > '9') return 0;
  for (size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    if (value[i] != '0') return 1;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  // C strings: the environment cannot hold a zero byte.
  const std::string name = "LARK_FUZZ_" + std::string(provider.ConsumeRandomLengthString().c_str());
  const std::string value = provider.ConsumeRemainingBytesAsString().c_str();

  const bool set = SetEnvironmentVariable(name.c_str(), value.c_str());
  FUZZ_CHECK(set == (name.find('=') == std::string::npos),
             "SetEnvironmentVariable of " + FuzzQuote(name) + " gave " + (set ? "true" : "false"));
  if (!set) return 0;
  FUZZ_CHECK(GetEnvironmentVariable(name.c_str()) == value,
             FuzzQuote(name) + " reads back as " + FuzzQuote(GetEnvironmentVariable(name.c_str())));

  const int expected = ExpectedSwitch(value);
  for (bool defaultValue : {false, true}) {
    const bool read = GetEnvironmentVariableAsBool(name.c_str(), defaultValue);
    const bool want = expected == 0 ? defaultValue : expected > 0;
    FUZZ_CHECK(read == want, "GetEnvironmentVariableAsBool of " + FuzzQuote(value) +
                                 " with default " + (defaultValue ? "true" : "false"));
  }

  FUZZ_CHECK(SetEnvironmentVariable(name.c_str(), nullptr), "unsetting " + FuzzQuote(name));
  FUZZ_CHECK(GetEnvironmentVariable(name.c_str()).empty(), FuzzQuote(name) + " stays set");
  return 0;
}
