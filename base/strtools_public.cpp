/*
 * Stateless byte-string helpers. Case handling goes through AsciiLower, so only A to Z ever
 * change. The two UTF8SequenceLength overloads share one decoder; the shorter passes it a scratch
 * code point and then discards it.
 */
#include "base/strtools_public.h"

#include <cstdlib>
#include <cstring>

namespace {

// ASCII only, whatever locale the process may have set.
unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

int stricmp(const char* a, const char* b) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
  for (;; ++pa, ++pb) {
    const int diff = AsciiLower(*pa) - AsciiLower(*pb);
    // Checking for the terminator after the difference stops both strings together: if b ends
    // first, its 0 makes diff nonzero, so neither pointer runs past its end.
    if (diff != 0 || *pa == '\0') return diff;
  }
}

char* strcpy_safe(char* dest, size_t size, const char* src) {
  if (size == 0) return dest;  // nowhere to put even the terminator
  strncpy(dest, src, size - 1);
  dest[size - 1] = '\0';
  return dest;
}

std::string StringToLower(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
  return out;
}

uint64_t StringToUint64(const std::string& s) {
  return strtoull(s.c_str(), nullptr, 0);
}

std::vector<std::string> TokenizeString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    // When a delimiter is the last byte, start equals the size, find fails and substr gives the
    // trailing empty piece: "a " yields "a" then "".
    size_t pos = text.find(delimiter, start);
    if (pos == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return pieces;
}

size_t UTF8SequenceLength(const std::string& text, size_t offset) {
  uint32_t codepoint;
  return UTF8SequenceLength(text, offset, &codepoint);
}

size_t UTF8SequenceLength(const std::string& text, size_t offset, uint32_t* codepoint) {
  if (offset >= text.size()) return 0;
  const unsigned char lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) {
    *codepoint = lead;
    return 1;
  }
  size_t length;
  uint32_t value;
  // 0xC0 and 0xC1 are left out because any two-byte form they begin is overlong.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // offset is below the size here, so the subtraction cannot wrap.
  if (text.size() - offset < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[offset + k]);
    if ((c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  // Overlong forms decode below their length's minimum: E0 80 AF gives 0x2F, under 0x800, so it is
  // rejected.
  const unsigned minimum = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
  if (value < minimum || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *codepoint = value;
  return length;
}
