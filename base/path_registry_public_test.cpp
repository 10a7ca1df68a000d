#include "base/path_registry_public.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_utils.h"
#include "testing/captured_output.h"
#include "testing/forked_child.h"
#include "testing/lark_process.h"
#include "testing/scoped_environment.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir_test.h"
#include "testing/test_registry.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using OptionalText = std::optional<std::string>;

const std::string k_sFixtures = LARK_PATH_REGISTRY_FIXTURES;
const char* const k_rgpchVariables[] = {"VR_PATHREG_OVERRIDE", "XDG_CONFIG_HOME", "HOME",
                                  "VR_OVERRIDE", "VR_CONFIG_PATH", "VR_LOG_PATH"};

// The lines a load of a registry with all three lists broken prints.
const std::string k_sThreeNodeLines =
    "VR Path Registry node runtime is not an array\n"
    "VR Path Registry node config is not an array\n"
    "VR Path Registry node log is not an array\n";

// Every test starts without any of the variables the registry reads and
// with a temporary directory; what a test sets is put back afterwards.
class PathRegistryTest : public CTempDirTest {
 protected:
  void SetUp() override {
    CTempDirTest::SetUp();
    for (const char* name : k_rgpchVariables) m_env.Unset(name);
  }

  // Points the registry at `path`.
  void UseRegistry(const std::string& path) { m_env.Set("VR_PATHREG_OVERRIDE", path); }

  CScopedEnvironment m_env;
};

// Names in `dir` that start with `prefix`.
std::vector<std::string> EntriesStartingWith(const std::string& dir,
                                             const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* entry = readdir(d)) {
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
  }
  closedir(d);
  return names;
}

TEST_F(PathRegistryTest, Location) {
  using R = ERegistryFileRule;
  struct Row {
    OptionalText override;  // VR_PATHREG_OVERRIDE; nullopt: unset
    OptionalText xdg;       // XDG_CONFIG_HOME
    OptionalText home;      // HOME
    std::string configPath;
    std::string file;
    ERegistryFileRule rule;
  };
  const Row rows[] = {
      {"rel/my.vrpath", "/x", "/h", "/x/tandem", "rel/my.vrpath", R::Override},
      {"a\\b/./c", std::nullopt, std::nullopt, "", "a\\b/./c", R::Override},  // as it stands
      {"", "/x", "/h", "/x/tandem", "/x/tandem/tandempaths.vrpath", R::XdgConfigHome},
      {std::nullopt, "/x/", "/h", "/x/tandem", "/x/tandem/tandempaths.vrpath", R::XdgConfigHome},
      {std::nullopt, "C:\\cfg", "/h", "C:/cfg/tandem", "C:/cfg/tandem/tandempaths.vrpath",
       R::XdgConfigHome},
      {std::nullopt, "", "/h", "/h/.config/tandem", "/h/.config/tandem/tandempaths.vrpath",
       R::Home},
      {std::nullopt, std::nullopt, "/h", "/h/.config/tandem",
       "/h/.config/tandem/tandempaths.vrpath", R::Home},
      // An empty HOME still counts: the file is relative to the working dir.
      {std::nullopt, std::nullopt, "", ".config/tandem", ".config/tandem/tandempaths.vrpath",
       R::Home},
      {std::nullopt, "", std::nullopt, "", "", R::None},
      {std::nullopt, std::nullopt, std::nullopt, "", "", R::None},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": override "
                                      << r.override.value_or("(unset)") << ", xdg "
                                      << r.xdg.value_or("(unset)") << ", home "
                                      << r.home.value_or("(unset)"));
    m_env.Apply("VR_PATHREG_OVERRIDE", r.override);
    m_env.Apply("XDG_CONFIG_HOME", r.xdg);
    m_env.Apply("HOME", r.home);
    EXPECT_EQ(CDOZezoZavistry_Public::GetTandemConfigPath(), r.configPath);
    EXPECT_EQ(CDOZezoZavistry_Public::GetDOZezoZavistryFilename(), r.file);
    ERegistryFileRule rule = R::Override;
    EXPECT_EQ(CDOZezoZavistry_Public::GetDOZezoZavistryFilename(&rule), r.file);
    EXPECT_EQ(static_cast<int>(r.rule), static_cast<int>(rule));
  }
}

TEST_F(PathRegistryTest, WithoutAFileNameNothingLoadsOrSaves) {
  CTestRegistry registry({"/rt"}, {}, {}, {});
  std::string error = "untouched";
  CCapturedOutput captured(STDERR_FILENO);
  EXPECT_FALSE(registry.BLoadFromFile(&error));
  EXPECT_FALSE(registry.BLoadFromFile(nullptr));
  EXPECT_FALSE(registry.BSaveToFile());
  EXPECT_EQ(captured.Text(), "");
  EXPECT_EQ(error, "Unable to determine VR Path Registry filename");
  EXPECT_EQ(registry.Runtime(), std::vector<std::string>{"/rt"});
}

