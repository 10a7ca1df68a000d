#include "runtime_common/path_registry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_utils.h"
#include "base/path_utils.h"
#include "testing/lark_process.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir_test.h"

namespace {

using Paths = std::vector<std::string>;

std::string Describe(const Paths& paths) {
  std::string text;
  for (const std::string& path : paths) text += "[" + path + "]";
  return text;
}

TEST(CollapseDuplicatePaths, KeepsTheFirstOfEachPathAsItWas) {
  struct Row {
    Paths input;
    Paths expected;
  } const rows[] = {
      {{}, {}},
      {{"/a/", "/a", "/b", "/a//", "/b/"}, {"/a/", "/b"}},
      // Byte for byte: no compaction, and case counts.
      {{"/a/./b", "/a/b", "/A/b"}, {"/a/./b", "/a/b", "/A/b"}},
      {{"/", "//", "/x"}, {"/", "/x"}},
      {{"", "", "rel", "rel/"}, {"", "rel"}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ": " + Describe(rows[i].input));
    Paths paths = rows[i].input;
    CollapseDuplicatePaths(paths);
    EXPECT_EQ(rows[i].expected, paths) << Describe(paths);
  }
}

// A registry whose lists the tests can see.
class VisibleRegistry : public CDOZezoZavistry {
 public:
  const Paths& Runtime() const { return m_vecRuntimePaths; }
  const Paths& Config() const { return m_vecConfigPaths; }
  const Paths& LogPaths() const { return m_vecLogPaths; }
};

TEST(PathRegistrySetters, NewPathGoesFirstWithoutTrailingSeparatorsAndOlderCopyGoes) {
  VisibleRegistry registry;
  registry.SetRuntimePath("/rt");
  registry.SetRuntimePath("/gone//");
  EXPECT_EQ((Paths{"/gone", "/rt"}), registry.Runtime());
  registry.SetRuntimePath("/rt/");
  EXPECT_EQ((Paths{"/rt", "/gone"}), registry.Runtime());
  EXPECT_EQ("/rt", registry.GetRuntimePath());

  // One rule for the three lists, each on its own.
  registry.SetConfigPath("/c/");
  registry.SetLogPath("/l");
  registry.SetLogPath("/l2");
  EXPECT_EQ((Paths{"/c"}), registry.Config());
  EXPECT_EQ((Paths{"/l2", "/l"}), registry.LogPaths());
  EXPECT_EQ((Paths{"/rt", "/gone"}), registry.Runtime());
}

class DefaultPathsTest : public CTempHomeTest {
 protected:

  void MakeTolvaDirectory() {
    ASSERT_EQ(0, mkdir((m_sHome + "/.tolva").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_sHome + "/.tolva/tolva").c_str(), 0700));
  }

  CRecordingLogSink m_sink;
};

TEST_F(DefaultPathsTest, BelowThePlatformClientDirectoryWhenItExists) {
  MakeTolvaDirectory();
  EXPECT_EQ(m_sHome + "/.tolva/tolva", CDOZezoZavistry::GetTolvaPath());
  EXPECT_EQ(m_sHome + "/.tolva/tolva/logs", CDOZezoZavistry::GetVRLogPathFromTolvaOrOS());
  EXPECT_EQ(m_sHome + "/.tolva/tolva/config", CDOZezoZavistry::GetVRConfigPathFromTolvaOrOS());
  EXPECT_TRUE(m_sink.Texts().empty());
}

TEST_F(DefaultPathsTest, BelowTheConfigurationDirectoryOtherwiseEachFinderSayingSo) {
  EXPECT_EQ("", CDOZezoZavistry::GetTolvaPath());
  EXPECT_EQ(m_sHome + "/.config/tandem/logs", CDOZezoZavistry::GetVRLogPathFromTolvaOrOS());
  EXPECT_EQ(m_sHome + "/.config/tandem/config", CDOZezoZavistry::GetVRConfigPathFromTolvaOrOS());
  EXPECT_EQ((Paths{"[System] No Tolva Path available.\n", "[System] No Tolva Path available.\n"}),
            m_sink.Texts());

  m_env.Set("XDG_CONFIG_HOME", At("xdg"));
  EXPECT_EQ(At("xdg") + "/tandem/logs", CDOZezoZavistry::GetVRLogPathFromTolvaOrOS());
}

