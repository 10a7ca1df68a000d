// Path string operations over arbitrary byte strings, checked against the
// contracts their unit tests state over tables: compacting is stable, two
// paths are the same exactly when they compact alike, no result climbs above
// its root, and a join strips back into its parts.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/path_utils.h"
#include "testing/fuzz_support.h"

namespace {

bool BIsAnySlash(char c) { return c == '/' || c == '\\'; }
bool BIsAbsolute(const std::string& path) { return !path.empty() && BIsAnySlash(path[0]); }

std::vector<std::string> Components(const std::string& path, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = path.find(sep, start)) != std::string::npos; start = pos + 1) {
    parts.push_back(path.substr(start, pos - start));
  }
  parts.push_back(path.substr(start));
  return parts;
}

// What a compacted path may look like: an absolute one keeps no ".." at all,
// a relative one only as its leading components, and a relative path stays
// relative (its root is where it starts).
void CheckNoClimb(const std::string& input, const std::string& compacted, char sep,
                  const char* what) {
  if (compacted.empty()) return;  // the failure answer
  const bool absolute = compacted[0] == sep;
  FUZZ_CHECK(absolute == BIsAbsolute(input),
             std::string(what) + " of " + FuzzQuote(input) + " gave " + FuzzQuote(compacted));
  bool leading = !absolute;
  for (const std::string& part : Components(compacted, sep)) {
    if (part.empty()) continue;  // a doubled separator, which stays
    if (part != "..") {
      leading = false;
      continue;
    }
    FUZZ_CHECK(leading, std::string(what) + " of " + FuzzQuote(input) + " left a \"..\": " +
                            FuzzQuote(compacted));
  }
}

void CheckCompact(const std::string& path, char slash) {
  const char sep = slash ? slash : '/';
  const std::string compacted = Path_Compact(path, slash);
  FUZZ_CHECK(Path_Compact(compacted, slash) == compacted,
             "Path_Compact of " + FuzzQuote(path) + " gave " + FuzzQuote(compacted) +
                 ", which compacts again to " + FuzzQuote(Path_Compact(compacted, slash)));
  CheckNoClimb(path, compacted, sep, "Path_Compact");
  if (slash == 0) {
    FUZZ_CHECK(Path_IsSamePath(path, compacted),
               FuzzQuote(path) + " is not the same path as its compacted " +
                   FuzzQuote(compacted));
  }
}

void CheckMakeAbsolute(const std::string& relative, const std::string& base) {
  const std::string result = Path_MakeAbsolute(relative, base);
  const std::string input = "relative " + FuzzQuote(relative) + ", base " + FuzzQuote(base);
  if (!BIsAbsolute(relative) && !BIsAbsolute(base)) {
    FUZZ_CHECK(result.empty(), "Path_MakeAbsolute of " + input + " gave " + FuzzQuote(result));
    return;
  }
  if (result.empty()) return;
  FUZZ_CHECK(result[0] == '/',
             "Path_MakeAbsolute of " + input + " gave " + FuzzQuote(result));
  FUZZ_CHECK(Path_Compact(result, 0) == result,
             "Path_MakeAbsolute of " + input + " gave the uncompacted " + FuzzQuote(result));
  CheckNoClimb("/", result, '/', "Path_MakeAbsolute");
  if (BIsAbsolute(relative)) {
    FUZZ_CHECK(Path_IsSamePath(result, relative),
               "Path_MakeAbsolute of " + input + " gave " + FuzzQuote(result));
  }
}

void CheckJoinAndStrip(const std::string& first, const std::string& second, char slash) {
  const char sep = slash ? slash : '/';
  const std::string joined = Path_Join(first, second, slash);
  if (first.empty()) {
    FUZZ_CHECK(joined == second, "Path_Join of \"\" and " + FuzzQuote(second) + " gave " +
                                     FuzzQuote(joined));
    return;
  }
  // Only one trailing separator of the first part goes.
  std::string head = first;
  if (BIsAnySlash(head.back())) head.pop_back();
  FUZZ_CHECK(joined == head + sep + second,
             "Path_Join of " + FuzzQuote(first) + " and " + FuzzQuote(second) + " gave " +
                 FuzzQuote(joined));
  // Whatever holds the separator splits into the parts around its last one;
  // a plain name joined on strips off again.
  FUZZ_CHECK(Path_StripFilename(joined, slash) + sep + Path_StripDirectory(joined, slash) ==
                 joined,
             "the parts of " + FuzzQuote(joined) + " do not join back");
  if (second.find(sep) == std::string::npos) {
    FUZZ_CHECK(Path_StripDirectory(joined, slash) == second &&
                   Path_StripFilename(joined, slash) == head,
               "Path_Join of " + FuzzQuote(first) + " and " + FuzzQuote(second) +
                   " does not strip back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const char slash = provider.ConsumeBool() ? '\\' : 0;
  const std::string a = provider.ConsumeRandomLengthString();
  const std::string b = provider.ConsumeRemainingBytesAsString();

  CheckCompact(a, slash);
  CheckCompact(b, slash);
  FUZZ_CHECK(Path_IsSamePath(a, b) == (Path_Compact(a, 0) == Path_Compact(b, 0)),
             "Path_IsSamePath of " + FuzzQuote(a) + " and " + FuzzQuote(b));
  FUZZ_CHECK(Path_IsSamePath(a, b) == Path_IsSamePath(b, a),
             "Path_IsSamePath of " + FuzzQuote(a) + " and " + FuzzQuote(b) + " is not symmetric");
  CheckMakeAbsolute(a, b);
  CheckMakeAbsolute(b, a);
  CheckJoinAndStrip(a, b, slash);
  return 0;
}
