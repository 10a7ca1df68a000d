/*
 * Walks the bytes one UTF-8 sequence at a time, as UTF8SequenceLength reports each sequence's
 * length and code point, and writes each one as an escape, as a literal ASCII byte, or, where no
 * sequence starts, as the raw byte.
 */
#include "base/json_text.h"

#include <cstdint>

#include "base/strtools_public.h"

namespace {

// "\u" and four lower-case hex digits, as the library writes them.
void AppendEscape(std::string* out, uint32_t unit) {
  static const char k_rgchHex[] = "0123456789abcdef";
  *out += "\\u";
  // Shifts 12, 8, 4 and 0 take the nibbles from the highest down, so 0xE9 becomes "00e9".
  for (int shift = 12; shift >= 0; shift -= 4) *out += k_rgchHex[(unit >> shift) & 0xF];
}

}  // namespace

std::string JsonQuoteString(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (size_t i = 0; i < bytes.size();) {
    uint32_t codepoint = 0;
    const size_t length = UTF8SequenceLength(bytes, i, &codepoint);
    if (length == 0) {
      // Always a byte above 0x7F, never a quote or backslash: the reader
      // copies it back as it stands.
      out += bytes[i++];
      continue;
    }
    i += length;
    switch (codepoint) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Controls below 0x20 not caught by the cases above, and every non-ASCII code point below
        // 0x10000, take one escape.
        if (codepoint < 0x20 || (codepoint >= 0x80 && codepoint < 0x10000)) {
          AppendEscape(&out, codepoint);
        } else if (codepoint < 0x80) {
          out += static_cast<char>(codepoint);
        } else {
          // U+1F600 gives 0xF600 here, so the high half is 0xD800 + 0x3D (d83d) and the low half
          // is 0xDC00 + 0x200 (de00).
          const uint32_t above = codepoint - 0x10000;
          AppendEscape(&out, 0xD800 + (above >> 10));
          AppendEscape(&out, 0xDC00 + (above & 0x3FF));
        }
        break;
    }
  }
  out += '"';
  return out;
}