TEST_F(PathRegistryTest, SavedTextAndRoundTrip) {
  UseRegistry(At("tandempaths.vrpath"));
  const CTestRegistry full({"/rt/new", "/rt/old/"}, {"/config"}, {"/log", "/log"},
                           {"/drivers/a", "/drivers/b"});
  const CTestRegistry empty;
  struct Row {
    const CTestRegistry* registry;
    std::string text;
    std::string loadLines;  // printed when the saved file is loaded again
  };
  const Row rows[] = {
      {&full,
       "{\n"
       "\t\"config\" : \n\t[\n\t\t\"/config\"\n\t],\n"
       "\t\"external_drivers\" : \n\t[\n\t\t\"/drivers/a\",\n\t\t\"/drivers/b\"\n\t],\n"
       "\t\"jsonid\" : \"dozezozav\",\n"
       "\t\"log\" : \n\t[\n\t\t\"/log\",\n\t\t\"/log\"\n\t],\n"
       "\t\"runtime\" : \n\t[\n\t\t\"/rt/new\",\n\t\t\"/rt/old/\"\n\t],\n"
       "\t\"version\" : 1\n"
       "}",
       ""},
      // Empty lists are written as null, which a load reports and keeps.
      {&empty,
       "{\n"
       "\t\"config\" : null,\n"
       "\t\"external_drivers\" : null,\n"
       "\t\"jsonid\" : \"dozezozav\",\n"
       "\t\"log\" : null,\n"
       "\t\"runtime\" : null,\n"
       "\t\"version\" : 1\n"
       "}",
       k_sThreeNodeLines},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    CCapturedOutput captured(STDERR_FILENO);
    EXPECT_TRUE(rows[i].registry->BSaveToFile());
    EXPECT_EQ(ReadWholeFile(At("tandempaths.vrpath")), rows[i].text);

    CTestRegistry loaded;
    std::string error = "untouched";
    EXPECT_TRUE(loaded.BLoadFromFile(&error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(loaded, *rows[i].registry);
    EXPECT_EQ(captured.Text(), rows[i].loadLines);
  }
}

// Wherever every entry is UTF-8, a save writes the very text the JSON
// library's default writer makes, escapes included, so that files stay as
// they were.
TEST_F(PathRegistryTest, SavedTextIsTheLibrarysForUtf8Entries) {
  UseRegistry(At("tandempaths.vrpath"));
  using List = std::vector<std::string>;
  const CTestRegistry rows[] = {
      CTestRegistry(),
      CTestRegistry({"/rt"}, {}, {}, {}),
      CTestRegistry({}, {}, {}, {"/only/drivers"}),
      CTestRegistry({"/rt/new", "/rt/old"}, {"/config"}, {"/log"}, {"/d/a", "/d/b", "/d/c"}),
      CTestRegistry({"/caf\xc3\xa9", "/\xe2\x82\xac/\xf0\x9f\x98\x80", "/\xef\xbf\xbf"}, {}, {}, {}),
      CTestRegistry({"a\"b\\c", "/x/y"}, {"\b\f\n\r\t"}, {"\x01\x1f\x7f"}, {}),
      CTestRegistry({std::string("/nul\0inside", 11), ""}, {""}, {"", ""}, {""}),
      CTestRegistry(List{"  spaced  ", "/", "//", "C:\\Windows"}, {}, {}, {}),
      AlternatingRegistry(0, 40),
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": runtime " +
                 ::testing::PrintToString(rows[i].Runtime()));
    CCapturedOutput captured(STDERR_FILENO);
    ASSERT_TRUE(rows[i].BSaveToFile());
    EXPECT_EQ(ReadWholeFile(At("tandempaths.vrpath")), LibraryRegistryText(rows[i]));
    CTestRegistry loaded;
    EXPECT_TRUE(loaded.BLoadFromFile(nullptr));
    // Empty lists load as they were (null, reported and kept).
    EXPECT_EQ(loaded, rows[i]);
  }
}

// Entries that are not UTF-8 (legacy paths; what an escaped lone surrogate
// loads as) are written back with their bytes, not as U+FFFD or any other
// character, and so survive any number of saves.
TEST_F(PathRegistryTest, EntriesThatAreNotUtf8SurviveASave) {
  const std::string file = At("tandempaths.vrpath");
  UseRegistry(file);
  WriteFile(file,
            "{ \"runtime\" : [ \"/drv\xff\xfe\", \"/rt\" ],\n"
            "  \"config\" : [ \"/cfg\xc3" "A\xc3\", \"\xed\xa0\x80\xc0\xaf\" ],\n"
            "  \"log\" : [ \"\xf4\x90\x80\x80\\u00e9\x80\" ],\n"
            "  \"external_drivers\" : [ \"/lone\\udc00\", \"\xbf\xbf\\\"\xe2\x82\" ] }");
  const CTestRegistry expected({"/drv\xff\xfe", "/rt"}, {"/cfg\xc3" "A\xc3", "\xed\xa0\x80\xc0\xaf"},
                               {"\xf4\x90\x80\x80\xc3\xa9\x80"},
                               {"/lone\xed\xb0\x80", "\xbf\xbf\"\xe2\x82"});
  CTestRegistry loaded;
  ASSERT_TRUE(loaded.BLoadFromFile(nullptr));
  ASSERT_EQ(loaded, expected);

  std::string firstSave;
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE("save " + std::to_string(save + 1));
    ASSERT_TRUE(loaded.BSaveToFile());
    const std::string text = ReadWholeFile(file);
    EXPECT_NE(text.find("\t\t\"/drv\xff\xfe\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\t\"\xf4\x90\x80\x80\\u00e9\x80\"\n"), std::string::npos) << text;
    if (save == 0) firstSave = text;
    EXPECT_EQ(text, firstSave);
    loaded = CTestRegistry();
    ASSERT_TRUE(loaded.BLoadFromFile(nullptr));
    EXPECT_EQ(loaded, expected);
  }
}

