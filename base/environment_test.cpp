/*
 * Tests the environment helpers against the real process environment through one variable, which
 * TearDown unsets after each test so that no value carries over. The switch test runs a table of
 * values and defaults, capturing standard error around each read to check which inputs complain.
 * The other tests check the exact complaint text, tell an empty variable from an unset one, and
 * cover names the C library refuses.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr const char* k_pchVar = "LARK_TEST_SWITCH";

class EnvironmentTest : public testing::Test {
 protected:
  void TearDown() override { unsetenv(k_pchVar); }
};

TEST_F(EnvironmentTest, BoolSwitchVocabulary) {
  struct Case {
    const char* value;  // null: unset
    bool defaultValue;
    bool expected;
    bool complains;  // one standard-error line
  } const cases[] = {
      {nullptr, true, true, false},   {nullptr, false, false, false},
      {"", true, true, false},        {"", false, false, false},
      {"YES", false, true, false},    {"True", false, true, false},
      {"Y", false, true, false},      {"yes", false, true, false},
      {"No", true, false, false},     {"FALSE", true, false, false},
      {"N", true, false, false},      {"1", false, true, false},
      {"2", false, true, false},      {"007", false, true, false},
      {"10abc", false, true, false},  {"0", true, false, false},
      {"00", true, false, false},     {"0x1", true, false, false},
      {"on", false, false, true},     {"off", true, true, true},
      {"-1", false, false, true},     {"+1", false, false, true},
      {" 1", true, true, true},       {"yes ", false, false, true},
      // Numbers past the int range are still not zero.
      {"4294967296", false, true, false},
      {"99999999999999999999999", false, true, false},
      {"0000000000000000000000", true, false, false},
  };
  // Digits are read up to the first non-digit: "10abc" reads as 10, so true without complaint,
  // while "0x1" stops at 'x', reads as 0 and gives false.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " value "
                                    << (c.value ? c.value : "(unset)"));
    // A null row unsets explicitly, so the previous row's value never stays.
    if (c.value)
      setenv(k_pchVar, c.value, 1);
    else
      unsetenv(k_pchVar);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetEnvironmentVariableAsBool(k_pchVar, c.defaultValue), c.expected);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.complains) << err;
  }
}

TEST_F(EnvironmentTest, UnparsableValueLineNamesVariableLoweredValueAndDefault) {
  setenv(k_pchVar, "ON", 1);
  testing::internal::CaptureStderr();
  GetEnvironmentVariableAsBool(k_pchVar, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GetEnvironmentVariableAsBool(LARK_TEST_SWITCH): Unable to parse "
            "value 'on', using default 1\n");
}

TEST_F(EnvironmentTest, SetEmptyKeepsVariableAndNullRemovesIt) {
  ASSERT_TRUE(SetEnvironmentVariable(k_pchVar, "value"));
  EXPECT_EQ(GetEnvironmentVariable(k_pchVar), "value");

  ASSERT_TRUE(SetEnvironmentVariable(k_pchVar, ""));
  // Only getenv can tell an empty variable from an unset one, since GetEnvironmentVariable returns
  // "" for both.
  ASSERT_NE(getenv(k_pchVar), nullptr);
  EXPECT_EQ(GetEnvironmentVariable(k_pchVar), "");

  ASSERT_TRUE(SetEnvironmentVariable(k_pchVar, nullptr));
  EXPECT_EQ(getenv(k_pchVar), nullptr);
  EXPECT_EQ(GetEnvironmentVariable(k_pchVar), "");
}

TEST_F(EnvironmentTest, RefusedNamesReportFalse) {
  EXPECT_FALSE(SetEnvironmentVariable("", "x"));
  EXPECT_FALSE(SetEnvironmentVariable("A=B", "x"));
  // Removal is refused too, as unsetenv rejects a name holding '='.
  EXPECT_FALSE(SetEnvironmentVariable("A=B", nullptr));
}

}  // namespace
