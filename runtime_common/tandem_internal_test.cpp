/*
 * Tests the binding of the runtime's internal interfaces and the session that opens them. Rows()
 * builds a table of every binding from the binding macro list, and FakeGetter stands in for the
 * runtime's interface lookup: it hands out one address per version and records each request
 * together with whether the three helpers were set at that moment. The first fixture clears every
 * binding before and after each test, because the bindings and helpers are process-wide globals.
 * The second fixture runs against a simulated runtime library whose call transcript shows which
 * interfaces were actually fetched.
 */
#include "runtime_common/tandem_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/sim_testing.h"

namespace {

using namespace vr_internal;

// Taken while static objects are initialised, before main: the helpers must
// already be null then, whatever the order of initialisation.
const bool g_bHelpersNullBeforeMain = g_VRSettingHelper.Interface() == nullptr &&
                                      g_VRPathHelpers.Interface() == nullptr &&
                                      g_VRPropertyHelpers.Interface() == nullptr;

struct BindingRow {
  const char* version;
  std::function<const void*()> binding;  // through its accessor, where it has one
};

// The bindings in the order they must be fetched, read from the table.
const std::vector<BindingRow>& Rows() {
// A row with an accessor reads its binding through that accessor, so the test sees what callers
// see.
#define ROW_WITH_ACCESSOR(interface, binding, version, accessor) \
  {version, [] { return static_cast<const void*>(accessor()); }},
#define ROW_WITHOUT_ACCESSOR(interface, binding, version) \
  {version, [] { return static_cast<const void*>(binding); }},
  // Built once, in table order; each entry of the list expands into one brace-initialised row.
  static const std::vector<BindingRow> rows = {
      VR_INTERNAL_BINDINGS(ROW_WITH_ACCESSOR, ROW_WITHOUT_ACCESSOR)};
#undef ROW_WITH_ACCESSOR
#undef ROW_WITHOUT_ACCESSOR
  return rows;
}

// The client group and the driver-direct binding, bound after the main group.
#define COUNT_ROW(...) +1
// Each entry in the two groups expands to "+1", so the count comes from the table itself. With the
// five client versions and one driver-direct version listed in the hand-written test, it is
// 0+1+1+1+1+1+1 = 6. The tests take these to be the last rows of the table.
constexpr size_t k_nClientRows = 0 VR_INTERNAL_CLIENT_BINDINGS(COUNT_ROW, COUNT_ROW)
    VR_INTERNAL_DRIVER_DIRECT_BINDINGS(COUNT_ROW, COUNT_ROW);
#undef COUNT_ROW

// Answers a distinct address per version (or null for those listed in
// `nulls`) and records what it was asked, with the helpers' state at the
// moment of each call.
class FakeGetter {
 public:
  // A snapshot of the helpers taken before the answer is chosen, so it is recorded even for a
  // version that gets null.
  struct Call {
    std::string version;
    bool settingsHelperSet, pathsHelperSet, propertiesHelperSet;
  };

  explicit FakeGetter(std::vector<std::string> nulls = {}) : m_nulls(std::move(nulls)) {}

  // The lambda captures this, so the FakeGetter must outlive every use of the getter it returns.
  InterfaceGetter Getter() {
    return [this](const char* version) -> void* {
      m_calls.push_back({version, g_VRSettingHelper.Interface() != nullptr,
                         g_VRPathHelpers.Interface() != nullptr,
                         g_VRPropertyHelpers.Interface() != nullptr});
      // A version in `nulls` gets null even if it also has a row.
      for (const std::string& name : m_nulls) {
        if (name == version) return nullptr;
      }
      return AddressFor(version);
    };
  }

  // Row i gets &m_slots[i], so each row has its own address. Any version outside the table shares
  // the slot just past the last row, which needs fewer than 64 rows. The addresses are only
  // compared, never dereferenced.
  void* AddressFor(const std::string& version) {
    for (size_t i = 0; i < Rows().size(); ++i) {
      if (version == Rows()[i].version) return &m_slots[i];
    }
    return &m_slots[Rows().size()];
  }

  std::vector<Call> m_calls;

 private:
  std::vector<std::string> m_nulls;
  char m_slots[64] = {};
};

class TandemInternalBindings : public ::testing::Test {
 protected:
  // Clearing here as well as in TearDown keeps each test from depending on what an earlier test
  // left bound.
  void SetUp() override { CleanupInternalInterfaces(); }
  void TearDown() override { CleanupInternalInterfaces(); }

