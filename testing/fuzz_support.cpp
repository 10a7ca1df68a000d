/*
 * Helpers for fuzz targets in which every failed check ends the process through the sanitizer's
 * summary report, so each helper either succeeds or aborts; the scratch directory is a
 * function-local static, made on first call and shared by the rest of the run.
 */
#include "testing/fuzz_support.h"

#include <sanitizer/common_interface_defs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/strtools_public.h"
#include "testing/scoped_temp_dir.h"

void FuzzFail(const char* file, int line, const char* condition,
              const std::string& detail) {
  const std::string report = std::string("FUZZ CHECK FAILED at ") + file + ":" +
                             std::to_string(line) + ": " + condition + "\n  " +
                             detail;
  __sanitizer_report_error_summary(report.c_str());
  abort();
}

std::string FuzzQuote(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    // The quote and the backslash are escaped as well, so the quoted form stays unambiguous: the
    // bytes a, quote, newline give "a\x22\x0a".
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

void FuzzSetEnvironment(const char* name, const char* value) {
  const int rc = value ? setenv(name, value, 1) : unsetenv(name);
  FUZZ_CHECK(rc == 0, std::string(name) + ": " + strerror(errno));
}

const std::string& FuzzScratchDirectory() {
  // Built once, on the first call; a failed construction is still caught on every later call,
  // because the path is checked each time.
  static const ScopedTempDir s_directory;
  FUZZ_CHECK(!s_directory.path().empty(), std::string("mkdtemp: ") + strerror(errno));
  return s_directory.path();
}

void FuzzWriteFile(const std::string& path, const std::string& bytes) {
  FUZZ_CHECK(ScopedTempDir::WriteFile(path, bytes), path + ": " + strerror(errno));
}

std::string FuzzReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) {
    // A missing file is an expected outcome and yields ""; any other open error aborts.
    FUZZ_CHECK(errno == ENOENT, path + ": " + strerror(errno));
    return std::string();
  }
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
  const bool failed = ferror(f) != 0;
  fclose(f);
  FUZZ_CHECK(!failed, path + ": read error");
  return bytes;
}

bool IsWellFormedUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = UTF8SequenceLength(bytes, i);
    // A length of 0 marks an invalid sequence at i; any other length moves i past the whole
    // sequence, so the loop ends.
    if (length == 0) return false;
    i += length;
  }
  return true;
}
