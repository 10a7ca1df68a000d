/*
 * Table-driven checks of the string helpers; each row runs under SCOPED_TRACE with its index, so a
 * failing expectation names the row.
 */
#include "base/strtools_public.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TEST(StrTools, TokenizeString) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } const cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a  b", {"a", "", "b"}},
      {" a", {"", "a"}},
      {"a ", {"a", ""}},
      {" ", {"", ""}},
      {"-shutdown -restart", {"-shutdown", "-restart"}},
      {"a\tb", {"a\tb"}},  // only the given delimiter cuts
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << " \"" << cases[i].text << "\"");
    // Every row cuts at a blank, so the tab row shows that other whitespace stays inside a piece.
    std::vector<std::string> pieces = TokenizeString(cases[i].text, ' ');
    EXPECT_EQ(pieces, cases[i].pieces);
    // A non-empty text with n delimiters yields n + 1 pieces.
    if (*cases[i].text) {
      size_t delimiters = std::count(cases[i].text, cases[i].text + strlen(cases[i].text), ' ');
      EXPECT_EQ(pieces.size(), delimiters + 1);
    }
  }
}

TEST(StrTools, StrcpySafeTruncatesAndZeroFills) {
  char buf[4];
  memset(buf, 'x', sizeof(buf));
  // Six bytes go into four: strncpy copies "abc", the last byte is forced to zero, and the return
  // value must be buf itself.
  EXPECT_EQ(strcpy_safe(buf, sizeof(buf), "abcdef"), buf);
  EXPECT_EQ(0, memcmp(buf, "abc\0", 4));

  memset(buf, 'x', sizeof(buf));
  // The 'x' fill shows strncpy zeroing every byte after "a", not only the terminator.
  strcpy_safe(buf, sizeof(buf), "a");
  EXPECT_EQ(0, memcmp(buf, "a\0\0\0", 4));

  char one[1] = {'x'};
  // With size 1, strncpy copies nothing and only the terminator is written.
  strcpy_safe(one, sizeof(one), "abc");
  EXPECT_EQ('\0', one[0]);
}

TEST(StrTools, StringToUint64) {
  struct Case {
    const char* text;
    uint64_t value;
  } const cases[] = {
      {"0x10", 16},
      {"0X10", 16},
      {"010", 8},
      {"10", 10},
      {"abc", 0},
      {"", 0},
      {"  42", 42},
      {"12z", 12},
      {"18446744073709551615", UINT64_MAX},
      {"99999999999999999999999", UINT64_MAX},
  };
  // Base 0 makes "010" octal 8; strtoull skips the leading blanks of "  42", stops "12z" at z,
  // gives 0 when no digit is read and saturates the last row to the largest value.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << " \"" << cases[i].text << "\"");
    EXPECT_EQ(StringToUint64(cases[i].text), cases[i].value);
  }
}

TEST(StrTools, UTF8SequenceLength) {
  // 0xFFFFFFFF lies above U+10FFFF, the largest value the decoder stores, so finding it after a
  // call proves nothing was written.
  const uint32_t k_unNone = 0xFFFFFFFF;  // the code point is left alone
  // Valid rows hold each length's first and last code point; every other row hits one rejection,
  // such as F4 90 80 80 decoding to 0x110000.
  struct Case {
    const char* what;
    std::string text;
    size_t offset;
    size_t length;
    uint32_t codepoint;
  } const cases[] = {
      {"ASCII", "a", 0, 1, 'a'},
      {"NUL byte", std::string(1, '\0'), 0, 1, 0},
      {"DEL", "\x7f", 0, 1, 0x7F},
      {"U+0080, the first of two bytes", "\xc2\x80", 0, 2, 0x80},
      {"U+07FF", "\xdf\xbf", 0, 2, 0x7FF},
      {"U+0800, the first of three", "\xe0\xa0\x80", 0, 3, 0x800},
      {"U+D7FF, below the surrogates", "\xed\x9f\xbf", 0, 3, 0xD7FF},
      {"U+E000, above them", "\xee\x80\x80", 0, 3, 0xE000},
      {"U+FFFF", "\xef\xbf\xbf", 0, 3, 0xFFFF},
      {"U+10000, the first of four", "\xf0\x90\x80\x80", 0, 4, 0x10000},
      {"U+10FFFF, the last", "\xf4\x8f\xbf\xbf", 0, 4, 0x10FFFF},
      {"at an offset", "ab\xc3\xa9", 2, 2, 0xE9},
      {"lone continuation", "\x80", 0, 0, k_unNone},
      {"invalid lead 0xff", "\xff", 0, 0, k_unNone},
      {"overlong two bytes", "\xc0\xaf", 0, 0, k_unNone},
      {"overlong three bytes", "\xe0\x80\xaf", 0, 0, k_unNone},
      {"overlong four bytes", "\xf0\x82\x82\xac", 0, 0, k_unNone},
      {"surrogate U+D800", "\xed\xa0\x80", 0, 0, k_unNone},
      {"surrogate U+DFFF", "\xed\xbf\xbf", 0, 0, k_unNone},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 0, k_unNone},
      {"cut by the end", "\xe2\x82", 0, 0, k_unNone},
      {"cut by an ASCII byte", "\xe2\x82x", 0, 0, k_unNone},
      {"offset at the end", "a", 1, 0, k_unNone},
      {"offset past the end", "a", 5, 0, k_unNone},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << cases[i].what);
    EXPECT_EQ(UTF8SequenceLength(cases[i].text, cases[i].offset), cases[i].length);
    // Reset for each row, so a value left by the previous row cannot pass the check.
    uint32_t codepoint = k_unNone;
    EXPECT_EQ(UTF8SequenceLength(cases[i].text, cases[i].offset, &codepoint),
              cases[i].length);
    EXPECT_EQ(codepoint, cases[i].codepoint);
  }
}

TEST(StrTools, StringToLowerChangesOnlyAsciiCapitals) {
  EXPECT_EQ(StringToLower("-ShutDown 09_Z"), "-shutdown 09_z");
  std::string high;
  for (int c = 0x80; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
  EXPECT_EQ(StringToLower(high), high);
  // The length-3 strings keep the NUL, showing the whole size is lowered, not just up to the first
  // zero.
  EXPECT_EQ(StringToLower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(StrTools, StricmpIgnoresAsciiCase) {
  EXPECT_EQ(stricmp("-Shutdown", "-shutdown"), 0);
  // 'a' against 'B' folds to 'a' against 'b', so the result is negative.
  EXPECT_LT(stricmp("a", "B"), 0);
  EXPECT_GT(stricmp("b", "A"), 0);
  // These bytes differ by 0x20, as ASCII case pairs do, yet AsciiLower folds only A to Z.
  EXPECT_NE(stricmp("\xC4", "\xE4"), 0);  // no locale folding beyond ASCII
}

}  // namespace
