/*
 * Checks the two init error lookups against fixed expectations: chosen codes with both results, a
 * scan that ties identifier prefixes to code ranges and English suffixes to the code, every
 * English text verbatim, and the sharing of the fallback buffer. The E helper lets each test feed
 * raw integers, including values such as -1 and INT32_MIN, into the lookups. The count of 100
 * texts asserted by the scan is what lets EveryEnglishText stand for every text.
 */
#include "runtime_common/init_error_strings.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

// A plain cast, so an int that names no enumerator still reaches the lookups unchanged.
vr::EVRInitError E(int code) { return static_cast<vr::EVRInitError>(code); }

TEST(InitErrorStrings, Lookups) {
  // Where english equals id, the code has an identifier but no English row; where both read
  // "Unknown error", the code is in neither table. Rows sit beside table gaps, such as 168 after
  // 167, 210 between 209 and 211, and 1100 and 1116 around the 1101..1115 run, so an off-by-one
  // table edit shows up.
  struct Case {
    int code;
    const char* id;
    const char* english;
  } const cases[] = {
      {0, "VRInitError_None", "No Error (0)"},
      {1, "VRInitError_Unknown", "VRInitError_Unknown"},
      {105, "VRInitError_Init_InterfaceNotFound", "Interface Not Found (105)"},
      {141, "VRInitError_Init_WrenStartupFailed", "VRInitError_Init_WrenStartupFailed"},
      {143, "VRInitError_Init_AlreadyRunning", "VRInitError_Init_AlreadyRunning"},
      {167, "VRInitError_Init_FinchPathFailure",
       "VR Dashboard startup failed, path error (167)"},
      {215, "VRInitError_Driver_WirelessHmdNotConnected",
       "A wireless HMD driver is present, but the wireless HMD has not connected yet (215)"},
      {310, "VRInitError_IPC_NamespaceUnavailable", "Shared IPC Namespace Unavailable (310)"},
      {499, "VRInitError_Compositor_FailedToInitializeEncoder",
       "Driver unable to initialize video encoder (499)"},
      {500, "VRInitError_Compositor_CreateBlurTexture", "VRInitError_Compositor_CreateBlurTexture"},
      {1115, "VRInitError_VendorSpecific_HmdFound_UnexpectedConfiguration_1",
       "HMD found, but problems with the data (1115)"},
      {1150, "VRInitError_VendorSpecific_Fjord_UnlockRequired",
       "VRInitError_VendorSpecific_Fjord_UnlockRequired"},
      {2000, "VRInitError_Tolva_TolvaInstallationNotFound",
       "Unable to find Tolva installation (2000)"},
      {210, "Unknown error (210)", "Unknown error (210)"},
      {168, "Unknown error (168)", "Unknown error (168)"},
      {501, "Unknown error (501)", "Unknown error (501)"},
      {1003, "Unknown error (1003)", "Unknown error (1003)"},
      {1100, "Unknown error (1100)", "Unknown error (1100)"},
      {1116, "Unknown error (1116)", "Unknown error (1116)"},
      {1999, "Unknown error (1999)", "Unknown error (1999)"},
      {2001, "Unknown error (2001)", "Unknown error (2001)"},
      {-1, "Unknown error (-1)", "Unknown error (-1)"},
      // The fallback prints the code signed, whatever its size.
      {INT32_MIN, "Unknown error (-2147483648)", "Unknown error (-2147483648)"},
  };
  // Each EXPECT_STREQ compares the returned pointer before the next call, which matters because
  // both functions can hand back the same shared buffer.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    // Adds the row index and code to any failure inside this iteration, since the loop body alone
    // does not say which row failed.
    SCOPED_TRACE(testing::Message() << "row " << i << " code " << cases[i].code);
    EXPECT_STREQ(GetIDForVRInitError(E(cases[i].code)), cases[i].id);
    EXPECT_STREQ(GetEnglishStringForHmdError(E(cases[i].code)), cases[i].english);
  }
}

