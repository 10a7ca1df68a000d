#include "testing/fuzz_support.h"

#include <sanitizer/common_interface_defs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  const size_t size = bytes.size();
  for (size_t i = 0; i < size;) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned codepoint;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codepoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codepoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codepoint = lead & 0x07;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      codepoint = (codepoint << 6) | (c & 0x3F);
    }
    const unsigned minimum = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (codepoint < minimum || codepoint > 0x10FFFF ||
        (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}