// Every odd file loads or fails as it should, never crashes, and leaves
// the lists it does not read as they were.
TEST_F(PathRegistryTest, LoadsOddFiles) {
  using List = std::vector<std::string>;
  const CTestRegistry before({"/before/rt"}, {"/before/config"}, {"/before/log"},
                             {"/before/drivers"});
  struct Row {
    std::string fixture;  // a file of the fixture folder, or
    OptionalText text;    // this text in a temporary file (nullopt: no file)
    bool loads;
    std::string error;  // ending in ": ": the start of the parser's text
    std::string lines;  // printed on standard error
    CTestRegistry after;
  };
  const std::string parseError = "Unable to parse {}: ";
  const std::string notObject = parseError + "the top-level value is not a JSON object";
  const Row rows[] = {
      {"deep_nesting.vrpath", {}, false, parseError, "", before},
      {"top_level_array.vrpath", {}, false, notObject, "", before},
      {"top_level_number.vrpath", {}, false, notObject, "", before},
      {"top_level_string.vrpath", {}, false, notObject, "", before},
      {"top_level_null.vrpath", {}, true, "", "", before},
      {"members_scalar_types.vrpath", {}, true, "", k_sThreeNodeLines, before},
      {"members_objects.vrpath", {}, true, "", k_sThreeNodeLines, before},
      {"members_nested_arrays.vrpath", {}, true, "", k_sThreeNodeLines, before},
      {"members_null.vrpath", {}, true, "", k_sThreeNodeLines, before},
      {"scalar_elements.vrpath",
       {},
       true,
       "",
       "",
       CTestRegistry({"/rt", "1", "true", "", "2.5"}, {"false"}, {"-3"}, {"0"})},
      {"byte_order_mark.vrpath",
       {},
       true,
       "",
       "",
       CTestRegistry({"/rt"}, {"/config"}, {"/log"}, {"/before/drivers"})},
      {"nul_bytes.vrpath", {}, false, parseError, "", before},
      {"empty.vrpath", {}, false, "Unable to read VR Path Registry from {}", "", before},
      {"truncated.vrpath", {}, false, parseError, "", before},
      {"", std::nullopt, false, "Unable to read VR Path Registry from {}", "", before},
      {"",
       R"({"runtime": [], "log": ["/a/", "/a/", "/b//"], "external_drivers": "x"})",
       true,
       "",
       "",
       CTestRegistry(List{}, {"/before/config"}, {"/a/", "/a/", "/b//"},
                     {"/before/drivers"})},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " +
                 (r.fixture.empty() ? r.text.value_or("(no file)") : r.fixture));
    std::string file = k_sFixtures + "/" + r.fixture;
    if (r.fixture.empty()) {
      file = At("row" + std::to_string(i) + ".vrpath");
      if (r.text) WriteFile(file, *r.text);
    }
    UseRegistry(file);
    std::string expectedError = r.error;
    const size_t slot = expectedError.find("{}");
    if (slot != std::string::npos) expectedError.replace(slot, 2, file);

    CTestRegistry registry = before;
    std::string error = "untouched";
    CCapturedOutput captured(STDERR_FILENO);
    EXPECT_EQ(registry.BLoadFromFile(&error), r.loads);
    EXPECT_EQ(captured.Text(), r.lines);
    if (r.loads) {
      EXPECT_EQ(error, "untouched");
    } else if (expectedError.size() >= 2 &&
               expectedError.compare(expectedError.size() - 2, 2, ": ") == 0) {
      EXPECT_EQ(error.rfind(expectedError, 0), 0u) << error;
      EXPECT_GT(error.size(), expectedError.size()) << "the parser's reason is missing";
    } else {
      EXPECT_EQ(error, expectedError);
    }
    EXPECT_EQ(registry, r.after);
  }
}

