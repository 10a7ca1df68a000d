// The string helpers on arbitrary bytes: tokenising cuts at every delimiter
// and nowhere else, number parsing reads plain decimal and hexadecimal
// numbers exactly and saturates on overflow, and the case helpers touch
// nothing but ASCII letters.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/strtools_public.h"
#include "testing/fuzz_support.h"

namespace {

void CheckTokenize(const std::string& text, char delimiter) {
  const std::vector<std::string> pieces = TokenizeString(text, delimiter);
  const std::string what = "TokenizeString of " + FuzzQuote(text) + " at " +
                           FuzzQuote(std::string(1, delimiter));
  if (text.empty()) {
    FUZZ_CHECK(pieces.empty(), what);
    return;
  }
  size_t delimiters = 0;
  for (char c : text) delimiters += c == delimiter;
  FUZZ_CHECK(pieces.size() == delimiters + 1,
             what + " gave " + std::to_string(pieces.size()) + " pieces");
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(pieces[i].find(delimiter) == std::string::npos,
               what + ": piece " + std::to_string(i) + " holds the delimiter");
    if (i > 0) joined += delimiter;
    joined += pieces[i];
  }
  FUZZ_CHECK(joined == text, what + " joins back to " + FuzzQuote(joined));
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Plain numbers only: decimal without a leading zero, or "0x" and hex
// digits, each up to the first byte that is no digit of its base.
void CheckUint64(const std::string& text) {
  const uint64_t value = StringToUint64(text);
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      DigitValue(text[2]) < 16) {
    base = 16;
    start = 2;
  } else if (text.empty() || text[0] < '1' || text[0] > '9') {
    return;
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  uint64_t expected = 0;
  for (size_t i = start; i < text.size() && DigitValue(text[i]) < base; ++i) {
    const uint64_t digit = static_cast<uint64_t>(DigitValue(text[i]));
    if (expected > (max - digit) / static_cast<uint64_t>(base)) {
      expected = max;
      break;
    }
    expected = expected * static_cast<uint64_t>(base) + digit;
  }
  FUZZ_CHECK(value == expected, "StringToUint64 of " + FuzzQuote(text) + " gave " +
                                    std::to_string(value) + ", not " +
                                    std::to_string(expected));
}

void CheckCase(const std::string& a, const std::string& b) {
  const std::string lower = StringToLower(a);
  FUZZ_CHECK(lower.size() == a.size(), "StringToLower changed the length of " + FuzzQuote(a));
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    const char expected = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    FUZZ_CHECK(lower[i] == expected, "StringToLower of " + FuzzQuote(a) + " gave " +
                                         FuzzQuote(lower));
  }
  // Equal without regard to case exactly when the lower-cased C strings are.
  const int order = stricmp(a.c_str(), b.c_str());
  const int lowered = StringToLower(a.c_str()).compare(StringToLower(b.c_str()));
  FUZZ_CHECK((order == 0) == (lowered == 0) && (order < 0) == (lowered < 0),
             "stricmp of " + FuzzQuote(a) + " and " + FuzzQuote(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const char delimiter = provider.ConsumeIntegral<char>();
  const std::string a = provider.ConsumeRandomLengthString();
  const std::string b = provider.ConsumeRemainingBytesAsString();
  CheckTokenize(a, delimiter);
  CheckTokenize(b, delimiter);
  CheckUint64(a);
  CheckUint64(b);
  CheckCase(a, b);
  return 0;
}