  // Checks the half-open range [first, last); the message numbers rows from 1.
  static void ExpectAllNull(size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      EXPECT_EQ(Rows()[i].binding(), nullptr) << "row " << i + 1 << " " << Rows()[i].version;
    }
  }
};

TEST_F(TandemInternalBindings, HelpersAreNullBeforeMain) { EXPECT_TRUE(g_bHelpersNullBeforeMain); }

// What the runtime is asked for, written out by hand once more: a slip in the
// table would pass every test that reads the table.
TEST_F(TandemInternalBindings, AsksForTheRuntimesVersionsInOrderAndInTheirGroups) {
  const std::vector<std::string> main = {
      "IVRRenderModels_006", "IVRRenderModelsInternal_XXX", "IVRResources_001",
      "IVRDriverManager_001", "IVRSettings_003", "IVRSettingsInternal_001", "IVRPaths_002",
      "IVRPathsInternal_XXX", "IVRProperties_001", "IVRPropertiesInternal_001",
      "IHeronInternal_XXX", "IVRDriverInputInternal_XXX", "IVRSystemLayerInternal_XXX",
      "IGrebeInternal_XXX", "LocalizationManager", "IEgretSystemInternal_XXX", "IVRInput_010",
      "IVRInputInternal_002", "IVRChaperone_004", "IVRChaperoneSetup_006",
      "IVRChaperoneInternal_XXX", "IVRChaperoneServerDriver_XXX", "IVRApplications_007",
      "IVRSystem_023", "IVRMailbox_002", "IVRDebug_001", "IVRBlockQueue_005",
      "IVRControlPanel_006", "IVRApplicationsInternal_XXX", "IVRNotificationsInternal_001"};
  const std::vector<std::string> client = {
      "IVROverlay_028", "IVROverlayInternal_XXX", "IVRExtendedDisplay_001",
      "IVRTrackedCameraInternal_XXX", "IVRCameraPassthroughInternal_001"};
  const std::vector<std::string> driverDirect = {"IVRDriverDirectInternal_XXX"};

  // Every request is answered with null, so this checks that each group asks for all of its
  // versions even when none is found.
  auto asked = [](const std::function<void(InterfaceGetter)>& bind) {
    std::vector<std::string> versions;
    bind([&versions](const char* version) -> void* {
      versions.push_back(version);
      return nullptr;
    });
    return versions;
  };
  // False leaves out the client group, so only the main group is asked for.
  EXPECT_EQ(main, asked([](InterfaceGetter g) { InitInternalInterfaces(g, false); }));
  std::vector<std::string> clientAndDriverDirect = client;
  clientAndDriverDirect.insert(clientAndDriverDirect.end(), driverDirect.begin(), driverDirect.end());
  // Client initialisation asks for its own group and then the driver-direct binding.
  EXPECT_EQ(clientAndDriverDirect, asked(InitInternalClientInterfaces));
  EXPECT_EQ(driverDirect, asked(InitInternalDriverDirectInterface));
}

TEST_F(TandemInternalBindings, BindsEveryRowInOrderAndTheHelpersRightAfterTheirGroup) {
  FakeGetter fake;
  InitInternalInterfaces(fake.Getter(), true);

  ASSERT_EQ(fake.m_calls.size(), Rows().size());
  for (size_t i = 0; i < Rows().size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1) + " " + Rows()[i].version);
    const FakeGetter::Call& call = fake.m_calls[i];
    EXPECT_EQ(call.version, Rows()[i].version);
    // The stored binding must be exactly the address the getter answered for that version.
    EXPECT_EQ(Rows()[i].binding(), fake.AddressFor(Rows()[i].version));
    // Rows 1-6 come before the settings helper is set, 7-8 before the
    // paths helper, 9-10 before the properties helper.
    EXPECT_EQ(call.settingsHelperSet, i >= 6);
    EXPECT_EQ(call.pathsHelperSet, i >= 8);
    EXPECT_EQ(call.propertiesHelperSet, i >= 10);
  }

  // The public accessors hand back the helper objects themselves, and each helper wraps the raw
  // interface bound for its row.
  EXPECT_EQ(VRSettings(), &g_VRSettingHelper);
  EXPECT_EQ(VRPaths(), &g_VRPathHelpers);
  EXPECT_EQ(VRProperties(), &g_VRPropertyHelpers);
  EXPECT_EQ(g_VRSettingHelper.Interface(), VRSettingsRaw());
  EXPECT_EQ(g_VRPathHelpers.Interface(), VRPathsRaw());
  EXPECT_EQ(g_VRPropertyHelpers.Interface(), VRPropertiesRaw());
}