TEST_F(PathRegistryTest, GetPathsPrecedence) {
  const std::string file = At("tandempaths.vrpath");
  const std::string missing = At("missing.vrpath");
  UseRegistry(file);
  ASSERT_TRUE(CTestRegistry({"/file/rt"}, {"/file/config"}, {"/file/log"}, {"/file/drivers"})
                  .BSaveToFile());
  const std::string readError = "Unable to read VR Path Registry from " + missing + "\n";
  const OptionalText unset;
  struct Row {
    bool registry;  // else the file named is missing
    OptionalText runtimeVar, configVar, logVar;
    bool runtime, config, log, drivers;  // requested outputs
    const char* configOverride;
    const char* logOverride;
    bool expected;
    std::string runtimeOut, configOut, logOut;  // for the requested ones
    std::vector<std::string> driversOut;
    std::string lines;
  };
  const Row rows[] = {
      {true, unset, unset, unset, true, true, true, true, nullptr, nullptr, true,
       "/file/rt", "/file/config", "/file/log", {"/file/drivers"}, ""},
      {true, "/v/rt", "/v/config", "/v/log", true, true, true, true, "/arg/config",
       "/arg/log", true, "/v/rt", "/v/config", "/v/log", {"/file/drivers"}, ""},
      // Set but empty counts as unset.
      {true, "", "", "", true, true, true, false, nullptr, nullptr, true, "/file/rt",
       "/file/config", "/file/log", {}, ""},
      // An override argument comes before the file, even an empty one.
      {true, unset, unset, unset, true, true, true, false, "/arg/config", "", true,
       "/file/rt", "/arg/config", "", {}, ""},
      {false, "/v/rt", unset, unset, true, false, false, false, nullptr, nullptr, true,
       "/v/rt", "", "", {}, ""},
      // An argument is not a variable: the failed read is reported, and the
      // outputs are filled all the same.
      {false, "/v/rt", unset, unset, true, true, false, true, "/arg/config", nullptr,
       false, "/v/rt", "/arg/config", "", {}, readError},
      {false, "/v/rt", "/v/config", "/v/log", true, true, true, true, nullptr, nullptr,
       true, "/v/rt", "/v/config", "/v/log", {}, ""},
      {false, unset, unset, unset, false, false, false, false, nullptr, nullptr, true, "",
       "", "", {}, ""},
      {false, unset, unset, unset, false, false, true, true, nullptr, nullptr, false, "",
       "", "", {}, readError},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    UseRegistry(r.registry ? file : missing);
    m_env.Apply("VR_OVERRIDE", r.runtimeVar);
    m_env.Apply("VR_CONFIG_PATH", r.configVar);
    m_env.Apply("VR_LOG_PATH", r.logVar);
    const std::string untouched = "(untouched)";
    std::string runtime = untouched, config = untouched, log = untouched;
    std::vector<std::string> drivers = {untouched};

    CCapturedOutput captured(STDERR_FILENO);
    const bool result = CDOZezoZavistry_Public::GetPaths(
        r.runtime ? &runtime : nullptr, r.config ? &config : nullptr,
        r.log ? &log : nullptr, r.configOverride, r.logOverride,
        r.drivers ? &drivers : nullptr);
    EXPECT_EQ(result, r.expected);
    EXPECT_EQ(captured.Text(), r.lines);
    EXPECT_EQ(runtime, r.runtime ? r.runtimeOut : untouched);
    EXPECT_EQ(config, r.config ? r.configOut : untouched);
    EXPECT_EQ(log, r.log ? r.logOut : untouched);
    EXPECT_EQ(drivers, r.drivers ? r.driversOut : std::vector<std::string>{untouched});
  }
}

