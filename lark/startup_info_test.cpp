/*
 * Checks the startup-info builder against tables of argument lists. The fixture saves and unsets
 * the watchdog variable and the Vulkan-validation variable before each test, and puts them back
 * afterwards, so results do not depend on the shell that runs the tests. The main test compares
 * the styled JSON text of each row with text built by `Expected`. The two tests that follow check
 * the side effect of the validation option and that the watchdog variable overrides the option.
 * The last test goes through `BDisableWatchdogs` case by case.
 */
#include "lark/startup_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/process.h"
#include "testing/argv.h"

namespace {

// Keeps the variables the builder reads or writes out of the way and puts
// them back afterwards.
class StartupInfoTest : public ::testing::Test {
 protected:
  // Both variables are unset for every test, so a value left in the caller's environment cannot
  // change what the builder reads.
  void SetUp() override {
    Save(k_pchEnableThreadWatchdogsVar);
    Save(k_pchVkValidationVar);
  }
  void TearDown() override {
    // Each variable is restored to what it was. One that was set to an empty string is set to
    // empty again, and one that did not exist is removed rather than set to empty.
    for (const auto& [name, value] : m_saved) {
      if (value.second) {
        setenv(name.c_str(), value.first.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void Save(const char* name) {
    const char* value = getenv(name);
    // The flag keeps "unset" apart from "set to empty", which the string alone cannot do.
    // `unsetenv` then clears the variable for the test.
    m_saved.push_back({name, {value ? value : "", value != nullptr}});
    unsetenv(name);
  }
  // Each entry pairs a variable's name with its old value and whether it existed.
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> m_saved;
};

// Members in the order StyledWriter prints them; "disable_watchdogs" holds
// its option's part, the debugger's part is added by the test.
struct Row {
  // The options the row passes, as separate argv entries after the program name.
  std::vector<std::string> args;
  std::string before;  // members sorting before "disable_watchdogs"
  // Whether this row's options alone should make "disable_watchdogs" true.
  bool disableOption;
  std::string between;  // "hangInit", sorting between the two fixed members
  std::string after;    // "keepalive", then "startup_reason"
};

// Puts the members together in the writer's sorted order, with three spaces of indent.
// "disable_watchdogs" is true when the row's option asks for it or a debugger is attached. For
// example, the empty row gives false outside a debugger and true under one.
std::string Expected(const Row& row, bool debugged) {
  return "{\n" + row.before + "   \"disable_watchdogs\" : " +
         ((row.disableOption || debugged) ? "true" : "false") + ",\n" +
         row.between + "   \"is_system_process\" : true,\n" + row.after + "}\n";
}

// The reason expected when no "-startupreason" value is given or accepted.
const std::string k_sDefaultReason = "   \"startup_reason\" : \"tolvavr_lark\"\n";

// The rows show that options match without regard to case and that a missing value leaves its
// member out. They also show that a value spelled like an option counts as that option too, that
// the first of repeated values wins, and that quotes and backslashes are escaped.
TEST_F(StartupInfoTest, StyledTextForEachOptionSet) {
  const Row rows[] = {
      {{}, "", false, "", k_sDefaultReason},
      {{"-keepalive"}, "", false, "", "   \"keepalive\" : true,\n" + k_sDefaultReason},
      {{"-startupinfo", "some text"}, "   \"StartupInfoArg\" : \"some text\",\n",
       false, "", k_sDefaultReason},
      {{"-startupinfo"}, "", false, "", k_sDefaultReason},  // no value: absent
      {{"-TolvaViveSetup"}, "   \"PloverArgs\" : \"-TolvaViveSetup\",\n", false,
       "", k_sDefaultReason},
      {{"-TOLVAVIVESETUP"}, "   \"PloverArgs\" : \"-TolvaViveSetup\",\n", false,
       "", k_sDefaultReason},
      {{"-hang"}, "", false, "   \"hangInit\" : true,\n", k_sDefaultReason},
      {{"-disablewatchdogs"}, "", true, "", k_sDefaultReason},
      {{"-startupreason", "user"}, "", false, "",
       "   \"startup_reason\" : \"user\"\n"},
      {{"-startupreason"}, "", false, "", k_sDefaultReason},  // last: ignored
      {{"-vkvalidation", "-mutesettings", "-crash", "-restart", "12", "extra"},
       "", false, "", k_sDefaultReason},  // options outside the record
      {{"-KEEPALIVE", "-Hang", "-DisableWatchdogs"}, "", true,
       "   \"hangInit\" : true,\n", "   \"keepalive\" : true,\n" + k_sDefaultReason},
      // A value that is an option name counts for both.
      {{"-startupreason", "-hang"}, "", false, "   \"hangInit\" : true,\n",
       "   \"startup_reason\" : \"-hang\"\n"},
      {{"-startupinfo", "-keepalive"}, "   \"StartupInfoArg\" : \"-keepalive\",\n",
       false, "", "   \"keepalive\" : true,\n" + k_sDefaultReason},
      // Repeated options: the first value counts.
      {{"-startupreason", "first", "-startupreason", "second", "-hang", "-hang"},
       "", false, "   \"hangInit\" : true,\n", "   \"startup_reason\" : \"first\"\n"},
      // Values pass unchanged, escaped only as JSON needs it.
      {{"-startupinfo", "HERON \"q\"\\"}, "   \"StartupInfoArg\" : \"HERON \\\"q\\\"\\\\\",\n",
       false, "", k_sDefaultReason},
      // Everything at once.
      {{"-keepalive", "-startupinfo", "heron", "-TolvaViveSetup", "-hang",
        "-disablewatchdogs", "-startupreason", "r"},
       "   \"PloverArgs\" : \"-TolvaViveSetup\",\n   \"StartupInfoArg\" : \"heron\",\n",
       true, "   \"hangInit\" : true,\n",
       "   \"keepalive\" : true,\n   \"startup_reason\" : \"r\"\n"},
  };
  // Read once, so the expectations follow whichever session runs the tests, with a debugger or
  // without.
  const bool debugged = Plat_IsInDebugSession();
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::string input;
    // For example, {"-startupinfo", "some text"} traces as " [-startupinfo] [some text]". The
    // brackets show empty arguments and arguments containing spaces.
    for (const std::string& arg : rows[i].args) input += " [" + arg + "]";
    SCOPED_TRACE("row " + std::to_string(i) + ":" + input);
    TestArgv a(rows[i].args);
    EXPECT_EQ(Expected(rows[i], debugged),
              SerializeStartupInfo(BuildStartupInfo(a.argc(), a.argv())));
  }
}

// With no option the variable stays empty, because SetUp removed it. The option, given here in
// mixed case, then replaces an existing value "old" with "1".
TEST_F(StartupInfoTest, VkValidationSetsItsVariable) {
  {
    TestArgv a({"-hang"});
    BuildStartupInfo(a.argc(), a.argv());
    EXPECT_EQ("", GetEnvironmentVariable(k_pchVkValidationVar));
  }
  setenv(k_pchVkValidationVar, "old", 1);
  TestArgv a({"-VkValidation"});
  BuildStartupInfo(a.argc(), a.argv());
  EXPECT_EQ("1", GetEnvironmentVariable(k_pchVkValidationVar));
}

TEST_F(StartupInfoTest, EnableWatchdogsVariableWinsOverOption) {
  // Any value of the variable overrides "-disablewatchdogs", so the member comes out false.
  setenv(k_pchEnableThreadWatchdogsVar, "0", 1);
  TestArgv a({"-disablewatchdogs"});
  EXPECT_FALSE(BuildStartupInfo(a.argc(), a.argv())["disable_watchdogs"].asBool());
}

TEST(DisableWatchdogs, Rule) {
  struct Row {
    const char* env;
    bool option, debugged, expected;
  };
  // Only an empty variable lets the option or a debugger decide. Every non-empty value, even "1"
  // or a single space, gives false.
  const Row rows[] = {
      {"", false, false, false}, {"", true, false, true},
      {"", false, true, true},   {"", true, true, true},
      {"0", true, true, false},  {"1", true, false, false},
      {"no", false, true, false}, {" ", true, false, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " env [" + rows[i].env + "]");
    EXPECT_EQ(rows[i].expected,
              BDisableWatchdogs(rows[i].env, rows[i].option, rows[i].debugged));
  }
}

}  // namespace