TEST(InitErrorStrings, EnumerationAndTablesAgree) {
  // Pins a few enumerators to their numbers so the scan below, which works from plain integers, is
  // known to line up with the enumeration.
  EXPECT_EQ(vr::VRInitError_None, 0);
  EXPECT_EQ(vr::VRInitError_Init_InterfaceNotFound, 105);
  EXPECT_EQ(vr::VRInitError_Init_AlreadyRunning, 143);
  EXPECT_EQ(vr::VRInitError_Tolva_TolvaInstallationNotFound, 2000);

  // Every identifier is "VRInitError_" + its group, chosen by the code; every
  // English text ends in " (<code>)"; 220 identifiers and 100 texts in all.
  int identifiers = 0, texts = 0;
  // The range runs past both ends of the listed codes, 0 to 2000, so an identifier placed just
  // outside them is still counted and checked.
  for (int code = -5; code <= 2100; ++code) {
    std::string id = GetIDForVRInitError(E(code));
    // rfind at position 0 tests only for a prefix; codes with no identifier are skipped and count
    // toward neither total.
    if (id.rfind("Unknown error (", 0) == 0) continue;
    ++identifiers;
    SCOPED_TRACE(testing::Message() << "code " << code << " " << id);
    // The group follows from the code: 0 and 1 have none, 105 is Init_, 215 Driver_, 310 IPC_, 499
    // and 500 Compositor_, 1115 VendorSpecific_, and 2000 and above Tolva_.
    const char* group = code <= 1       ? ""
                        : code < 200    ? "Init_"
                        : code < 300    ? "Driver_"
                        : code < 400    ? "IPC_"
                        : code < 1000   ? "Compositor_"
                        : code < 2000   ? "VendorSpecific_"
                                        : "Tolva_";
    EXPECT_EQ(id.rfind(std::string("VRInitError_") + group, 0), 0u);
    std::string english = GetEnglishStringForHmdError(E(code));
    // Without an English row the English lookup returns the identifier itself, so a difference
    // means a text was found. Skipped codes never get here, so an English row whose code lacks an
    // identifier would not be counted.
    if (english != id) {
      ++texts;
      std::string suffix = " (" + std::to_string(code) + ")";
      // substr throws when its start lies past the end, so a too-short text is stopped here first;
      // a failing ASSERT returns from the whole test, not just this iteration.
      ASSERT_GE(english.size(), suffix.size());
      EXPECT_EQ(english.substr(english.size() - suffix.size()), suffix);
    }
  }
  // These totals cover only codes from -5 to 2100, and adding or removing a row in that range
  // means updating them.
  EXPECT_EQ(identifiers, 220);
  EXPECT_EQ(texts, 100);
}