// The plan and the save agree on every row: what the plan promises the save
// does, and what it refuses the save refuses with the same line.
TEST_F(PathRegistryTest, SaveCreatesTheDirectoryOrReportsIt) {
  const CTestRegistry registry({"/rt"}, {"/config"}, {"/log"}, {});
  WriteFile(At("plain_file"), "x");
  ASSERT_EQ(mkdir(At("registry_dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(At("cwd").c_str(), 0755), 0);
  // Dangling links where the registry's directory, or the one above it,
  // should be: mkdir meets EEXIST there, which makes no directory.
  ASSERT_EQ(symlink(At("nowhere").c_str(), At("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(At("config_with_link").c_str(), 0755), 0);
  ASSERT_EQ(symlink(At("nowhere").c_str(), At("config_with_link/tandem").c_str()), 0);
  // A registry with a second name, which only an in-place save keeps.
  ASSERT_EQ(mkdir(At("named").c_str(), 0755), 0);
  WriteFile(At("named/reg.vrpath"), "{}");
  ASSERT_EQ(link(At("named/reg.vrpath").c_str(), At("named/second").c_str()), 0);
  // A directory whose whole name is too long for mkdir.
  std::string tooLong = "@/long";
  while (tooLong.size() < PATH_MAX) tooLong += "/.";
  struct Row {
    OptionalText override;  // "@" at the start stands for the temporary dir
    OptionalText xdg;
    bool expected;
    std::string lines;
    std::string written;  // the file that now holds the registry, if any
    bool inPlace = false;  // the plan writes it in place, and the save keeps its inode
  };
  const Row rows[] = {
      {std::nullopt, "@/xdg/deep", true, "", "@/xdg/deep/tandem/tandempaths.vrpath"},
      {"@/a/b/reg.vrpath", std::nullopt, true, "", "@/a/b/reg.vrpath"},
      {std::nullopt, "@/plain_file", false,
       "Unable to create path registry directory @/plain_file/tandem\n", ""},
      {"@/registry_dir", std::nullopt, false,
       "Unable to write VR path registry to @/registry_dir\n", ""},
      // No directory part: the file goes into the working directory.
      {"tandempaths.vrpath", std::nullopt, true, "", "@/cwd/tandempaths.vrpath"},
      // Directly under the root there is no directory to make; the save goes
      // straight to the file, which here is a directory and so is refused
      // before anything is written.
      {"/proc", std::nullopt, false, "Unable to write VR path registry to /proc\n", ""},
      {std::nullopt, "@/config_with_link", false,
       "Unable to create path registry directory @/config_with_link/tandem\n", ""},
      {std::nullopt, "@/dangling", false,
       "Unable to create path registry directory @/dangling/tandem\n", ""},
      {tooLong + "/reg.vrpath", std::nullopt, false,
       "Unable to create path registry directory " + tooLong + "\n", ""},
      {"@/named/reg.vrpath", std::nullopt, true, "", "@/named/second", true},
  };
  ChangeDirectory(At("cwd"));
  const auto expand = [&](std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      text.replace(at, 1, m_temp.path());
    }
    return text;
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": override " +
                 r.override.value_or("(unset)") + ", xdg " + r.xdg.value_or("(unset)"));
    m_env.Apply("VR_PATHREG_OVERRIDE",
                r.override ? OptionalText(expand(*r.override)) : std::nullopt);
    m_env.Apply("XDG_CONFIG_HOME", r.xdg ? OptionalText(expand(*r.xdg)) : std::nullopt);
    // The plan, asked first, makes nothing and agrees with the save.
    const SaveToFilePlan_t plan = CDOZezoZavistry_Public::PlanSaveToFile();
    EXPECT_EQ(plan.BCanSave(), r.expected);
    EXPECT_EQ(plan.m_file.m_eMode == EFileSaveMode::InPlace, r.inPlace);
    struct stat before = {};
    stat(plan.m_sFileName.c_str(), &before);
    CCapturedOutput captured(STDERR_FILENO);
    EXPECT_EQ(registry.BSaveToFile(), r.expected);
    EXPECT_EQ(captured.Text(), expand(r.lines));
    if (r.inPlace) {
      struct stat after;
      ASSERT_EQ(stat(plan.m_sFileName.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    if (!r.written.empty()) {
      UseRegistry(expand(r.written));
      CTestRegistry loaded;
      EXPECT_TRUE(loaded.BLoadFromFile(nullptr));
      EXPECT_EQ(loaded, registry);
    }
  }
}

// The save carries out the plan it makes, and decides nothing again: here
// the plan sees the directory's parent as one the user may not write (the
// permission check fails), so the save makes no directory and fails as the
// plan says, though mkdir itself would have worked.
TEST_F(PathRegistryTest, SaveCarriesOutItsPlan) {
  if (!BSyscallFaultsAvailable()) GTEST_SKIP() << "no system call filter here";
  const std::string directory = At("new/dir");
  UseRegistry(directory + "/tandempaths.vrpath");
  const CTestRegistry registry({"/rt"}, {"/config"}, {"/log"}, {});
  const int result = RunInForkedChild([&] {
    if (!BInjectSyscallFaults({{SYS_faccessat, EACCES}, {SYS_faccessat2, EACCES}})) {
      return false;
    }
    const SaveToFilePlan_t plan = CDOZezoZavistry_Public::PlanSaveToFile();
    CCapturedOutput captured(STDERR_FILENO);
    const bool saved = registry.BSaveToFile();
    return plan.m_nDirectoryError == EACCES && !saved &&
           captured.Text() == "Unable to create path registry directory " + directory + "\n";
  });
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(Path_Exists(At("new")));
}

// What stands at the registry's name when it does not load, and what a
// save of one that loads drops, as the load tells them.
TEST_F(PathRegistryTest, LoadTellsWhatStandsAtTheName) {
  using A = ERegistryAbsence;
  using L = EPathRegistryLoad;
  WriteFile(At("file"), "x");
  WriteFile(At("empty.vrpath"), "");
  WriteFile(At("bom.vrpath"), "\xef\xbb\xbf");
  ASSERT_EQ(mkdir(At("directory.vrpath").c_str(), 0755), 0);
  ASSERT_EQ(symlink(At("nowhere.vrpath").c_str(), At("dangling.vrpath").c_str()), 0);
  ASSERT_EQ(symlink("loop.vrpath", At("loop.vrpath").c_str()), 0);
  WriteFile(At("members.vrpath"),
            R"({"runtime": [], "mine": 1, "external_drivers": "x", "jsonid": "dozezozav",
                "version": 1, "config": null, "Log": []})");
  WriteFile(At("null_drivers.vrpath"), R"({"external_drivers": null, "log": ["/l"]})");
  struct Row {
    OptionalText file;  // under the temporary dir; nullopt: no file name
    L load;
    A absence;
    std::string linkTarget, readFailure;
    std::vector<std::string> dropped;
  } const rows[] = {
      {std::nullopt, L::Absent, A::NoFileName, "", "", {}},
      {"missing.vrpath", L::Absent, A::Nothing, "", "", {}},
      {"missing/reg.vrpath", L::Absent, A::Nothing, "", "", {}},
      {"file/reg.vrpath", L::Absent, A::Nothing, "", "", {}},
      {"dangling.vrpath", L::Absent, A::DanglingLink, At("nowhere.vrpath"), "", {}},
      {"empty.vrpath", L::Absent, A::EmptyFile, "", "", {}},
      {"bom.vrpath", L::Unparsable, A::NoFileName, "", "", {}},
      {"directory.vrpath", L::Unreadable, A::NoFileName, "", "not a regular file", {}},
      {"loop.vrpath", L::Unreadable, A::NoFileName, "", strerror(ELOOP), {}},
      {"members.vrpath", L::Loaded, A::NoFileName, "", "", {"Log", "external_drivers", "mine"}},
      {"null_drivers.vrpath", L::Loaded, A::NoFileName, "", "", {}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.file.value_or("(no file name)"));
    if (r.file) {
      UseRegistry(At(*r.file));
    } else {
      m_env.Unset("VR_PATHREG_OVERRIDE");
    }
    CTestRegistry registry;
    PathRegistryLoadDetails_t details;
    details.m_eAbsence = A::DanglingLink;  // the load sets every field
    details.m_sLinkTarget = details.m_sReadFailure = "untouched";
    details.m_vecDroppedMembers = {"untouched"};
    EXPECT_EQ(static_cast<int>(registry.LoadFromFile(nullptr, nullptr, &details)),
              static_cast<int>(r.load));
    EXPECT_EQ(static_cast<int>(details.m_eAbsence), static_cast<int>(r.absence));
    EXPECT_EQ(details.m_sLinkTarget, r.linkTarget);
    EXPECT_EQ(details.m_sReadFailure, r.readFailure);
    EXPECT_EQ(details.m_vecDroppedMembers, r.dropped);
  }
}

// A registry behind a link stays behind it; the file the link leads to is
// replaced.
TEST_F(PathRegistryTest, SaveKeepsALink) {
  ASSERT_EQ(mkdir(At("real").c_str(), 0755), 0);
  WriteFile(At("real/tandempaths.vrpath"), "{}");
  ASSERT_EQ(symlink("real/tandempaths.vrpath", At("link.vrpath").c_str()), 0);
  UseRegistry(At("link.vrpath"));
  const CTestRegistry registry({"/rt"}, {"/config"}, {"/log"}, {});
  ASSERT_TRUE(registry.BSaveToFile());

  struct stat st;
  ASSERT_EQ(lstat(At("link.vrpath").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  UseRegistry(At("real/tandempaths.vrpath"));
  CTestRegistry loaded;
  EXPECT_TRUE(loaded.BLoadFromFile(nullptr));
  EXPECT_EQ(loaded, registry);
}

// A registry with a second name (a hard link kept by the user, say) is
// saved under both: replacing it would cut the other name off.
TEST_F(PathRegistryTest, SaveReachesEveryNameOfTheRegistry) {
  const std::string file = At("tandempaths.vrpath"), other = At("backup.vrpath");
  WriteFile(file, "{}");
  ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
  UseRegistry(file);
  const CTestRegistry registry({"/rt"}, {"/config"}, {"/log"}, {"/drivers"});
  ASSERT_TRUE(registry.BSaveToFile());
  for (const std::string& name : {file, other}) {
    UseRegistry(name);
    CTestRegistry loaded;
    EXPECT_TRUE(loaded.BLoadFromFile(nullptr)) << name;
    EXPECT_EQ(loaded, registry) << name;
  }
}

// A registry its user may not write stays as it is, and the save says so.
// Root may write anything, so the save runs under the nobody account there;
// the directory is that account's, so that only the file's own mode stops it.
TEST_F(PathRegistryTest, SaveLeavesARegistryItMayNotWrite) {
  const bool root = geteuid() == 0;
  const std::string dir = At("dir");
  const std::string file = dir + "/tandempaths.vrpath";
  ASSERT_EQ(chmod(m_temp.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(file, "{ \"runtime\" : [ \"/old\" ] }");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  if (root) {
    ASSERT_EQ(chown(dir.c_str(), k_uidNobody, k_uidNobody), 0);
    ASSERT_EQ(chown(file.c_str(), k_uidNobody, k_uidNobody), 0);
  }
  UseRegistry(file);
  const std::string expectedLine = "Unable to write VR path registry to " + file + "\n";
  const int result = RunUnprivileged([&] {
    CCapturedOutput captured(STDERR_FILENO);
    const bool saved = CTestRegistry({"/new"}, {}, {}, {}).BSaveToFile();
    return !saved && captured.Text() == expectedLine;
  });
  if (result < 0) GTEST_SKIP() << "cannot drop root rights here";
  EXPECT_EQ(result, 1) << "the save succeeded or printed something else";
  EXPECT_EQ(ReadWholeFile(file), "{ \"runtime\" : [ \"/old\" ] }");
  EXPECT_EQ(EntriesStartingWith(dir, ".tandempaths.vrpath."), std::vector<std::string>{});
}

// A child running the save helper, its standard output (one byte per save)
// on a pipe. The destructor kills and reaps a child still running.
class CSaverProcess {
 public:
  CSaverProcess(int saves, int entries) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string savesText = std::to_string(saves);
    const std::string entriesText = std::to_string(entries);
    char* const argv[] = {const_cast<char*>(LARK_PATH_REGISTRY_TEST_HELPER),
                          const_cast<char*>(savesText.c_str()),
                          const_cast<char*>(entriesText.c_str()), nullptr};
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    m_readFd = fds[0];
  }
  ~CSaverProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Reap(std::chrono::seconds(10));
    }
    if (m_readFd >= 0) close(m_readFd);
  }
  CSaverProcess(const CSaverProcess&) = delete;
  CSaverProcess& operator=(const CSaverProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

  // Waits, at most `limit`, until `count` more saves are done. False when
  // the child ended or the time ran out first.
  bool WaitForSaves(int count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (count > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p = {m_readFd, POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      char c;
      const ssize_t r = read(m_readFd, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r != 1) return false;
      --count;
    }
    return true;
  }

  // True once the child has ended (its status in `status`).
  bool Ended(int* status) {
    if (m_pid <= 0) return true;
    pid_t r;
    do {
      r = waitpid(m_pid, status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    m_pid = -1;
    return true;
  }

  // Waits at most `limit` for the end, then kills. The wait status, or -1
  // when it had to be killed.
  int Reap(std::chrono::milliseconds limit) {
    int status = -1;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    if (pidfd >= 0) {
      pollfd p = {pidfd, POLLIN, 0};
      while (poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
      }
      close(pidfd);
    }
    if (!Ended(&status)) {
      kill(m_pid, SIGKILL);
      while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      m_pid = -1;
      return -1;
    }
    return status;
  }

 private:
  pid_t m_pid = -1;
  int m_readFd = -1;
};

constexpr int k_nEntries = 400;  // some 30 KB a save

// The registry is one of the two the saver alternates between, whole.
::testing::AssertionResult IsAWholeRegistry(const std::string& file) {
  CTestRegistry loaded;
  std::string error;
  if (!loaded.BLoadFromFile(&error)) return ::testing::AssertionFailure() << error;
  if (loaded == AlternatingRegistry(0, k_nEntries) || loaded == AlternatingRegistry(1, k_nEntries)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "a mixed registry: " << ReadWholeFile(file);
}

// A process that loads the registry again and again while another process
// saves it never sees less than a whole registry.
TEST_F(PathRegistryTest, ReaderNeverSeesAPartialSave) {
  const std::string file = At("tandempaths.vrpath");
  UseRegistry(file);
  ASSERT_TRUE(AlternatingRegistry(1, k_nEntries).BSaveToFile());

  CSaverProcess saver(300, k_nEntries);
  ASSERT_TRUE(saver.Started());
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int loads = 0, failures = 0, status = -1;
  std::string firstFailure;
  for (bool ended = false; !ended;) {
    ended = saver.Ended(&status);
    const ::testing::AssertionResult whole = IsAWholeRegistry(file);
    ++loads;
    if (!whole) {
      if (failures++ == 0) firstFailure = whole.message();
    }
    if (!ended && Clock::now() > deadline) {
      ADD_FAILURE() << "the saver did not finish in time";
      status = saver.Reap(std::chrono::milliseconds(0));
      break;
    }
  }
  EXPECT_EQ(failures, 0) << "in " << loads << " loads; first: " << firstFailure;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver status " << status;
  EXPECT_EQ(EntriesStartingWith(m_temp.path(), ".tandempaths.vrpath."),
            std::vector<std::string>{});
}

// A saver killed at random moments leaves a registry that loads, and at most
// its own temporary file; those of earlier kills are not cleaned up by later
// saves (one cannot tell them from a live save's), so each is removed here.
TEST_F(PathRegistryTest, KilledSaveLeavesAWholeRegistry) {
  const std::string file = At("tandempaths.vrpath");
  UseRegistry(file);
  ASSERT_TRUE(AlternatingRegistry(1, k_nEntries).BSaveToFile());

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int leftovers = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CSaverProcess saver(1000000, k_nEntries);
    ASSERT_TRUE(saver.Started());
    // Once it has saved at least once, load the registry a random number of
    // times (each load a check of its own), then kill the saver wherever it
    // is by then.
    ASSERT_TRUE(saver.WaitForSaves(1, std::chrono::seconds(10)));
    const int loads = std::uniform_int_distribution<int>(0, 20)(random);
    for (int i = 0; i < loads; ++i) EXPECT_TRUE(IsAWholeRegistry(file));
    ASSERT_EQ(kill(saver.Pid(), SIGKILL), 0);
    const int status = saver.Reap(std::chrono::seconds(10));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_TRUE(IsAWholeRegistry(file));
    const std::vector<std::string> temporaries =
        EntriesStartingWith(m_temp.path(), ".tandempaths.vrpath.");
    EXPECT_LE(temporaries.size(), 1u);
    for (const std::string& name : temporaries) {
      ++leftovers;
      EXPECT_EQ(unlink(At(name).c_str()), 0);
    }
  }
  RecordProperty("killed_saves_leaving_a_temporary_file", leftovers);
}

// A registry with two names is saved in place. Killed once its new text is
// on the disk but before the old text's length is cut off, the save leaves
// the new registry followed by spaces, which loads as it is under both
// names.
TEST_F(PathRegistryTest, InPlaceSaveKilledBeforeItsCutLoads) {
  if (!BSyscallFaultsAvailable()) GTEST_SKIP() << "no system call filter here";
  const std::string file = At("tandempaths.vrpath"), other = At("backup.vrpath");
  UseRegistry(file);
  ASSERT_TRUE(AlternatingRegistry(0, 40).BSaveToFile());
  ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
  const size_t oldLength = ReadWholeFile(file).size();
  const CTestRegistry registry({"/rt"}, {"/config"}, {"/log"}, {"/drivers"});

  const int result = RunInForkedChild(
      [&] { return BInjectSyscallFaults({{SYS_ftruncate, 0}}) && registry.BSaveToFile(); });
  EXPECT_EQ(result, -1) << "not killed";
  const std::string text = ReadWholeFile(file);
  EXPECT_EQ(text.size(), oldLength);
  EXPECT_EQ(text.back(), ' ');
  for (const std::string& name : {file, other}) {
    UseRegistry(name);
    CTestRegistry loaded;
    std::string error;
    EXPECT_TRUE(loaded.BLoadFromFile(&error)) << name << ": " << error;
    EXPECT_EQ(loaded, registry) << name;
  }
}

TEST(PathRegistryAppIdTest, InitTolvaAppIdTwice) {
  CScopedEnvironment env;
  env.Set("TolvaAppId", "1");
  env.Unset("TolvaGameId");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    EXPECT_EQ(CDOZezoZavistry_Public::InitTolvaAppId(), 614093u);
    EXPECT_STREQ(getenv("TolvaAppId"), "614093");
    EXPECT_STREQ(getenv("TolvaGameId"), "614093");
  }
}

}  // namespace