TEST_F(TandemInternalBindings, ClientGroupOnlyWhenAskedFor) {
  FakeGetter fake;
  InitInternalInterfaces(fake.Getter(), false);
  // Only the main group is requested; the client rows that make up the tail of the table stay
  // null.
  EXPECT_EQ(fake.m_calls.size(), Rows().size() - k_nClientRows);
  ExpectAllNull(Rows().size() - k_nClientRows, Rows().size());

  // Clearing the bindings between the two steps lets the final check show that client
  // initialisation writes no main row.
  CleanupInternalInterfaces();
  FakeGetter client;
  InitInternalClientInterfaces(client.Getter());
  ASSERT_EQ(client.m_calls.size(), k_nClientRows);
  for (size_t i = 0; i < k_nClientRows; ++i) {
    // The client rows are the last k_nClientRows rows of the table, in request order.
    const BindingRow& row = Rows()[Rows().size() - k_nClientRows + i];
    EXPECT_EQ(client.m_calls[i].version, row.version) << "client row " << i;
    EXPECT_EQ(row.binding(), client.AddressFor(row.version)) << "client row " << i;
  }
  ExpectAllNull(0, Rows().size() - k_nClientRows);
}

TEST_F(TandemInternalBindings, NullAnswersAreStoredAndHideTheHelpers) {
  FakeGetter first;
  // The first binding makes every row non-null, so the nulls that follow can only come from the
  // second binding overwriting them.
  InitInternalInterfaces(first.Getter(), true);
  // A second binding overwrites every row, nulls included.
  FakeGetter fake({"IVRSettings_003", "IVRPaths_002", "IVRProperties_001", "IVRSystem_023"});
  InitInternalInterfaces(fake.Getter(), true);

  EXPECT_EQ(fake.m_calls.size(), Rows().size());
  EXPECT_EQ(VRSettingsRaw(), nullptr);
  // Once the raw settings row is null, the helper's accessor answers null rather than an empty
  // helper.
  EXPECT_EQ(VRSettings(), nullptr);
  EXPECT_EQ(VRPaths(), nullptr);
  EXPECT_EQ(VRProperties(), nullptr);
  EXPECT_EQ(g_VRSettingHelper.Interface(), nullptr);
  EXPECT_EQ(VRSystem(), nullptr);
  // Rows that are not in the null list still get their own addresses.
  EXPECT_EQ(VRInputInternal(), fake.AddressFor("IVRInputInternal_002"));
}

TEST_F(TandemInternalBindings, EmptyGetterThrowsBeforeBindingAnything) {
  // Calling an empty std::function throws on the first request, before any row is written.
  EXPECT_THROW(InitInternalInterfaces(InterfaceGetter(), true), std::bad_function_call);
  EXPECT_THROW(InitInternalClientInterfaces(InterfaceGetter()), std::bad_function_call);
  EXPECT_THROW(InitInternalDriverDirectInterface(InterfaceGetter()), std::bad_function_call);
  ExpectAllNull(0, Rows().size());
}

TEST_F(TandemInternalBindings, CleanupResetsBindingsAndHelpers) {
  FakeGetter fake;
  InitInternalInterfaces(fake.Getter(), true);
  CleanupInternalInterfaces();
  ExpectAllNull(0, Rows().size());
  EXPECT_EQ(g_VRSettingHelper.Interface(), nullptr);
  EXPECT_EQ(g_VRPathHelpers.Interface(), nullptr);
  EXPECT_EQ(g_VRPropertyHelpers.Interface(), nullptr);
  EXPECT_EQ(VRSettings(), nullptr);
}

// The session and the cache against the simulated runtime library, which
// records every call in a transcript.
class TandemSession : public ::testing::Test {
 protected:
  // Every test reads the transcript, so it needs a path to one.
  void SetUp() override { ASSERT_FALSE(m_sim.TranscriptPath().empty()); }
  void TearDown() override { vr::VR_ShutdownInternal(); }

  // An empty answer means the scenario was not accepted.
  void UseScenario(const std::string& json) { ASSERT_FALSE(m_sim.UseScenario(json).empty()); }
  std::string Transcript() const { return m_sim.TranscriptPath(); }
  // Counts the VR_GetGenericInterface calls in the transcript that asked for `version`.
  size_t Fetches(const std::string& version) const {
    size_t count = 0;
    for (const Json::Value& call : sim::CallsNamed(m_sim.Transcript(), "VR_GetGenericInterface")) {
      if (call["version"].asString() == version) ++count;
    }
    return count;
  }