// Every English text, each one: they reach the log word for word, so one
// changed character is a fault. With the count of 100 above, no code has a
// text that is not here.
TEST(InitErrorStrings, EveryEnglishText) {
  struct Case {
    int code;
    const char* english;
  } const cases[] = {
      {0, "No Error (0)"},
      {100, "Installation Not Found (100)"},
      {101, "Installation Corrupt (101)"},
      {102, "grebe Shared Lib Not Found (102)"},
      {103, "File Not Found (103)"},
      {104, "Factory Function Not Found (104)"},
      {105, "Interface Not Found (105)"},
      {106, "Invalid Interface (106)"},
      {107, "User Config Directory Invalid (107)"},
      {108, "Hmd Not Found (108)"},
      {109, "Not Initialized (109)"},
      {110, "Installation path could not be located (110)"},
      {111, "Config path could not be located (111)"},
      {112, "Log path could not be located (112)"},
      {113, "Unable to write path registry (113)"},
      {114, "App info manager init failed (114)"},
      {115, "Internal Retry (115)"},
      {116, "User Canceled Init (116)"},
      {117, "Another app was already launching (117)"},
      {118, "Settings manager init failed (118)"},
      {119, "VR system shutting down (119)"},
      {120, "Too many tracked objects (120)"},
      {121, "Not starting heron for background app (121)"},
      {122, "The requested interface is incompatible with the compositor and the compositor is running (122)"},
      {123, "This interface is not available to utility applications (123)"},
      {124, "heron internal error (124)"},
      {125, "Hmd DriverId is invalid (125)"},
      {126, "Hmd Not Found Presence Failed (126)"},
      {127, "VR Monitor Not Found (127)"},
      {128, "VR Monitor startup failed (128)"},
      {129, "Low Power Watchdog Not Supported (129)"},
      {130, "Invalid Application Type (130)"},
      {131, "Not available to watchdog apps (131)"},
      {132, "Watchdog disabled in settings (132)"},
      {133, "VR Dashboard Not Found (133)"},
      {134, "VR Dashboard startup failed (134)"},
      {135, "VR Home Not Found (135)"},
      {136, "VR home startup failed (136)"},
      {137, "Rebooting In Progress (137)"},
      {138, "Firmware Update In Progress (138)"},
      {139, "Firmware Recovery In Progress (139)"},
      {140, "USB Service Busy (140)"},
      {160, "VR Dashboard startup failed, crane was pending for too long (160)"},
      {161, "VR Dashboard startup failed, attempt to communicate with crane timed out (161)"},
      {162, "VR Dashboard startup failed, crane was stopped (162)"},
      {163, "VR Dashboard startup failed, finch was already running (163)"},
      {164, "VR Dashboard startup failed, required files did not copy correctly (164)"},
      {165, "VR Dashboard startup failed, unable to create appropriate token (165)"},
      {166, "VR Dashboard startup failed, unable to create appropriate environment (166)"},
      {167, "VR Dashboard startup failed, path error (167)"},
      {200, "Driver Failed (200)"},
      {201, "Driver Not Known (201)"},
      {202, "HMD Not Known (202)"},
      {203, "Driver Not Loaded (203)"},
      {204, "Driver runtime is out of date (204)"},
      {205, "HMD already in use by another application (205)"},
      {206, "Device is not calibrated (206)"},
      {207, "Device Calibration is invalid (207)"},
      {208, "HMD detected over USB, but Monitor not found (208)"},
      {209, "Driver Tracked Device Interface unknown (209)"},
      {211, "Hmd DriverId is our of bounds (211)"},
      {212, "HMD detected over USB, but Monitor may be mirrored instead of extended (212)"},
      {213, "On laptop, HMD detected over USB, but Monitor not found (213)"},
      {214, "The current HMD requires an additional driver that is not installed (214)"},
      {215, "A wireless HMD driver is present, but the wireless HMD has not connected yet (215)"},
      {300, "VR Server Init Failed (300)"},
      {301, "Connect to VR Server Failed (301)"},
      {302, "Shared IPC State Init Failed (302)"},
      {303, "Shared IPC Compositor Init Failed (303)"},
      {304, "Shared IPC Mutex Init Failed (304)"},
      {305, "Shared IPC Failed (305)"},
      {306, "Shared IPC Compositor Connect Failed (306)"},
      {307, "Shared IPC Compositor Invalid Connect Response (307)"},
      {308, "Shared IPC Connect Failed After Multiple Attempts (308)"},
      {309, "Shared IPC Connect Failed After Target Exited (309)"},
      {310, "Shared IPC Namespace Unavailable (310)"},
      {400, "Compositor failed to initialize (400)"},
      {401, "Compositor failed to find DX11 hardware (401)"},
      {402, "Compositor requires mandatory firmware update (402)"},
      {403, "Compositor initialization succeeded, but overlay init failed (403)"},
      {404, "Compositor initialization succeeded, but screenshot init failed (404)"},
      {405, "Compositor unable to create graphics device (405)"},
      {499, "Driver unable to initialize video encoder (499)"},
      {1000, "Unable to connect to Oculus Runtime (1000)"},
      {1101, "HMD found, but can not open device (1101)"},
      {1102, "HMD found, but unable to request config (1102)"},
      {1103, "HMD found, but no stored config (1103)"},
      {1104, "HMD found, but config too big (1104)"},
      {1105, "HMD found, but config too small (1105)"},
      {1106, "HMD found, but unable to init ZLib (1106)"},
      {1107, "HMD found, but problems with the data (1107)"},
      {1108, "HMD found, but problems with the data (1108)"},
      {1109, "HMD found, but problems with the data (1109)"},
      {1110, "HMD found, but problems with the data (1110)"},
      {1111, "HMD found, but problems with the data (1111)"},
      {1112, "HMD found, but problems with the data (1112)"},
      {1113, "HMD found, but failed configuration check (1113)"},
      {1114, "Unable to connect to Oculus Runtime, possible bad install (1114)"},
      {1115, "HMD found, but problems with the data (1115)"},
      {2000, "Unable to find Tolva installation (2000)"},
  };
  // A text added to the table raises the scan's count above 100; once that count is updated, this
  // assertion fails until the new row is added here too.
  ASSERT_EQ(100u, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << " code " << cases[i].code);
    EXPECT_STREQ(cases[i].english, GetEnglishStringForHmdError(E(cases[i].code)));
  }
}

TEST(InitErrorStrings, FallbackTextSharesOneBuffer) {
  // 210 has no identifier, so this pointer is the shared buffer.
  const char* first = GetIDForVRInitError(E(210));
  EXPECT_STREQ(first, "Unknown error (210)");
  // -7 has neither an English row nor an identifier, so the English lookup delegates and rewrites
  // the same buffer.
  const char* second = GetEnglishStringForHmdError(E(-7));
  // Compares addresses, not text: both calls returned the same buffer.
  EXPECT_EQ(first, second);
  // The first pointer now reads the second call's text, so keeping a fallback text past the next
  // fallback call takes a copy.
  EXPECT_STREQ(first, "Unknown error (-7)");
}

}  // namespace
