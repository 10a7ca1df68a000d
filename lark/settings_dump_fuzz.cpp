// The settings dump on arbitrary settings files: the file (in the config
// directory named by VR_CONFIG_PATH) is rewritten for every input and
// copied into the program log, opened once in the scratch directory. The
// log then holds the stamped header and every line of the file (without a
// byte-order mark, CR LF read as LF), whole and in order, each ending in a
// line feed.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "lark/settings_dump.h"
#include "runtime_common/vrlog.h"
#include "testing/fuzz_support.h"

namespace {

const std::string k_sHeader = " [Info] - User Settings:\n";

struct Setup_t {
  std::string settingsFile;
  std::string logFile;
};

const Setup_t& Setup() {
  static const Setup_t s_setup = [] {
    const std::string scratch = FuzzScratchDirectory();
    FuzzSetEnvironment("VR_PATHREG_OVERRIDE", (scratch + "/no-registry.vrpath").c_str());
    FuzzSetEnvironment("VR_CONFIG_PATH", scratch.c_str());
    FuzzSetEnvironment("VR_SETTINGS_FILE", nullptr);
    CVRLog* log = GetVRLog();
    FUZZ_CHECK(log->InitLog((scratch + "/logs").c_str(), "settings_dump", false, 0),
               "the log did not open");
    // The file is emptied before every input instead.
    log->SetMaxLogFileSizeForTesting(std::numeric_limits<uint64_t>::max());
    return Setup_t{scratch + "/tolvavr.vrsettings", log->GetLogPath()};
  }();
  return s_setup;
}

// The file's text as the settings are read: without a UTF-8 byte-order
// mark, every CR LF a LF.
std::string SettingsText(const std::string& bytes) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string text;
  for (size_t i = bytes.compare(0, 3, bom) == 0 ? 3 : 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

// What the dump must have written after the header: each line of the text,
// up to a zero byte (as printf's %s reads it), with its line feed.
std::string ExpectedLines(const std::string& text) {
  std::string expected;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    expected += line.substr(0, line.find('\0')) + "\n";
    start = end + 1;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup_t& setup = Setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzWriteFile(setup.settingsFile, bytes);

  // A complete line closes the dump of the previous input, as the next line
  // of lark's start would; then the log starts afresh (it appends, so the
  // next piece lands at the new end).
  GetVRLog()->Log("next input\n");
  FUZZ_CHECK(truncate(setup.logFile.c_str(), 0) == 0, setup.logFile + ": " + strerror(errno));

  DumpUserSettings();

  const std::string log = FuzzReadFile(setup.logFile);
  const size_t header = log.find(k_sHeader);
  FUZZ_CHECK(header != std::string::npos && log.find('\n') == header + k_sHeader.size() - 1,
             "no stamped header line in " + FuzzQuote(log.substr(0, 200)));
  const std::string lines = log.substr(header + k_sHeader.size());
  const std::string expected = ExpectedLines(SettingsText(bytes));
  if (lines == expected) return 0;
  size_t at = 0;
  while (at < lines.size() && at < expected.size() && lines[at] == expected[at]) ++at;
  FUZZ_CHECK(false, "the log's lines differ from the file's at byte " + std::to_string(at) +
                        ": " + FuzzQuote(lines.substr(at, 80)) + " for " +
                        FuzzQuote(expected.substr(at, 80)));
}
