#include "base/json_text.h"

#include <json/json.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The library's default writer on a string value: what saves wrote before.
std::string LibraryQuoted(const std::string& bytes) {
  return Json::writeString(Json::StreamWriterBuilder(), Json::Value(bytes));
}

// Reads JSON text holding one string back with the library's reader at its
// default settings, as the registry is loaded. False when it does not parse.
class CReader {
 public:
  CReader() : m_reader(Json::CharReaderBuilder().newCharReader()) {}
  bool Read(const std::string& text, std::string* bytes) {
    Json::Value value;
    std::string error;
    if (!m_reader->parse(text.data(), text.data() + text.size(), &value, &error) ||
        !value.isString()) {
      return false;
    }
    *bytes = value.asString();
    return true;
  }

 private:
  std::unique_ptr<Json::CharReader> m_reader;
};

// `codepoint` in UTF-8.
std::string Encode(uint32_t codepoint) {
  std::string out;
  if (codepoint < 0x80) {
    out += static_cast<char>(codepoint);
  } else if (codepoint < 0x800) {
    out += static_cast<char>(0xC0 | (codepoint >> 6));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codepoint >> 12));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codepoint >> 18));
    out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
  return out;
}

TEST(JsonText, QuotesAndReadsBack) {
  struct Row {
    const char* what;
    std::string bytes;
    std::string quoted;
  };
  const Row rows[] = {
      {"empty", "", "\"\""},
      {"a plain path, slashes as they are", "/opt/rt/", "\"/opt/rt/\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other control characters", "\x01\x1f", "\"\\u0001\\u001f\""},
      {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"DEL", "\x7f", "\"\x7f\""},
      {"two bytes", "\xc3\xa9", "\"\\u00e9\""},
      {"three bytes", "\xe2\x82\xac\xef\xbf\xbf", "\"\\u20ac\\uffff\""},
      {"four bytes: a surrogate pair", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\"\\udbff\\udfff\""},
      // Everything below the library's writer changes for good.
      {"invalid lead bytes", "/drv\xff\xfe", "\"/drv\xff\xfe\""},
      {"lone continuations", "\x80\xbf\xbf", "\"\x80\xbf\xbf\""},
      {"lead cut by ASCII", "\xc3" "A", "\"\xc3" "A\""},
      {"lead cut by a quote", "\xe2\x82\"", "\"\xe2\x82\\\"\""},
      {"lead cut by the end", "x\xe2\x82", "\"x\xe2\x82\""},
      {"overlong", "\xc0\xaf\xe0\x80\xaf\xf0\x82\x82\xac",
       "\"\xc0\xaf\xe0\x80\xaf\xf0\x82\x82\xac\""},
      {"surrogate halves", "\xed\xa0\x80\xed\xb0\x80", "\"\xed\xa0\x80\xed\xb0\x80\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80\xf7\xbf\xbf\xbf",
       "\"\xf4\x90\x80\x80\xf7\xbf\xbf\xbf\""},
      {"valid around invalid", "\xc3\xa9\xff\xc3\xa9", "\"\\u00e9\xff\\u00e9\""},
  };
  CReader reader;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(::testing::Message()
                 << "row " << i << ": " << r.what << ", " << ::testing::PrintToString(r.bytes));
    const std::string quoted = JsonQuoteString(r.bytes);
    EXPECT_EQ(quoted, r.quoted);
    std::string back;
    EXPECT_TRUE(reader.Read(quoted, &back));
    EXPECT_EQ(back, r.bytes);
  }
}

// Over all of Unicode, a few thousand code points a string: the quoting is
// context free, so a string agrees as a whole exactly when each of its code
// points does. Only a string that disagrees is looked at one by one.
TEST(JsonText, AgreesWithTheLibraryOnEveryCodePoint) {
  const uint32_t k_unBatch = 4096;
  int failures = 0;
  for (uint32_t first = 0; first <= 0x10FFFF && failures < 10; first += k_unBatch) {
    std::string batch;
    std::vector<uint32_t> codepoints;
    for (uint32_t c = first; c < first + k_unBatch && c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      batch += Encode(c);
      codepoints.push_back(c);
    }
    if (JsonQuoteString(batch) == LibraryQuoted(batch)) continue;
    for (uint32_t c : codepoints) {
      const std::string bytes = Encode(c);
      const std::string ours = JsonQuoteString(bytes), library = LibraryQuoted(bytes);
      if (ours != library && failures++ < 10) {
        ADD_FAILURE() << "U+" << std::hex << c << ": " << ours << " where the library writes "
                      << library;
      }
    }
  }
}

// Every string of up to four bytes (the longer ones from bytes that mark
// the edges of UTF-8's ranges): ours reads back as it was, and it is the
// library's text wherever the library's text reads back as it was. So the
// two differ exactly where the library would change the string.
TEST(JsonText, KeepsEveryStringAndAgreesWhereTheLibraryKeepsIt) {
  std::vector<unsigned char> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<unsigned char>(b));
  const std::vector<unsigned char> edges = {0x00, 0x22, 0x41, 0x5c, 0x7f, 0x80, 0x8f, 0x90,
                                            0x9f, 0xa0, 0xbf, 0xc2, 0xe0, 0xf0, 0xff};
  const std::vector<unsigned char> fewer = {0x41, 0x80, 0x8f, 0x90, 0xbf, 0xc0};
  // The bytes each position may take, one list per string length.
  const std::vector<std::vector<const std::vector<unsigned char>*>> shapes = {
      {&all}, {&all, &all}, {&all, &edges, &edges}, {&all, &fewer, &fewer, &fewer}};

  CReader reader;
  int strings = 0, kept = 0, failures = 0;
  for (const auto& shape : shapes) {
    std::vector<size_t> index(shape.size(), 0);
    for (bool more = true; more && failures < 10;) {
      std::string bytes;
      for (size_t k = 0; k < shape.size(); ++k) bytes += static_cast<char>((*shape[k])[index[k]]);
      ++strings;
      const std::string ours = JsonQuoteString(bytes), library = LibraryQuoted(bytes);
      std::string ourBack, libraryBack;
      const bool oursRead = reader.Read(ours, &ourBack);
      const bool libraryKeeps = reader.Read(library, &libraryBack) && libraryBack == bytes;
      kept += libraryKeeps;
      if (!oursRead || ourBack != bytes || (libraryKeeps && ours != library)) {
        ++failures;
        ADD_FAILURE() << ::testing::PrintToString(bytes) << ": ours "
                      << ::testing::PrintToString(ours) << " reads back as "
                      << (oursRead ? ::testing::PrintToString(ourBack) : "nothing")
                      << "; the library's " << ::testing::PrintToString(library)
                      << (libraryKeeps ? " keeps it" : " changes it");
      }
      // The next combination, the last position fastest.
      more = false;
      for (size_t k = shape.size(); k-- > 0;) {
        if (++index[k] < shape[k]->size()) {
          more = true;
          break;
        }
        index[k] = 0;
      }
    }
  }
  // Both kinds were met in numbers, or the table proves little.
  EXPECT_GT(kept, 1000) << "of " << strings;
  EXPECT_GT(strings - kept, 1000) << "of " << strings;
}

}  // namespace
