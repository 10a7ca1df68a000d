// The option table and the startup information from arbitrary argument
// vectors (the input cut at zero bytes, after the program path). Each
// option is found at its first occurrence and takes the argument after it;
// the record holds exactly the members its options ask for; and its styled
// text parses back to an equal object (strings that are not UTF-8 aside,
// which JSON text cannot carry unchanged).

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/strtools_public.h"
#include "lark/options.h"
#include "lark/startup_info.h"
#include "testing/fuzz_support.h"

namespace {

// The options whose lookup CheckOption verifies on every input; the record checks below use only
// some of them.
const char* const k_rgpchFuzzOptions[] = {
    k_pchOptionShutdown,   k_pchOptionCrash,         k_pchOptionRestart,
    k_pchOptionKeepAlive,  k_pchOptionStartupInfo,   k_pchOptionViveSetup,
    k_pchOptionVkValidation, k_pchOptionHang,        k_pchOptionDisableWatchdogs,
    k_pchOptionStartupReason, k_pchOptionMuteSettings,
};

// At most this many arguments, so that one input stays quick.
constexpr size_t k_nMaxArguments = 64;

// Finds the expected index by hand: the first argument after the program path equal to name,
// ignoring case, or 0 when there is none. GetArgumentIndex must agree with it. GetOptionValue must
// return the very pointer of the next argument, or null when the option is last or missing.
// BHasOption must be true exactly when an index was found. With lark, A, name, v the index is 2
// and the value is v.
void CheckOption(int argc, char** argv, const char* name) {
  const int index = GetArgumentIndex(argc, argv, name);
  int first = 0;
  for (int i = 1; i < argc && first == 0; ++i) {
    if (stricmp(argv[i], name) == 0) first = i;
  }
  FUZZ_CHECK(index == first, std::string(name) + " found at " + std::to_string(index) +
                                 ", not " + std::to_string(first));
  const char* value = GetOptionValue(argc, argv, name);
  const char* expected = (first > 0 && first + 1 < argc) ? argv[first + 1] : nullptr;
  FUZZ_CHECK(value == expected, std::string(name) + " takes the wrong value");
  FUZZ_CHECK(BHasOption(argc, argv, name) == (first > 0), std::string(name));
}

bool AllStringsWellFormed(const Json::Value& info) {
  for (const std::string& name : info.getMemberNames()) {
    if (info[name].isString() && !IsWellFormedUtf8(info[name].asString())) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments = {"lark"};
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Cuts the input at each zero byte. start may equal size, so an empty input or a trailing zero
  // still adds one empty argument. The condition caps the vector at 64 entries, program name
  // included.
  for (size_t start = 0; start <= bytes.size() && arguments.size() < k_nMaxArguments;) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  // argv points into the strings of arguments, which is never resized afterwards, so the pointers
  // stay valid; CheckOption relies on this when it compares them by identity. A null ends it, as
  // in a real argv.
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  for (const char* name : k_rgpchFuzzOptions) CheckOption(argc, argv.data(), name);

  // Clears the variable first, so any value found afterwards can only come from this input's
  // options.
  FuzzSetEnvironment(k_pchVkValidationVar, nullptr);
  const Json::Value info = BuildStartupInfo(argc, argv.data());
  const bool vk = BHasOption(argc, argv.data(), k_pchOptionVkValidation);
  FUZZ_CHECK(GetEnvironmentVariable(k_pchVkValidationVar) == (vk ? "1" : ""),
             "TOLVAVR_VKVALIDATION does not follow -vkvalidation");

  FUZZ_CHECK(info.isObject(), "the record is no object");
  // The three members every record holds, plus one for each option present; StartupInfoArg needs
  // the option to have a value, not just to appear.
  std::set<std::string> expected = {"is_system_process", "disable_watchdogs", "startup_reason"};
  if (BHasOption(argc, argv.data(), k_pchOptionKeepAlive)) expected.insert("keepalive");
  if (GetOptionValue(argc, argv.data(), k_pchOptionStartupInfo)) expected.insert("StartupInfoArg");
  if (BHasOption(argc, argv.data(), k_pchOptionViveSetup)) expected.insert("PloverArgs");
  if (BHasOption(argc, argv.data(), k_pchOptionHang)) expected.insert("hangInit");
  const std::vector<std::string> names = info.getMemberNames();
  FUZZ_CHECK(std::set<std::string>(names.begin(), names.end()) == expected,
             "the record's members do not follow the options: " + info.toStyledString());
  if (const char* value = GetOptionValue(argc, argv.data(), k_pchOptionStartupInfo)) {
    FUZZ_CHECK(info["StartupInfoArg"].asString() == value, "StartupInfoArg changed");
  }
  const char* reason = GetOptionValue(argc, argv.data(), k_pchOptionStartupReason);
  FUZZ_CHECK(info["startup_reason"].asString() == (reason ? reason : k_pchDefaultStartupReason),
             "startup_reason is " + FuzzQuote(info["startup_reason"].asString()));

  const std::string text = SerializeStartupInfo(info);
  Json::CharReaderBuilder builder;
  // Strict mode, so the styled text must be plain JSON to parse.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string error;
  FUZZ_CHECK(reader->parse(text.data(), text.data() + text.size(), &parsed, &error) &&
                 parsed.isObject(),
             "the styled text does not parse back: " + error + "\n" + FuzzQuote(text));
  // Strings that are not well-formed UTF-8 may read back changed, so for those records only the
  // member names are compared.
  if (AllStringsWellFormed(info)) {
    FUZZ_CHECK(parsed == info, "the styled text reads back otherwise: " + FuzzQuote(text));
  } else {
    FUZZ_CHECK(parsed.getMemberNames() == info.getMemberNames(),
               "the styled text reads back with other members: " + FuzzQuote(text));
  }
  return 0;
}