TEST_F(DefaultPathsTest, NothingWithoutHome) {
  m_env.Unset("HOME");
  EXPECT_EQ("", CDOZezoZavistry::GetTolvaPath());
  EXPECT_EQ("", CDOZezoZavistry::GetVRLogPathFromTolvaOrOS());
  EXPECT_EQ("", CDOZezoZavistry::GetVRConfigPathFromTolvaOrOS());
  EXPECT_EQ((Paths{"[System] No Tolva Path available.\n",
                   "[System] No OS path for logs available\n",
                   "[System] No Tolva Path available.\n",
                   "[System] No OS path for config available\n"}),
            m_sink.Texts());
}

// The platform client directory's name is built in 260 bytes. A home whose
// name fills them would be cut to a shorter name that may be another,
// existing directory: that one must not be taken.
TEST_F(DefaultPathsTest, PlatformClientPathThatDoesNotFitIsNone) {
  const std::string suffix = "/.tolva/tolva";
  ASSERT_LT(m_sHome.size() + suffix.size(), 259u);
  // Make home + suffix exactly 260 characters: cut to 259, it would end
  // in ".tolva/tolv".
  std::string home = m_sHome + "/" + std::string(259 - m_sHome.size() - 1 - suffix.size() + 1, 'h');
  ASSERT_EQ(260u, home.size() + suffix.size());
  const std::string cut = (home + suffix).substr(0, 259);
  ASSERT_EQ("/.tolva/tolv", cut.substr(cut.size() - 12));
  ASSERT_EQ(0, mkdir(home.c_str(), 0700));
  ASSERT_EQ(0, mkdir((home + "/.tolva").c_str(), 0700));
  ASSERT_EQ(0, mkdir(cut.c_str(), 0700));
  ASSERT_EQ(0, mkdir((home + suffix).c_str(), 0700));
  m_env.Set("HOME", home);
  EXPECT_EQ("", CDOZezoZavistry::GetTolvaPath());

  // One character shorter it fits and is found.
  const std::string shorter = home.substr(0, home.size() - 1);
  ASSERT_EQ(0, mkdir(shorter.c_str(), 0700));
  ASSERT_EQ(0, mkdir((shorter + "/.tolva").c_str(), 0700));
  ASSERT_EQ(0, mkdir((shorter + suffix).c_str(), 0700));
  m_env.Set("HOME", shorter);
  EXPECT_EQ(shorter + suffix, CDOZezoZavistry::GetTolvaPath());
}

// This test binary does not lie in a "bin" directory: two levels up from
// where the program itself lies.
TEST(GetModuleRelativeRuntimeDir, TwoLevelsAboveTheModuleOutsideBin) {
  const std::string module = Path_GetThisModulePath();
  ASSERT_EQ(Path_GetExecutablePath(), module);
  ASSERT_EQ('/', module[0]) << module;
  const std::string directory = Path_StripFilename(module);
  ASSERT_NE("bin", Path_StripDirectory(directory));
  const std::string expected = Path_StripFilename(Path_StripFilename(directory)) + "/";
  EXPECT_EQ(expected, GetModuleRelativeRuntimeDir());
}

// Code in a shared library lies where the library was loaded from: one
// level above a "bin" directory in any letter case, two levels above any
// other.
TEST(GetModuleRelativeRuntimeDir, FromWhereASharedLibraryLies) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string library = ReadWholeFile(LARK_MODULE_DIR_TEST_LIBRARY);
  ASSERT_FALSE(library.empty());
  struct Row {
    std::string place;     // of the library's copy, below the directory
    std::string expected;  // below the directory
  } const rows[] = {
      {"a/bin/libmodule.so", "a/"},
      {"b/BIN/libmodule.so", "b/"},
      {"c/bin/linux64/libmodule.so", "c/"},
      {"d/lib/libmodule.so", ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string path = dir.At(rows[i].place);
    SCOPED_TRACE("row " + std::to_string(i) + ": " + path);
    ASSERT_TRUE(BCreateDirectoryRecursive(Path_StripFilename(path).c_str()));
    ASSERT_TRUE(ScopedTempDir::WriteFile(path, library));
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    const auto function =
        reinterpret_cast<const char* (*)()>(dlsym(handle, "ModuleRelativeRuntimeDir"));
    EXPECT_NE(nullptr, function) << dlerror();
    if (function) {
      EXPECT_EQ(dir.At(rows[i].expected), function());
    }
    dlclose(handle);
  }
}

}  // namespace