  sim::ScopedSimEnvironment m_sim;
};

TEST_F(TandemSession, OpensAndHandsOverTypeAndStartupInfo) {
  vr::EVRInitError error = vr::VRInitError_Unknown;
  vr::IVRSystem* system =
      vr::TandemInternal_OpenSession(&error, vr::VRApplication_Bootstrapper, "{ \"a\" : 1 }\n");
  EXPECT_EQ(error, vr::VRInitError_None);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system, vr::VRSystem());
  EXPECT_EQ(vr::VRToken(), vr::VR_GetInitToken());

  // The open must reach the library exactly once, with the application type and the startup text
  // passed unchanged.
  const std::vector<Json::Value> opens =
      sim::CallsNamed(sim::ReadTranscript(Transcript()), "VR_InitInternal2");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["type"].asInt(), 7);
  EXPECT_EQ(opens[0]["startup_info"].asString(), "{ \"a\" : 1 }\n");
}

TEST_F(TandemSession, FailedOpensAnswerNoSystem) {
  struct Case {
    const char* scenario;
    vr::EVRApplicationType type;
    int expectedError;
    bool expectShutdown;
  };
  // Each scenario makes the open fail in a different way; only the invalid-system case expects the
  // session to be shut down after it opened.
  const Case cases[] = {
      {R"({"init_error": 143})", vr::VRApplication_Bootstrapper, 143, false},
      {R"({"init_error": 108})", vr::VRApplication_Bootstrapper, 108, false},
      {R"({"background_init_error": 110})", vr::VRApplication_Background, 110, false},
      {R"({"system_interface_valid": false})", vr::VRApplication_Bootstrapper, 105, true},
      {R"({"missing_interfaces": ["IVRSystem_023"]})", vr::VRApplication_Bootstrapper, 0, false},
      {R"({"init_error": "x"})", vr::VRApplication_Bootstrapper, 1, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].scenario);
    // Removing the transcript makes each case count only its own calls.
    remove(Transcript().c_str());
    UseScenario(cases[i].scenario);
    vr::EVRInitError error = vr::VRInitError_None;
    testing::internal::CaptureStderr();  // the bad scenario's complaint
    EXPECT_EQ(vr::TandemInternal_OpenSession(&error, cases[i].type, nullptr), nullptr);
    // The captured text is discarded; capturing only keeps it out of the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, cases[i].expectedError);
    EXPECT_EQ(sim::CallsNamed(sim::ReadTranscript(Transcript()), "VR_ShutdownInternal").size(),
              cases[i].expectShutdown ? 1u : 0u);
  }
}

TEST_F(TandemSession, CachedGettersFetchOncePerToken) {
  ASSERT_NE(vr::TandemInternal_OpenSession(nullptr, vr::VRApplication_Bootstrapper, nullptr),
            nullptr);
  vr::IVRSettings* settings = vr::VRSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(vr::VRSettings(), settings);
  EXPECT_NE(vr::VRApplications(), nullptr);
  vr::VRApplications();
  // Two reads of each getter fetch the interface only once while the token stays the same.
  EXPECT_EQ(Fetches("IVRSettings_003"), 1u);
  EXPECT_EQ(Fetches("IVRApplications_007"), 1u);
  EXPECT_EQ(Fetches("IVRSystem_023"), 1u);

  // A new open clears the cache.
  ASSERT_NE(vr::TandemInternal_OpenSession(nullptr, vr::VRApplication_Bootstrapper, nullptr),
            nullptr);
  vr::VRSettings();
  // After the second open the first read fetches again, so the count reaches two.
  EXPECT_EQ(Fetches("IVRSettings_003"), 2u);
}

TEST_F(TandemSession, ChangingTokenRefetchesAtEveryRead) {
  // The scenario changes the init token at every read, so every cached getter misses.
  UseScenario(R"({"init_token_changes": true})");
  ASSERT_NE(vr::TandemInternal_OpenSession(nullptr, vr::VRApplication_Bootstrapper, nullptr),
            nullptr);
  vr::VRSettings();
  vr::VRSettings();
  vr::VRSettings();
  EXPECT_EQ(Fetches("IVRSettings_003"), 3u);
  // With the token changing, the module context keeps no system pointer.
  EXPECT_EQ(vr::TandemInternal_ModuleContext().m_pVRSystem, nullptr);
}

}  // namespace
