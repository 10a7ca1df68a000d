/*
 * Checks option lookup against tables of argument vectors. In each table row, TestArgv builds an
 * argv whose given arguments start at position 1. The row's expected answer is then compared with
 * GetArgumentIndex and BHasOption, or with GetOptionValue for the -startupreason value. One
 * further test builds raw arrays by hand to reach null entries and bad counts.
 */
#include "lark/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/argv.h"

namespace {

TEST(GetArgumentIndex, FindsFirstWholeArgumentIgnoringCase) {
  struct Row {
    std::vector<std::string> args;
    const char* name;
    int expected;
  };
  const Row rows[] = {
      {{}, "-hang", 0},
      {{"-hang"}, "-hang", 1},
      {{"-HANG"}, "-hang", 1},
      {{"-hang"}, "-HaNg", 1},
      {{"x", "-keepalive", "-keepalive"}, "-keepalive", 2},  // first counts
      {{"-hangs", "hang", "--hang", "-han"}, "-hang", 0},     // whole words only
      {{"-tolvavivesetup"}, k_pchOptionViveSetup, 1},
      {{"-startupreason", "-hang"}, "-hang", 2},  // a value is still an argument
      {{""}, "", 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " name " + rows[i].name);
    TestArgv a(rows[i].args);
    EXPECT_EQ(rows[i].expected, GetArgumentIndex(a.argc(), a.argv(), rows[i].name));
    // BHasOption has to agree with the index: true exactly when the expected position is above 0.
    EXPECT_EQ(rows[i].expected > 0, BHasOption(a.argc(), a.argv(), rows[i].name));
  }
}

TEST(GetArgumentIndex, NeverMatchesProgramPathAndSkipsNullEntries) {
  char prog[] = "-shutdown";
  char after[] = "-shutdown";
  // argv[1] is null, so the search must step over it to find the match at position 2.
  char* argv[] = {prog, nullptr, after, nullptr};
  // With argc 1 only the program path exists; it equals the name yet never counts.
  EXPECT_EQ(0, GetArgumentIndex(1, argv, "-shutdown"));
  EXPECT_EQ(2, GetArgumentIndex(3, argv, "-shutdown"));
  EXPECT_EQ(0, GetArgumentIndex(0, argv, "-shutdown"));
  // Zero or negative counts, a null vector and a null name all give 0 instead of failing.
  EXPECT_EQ(0, GetArgumentIndex(-1, argv, "-shutdown"));
  EXPECT_EQ(0, GetArgumentIndex(3, nullptr, "-shutdown"));
  EXPECT_EQ(0, GetArgumentIndex(3, argv, nullptr));
}

TEST(GetOptionValue, TakesTheNextArgumentOnlyWhenThereIsOne) {
  struct Row {
    std::vector<std::string> args;
    const char* expected;  // null: absent
  };
  const Row rows[] = {
      {{"-startupreason", "why"}, "why"},
      {{"-STARTUPREASON", "Why Not"}, "Why Not"},
      {{"-startupreason"}, nullptr},                     // last: absent
      {{"x", "-startupreason"}, nullptr},
      {{"-startupreason", "-hang"}, "-hang"},            // option names count
      {{"-startupreason", "a", "-startupreason", "b"}, "a"},
      {{"-startupreason", ""}, ""},
      {{"why"}, nullptr},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    TestArgv a(rows[i].args);
    const char* value = GetOptionValue(a.argc(), a.argv(), k_pchOptionStartupReason);
    // A null expected value means the option counts as absent. ASSERT_NE ends the test before
    // EXPECT_STREQ could read a null pointer.
    if (!rows[i].expected) {
      EXPECT_EQ(nullptr, value);
    } else {
      ASSERT_NE(nullptr, value);
      EXPECT_STREQ(rows[i].expected, value);
    }
  }
}

}  // namespace
