#pragma once
// The runtime session as the program holds it: the init token, the cache of
// the public interfaces with its cached getters, the opening of a session,
// and the process-wide bindings of the runtime's internal interfaces with
// their accessors in namespace vr_internal.
//
// Failure convention: nothing here reports an error of its own. A session
// that cannot be opened answers a null system interface with the reason in
// the error out-parameter; an interface the library does not serve is stored
// and answered as null. Callers test for null before calling through a
// pointer. Everything here is meant for the main thread and takes no locks.

#include <cstdint>
#include <functional>

#include "tandem_api/tandem_api.h"

// The bindings of the runtime's internal interfaces, one row each, in the
// order they are fetched: X(interface, binding, version, accessor) for a
// binding with an accessor in vr_internal, N(interface, binding, version)
// for one without. The declarations, definitions, accessors, binding and
// clean-up below are all expanded from these lists.
//
// The main group, bound by InitInternalInterfaces.
#define VR_INTERNAL_MAIN_BINDINGS(X, N) \
  X(IVRRenderModels, g_pRenderModels, "IVRRenderModels_006", VRRenderModels) \
  X(IVRRenderModelsInternal, g_pRenderModelsInternal, "IVRRenderModelsInternal_XXX", VRRenderModelsInternal) \
  X(IVRResources, g_pVRResources, "IVRResources_001", VRResources) \
  X(IVRDriverManager, g_pVRDriverManager, "IVRDriverManager_001", VRDriverManager) \
  X(IVRSettings, g_pVRSettings, "IVRSettings_003", VRSettingsRaw) \
  X(IVRSettingsInternal, g_pVRSettingsInternal, "IVRSettingsInternal_001", VRSettingsInternal) \
  X(IVRPaths, g_pVRPaths, "IVRPaths_002", VRPathsRaw) \
  X(IVRPathsInternal, g_pVRPathsInternal, "IVRPathsInternal_XXX", VRPathsInternal) \
  X(IVRProperties, g_pVRProperties, "IVRProperties_001", VRPropertiesRaw) \
  X(IVRPropertiesInternal, g_pVRPropertiesInternal, "IVRPropertiesInternal_001", VRPropertiesInternal) \
  X(IHeronInternal, g_pHeronInternal, "IHeronInternal_XXX", HeronInternal) \
  X(IVRDriverInputInternal, g_pVRDriverInputInternal, "IVRDriverInputInternal_XXX", VRDriverInputInternal) \
  X(IVRSystemLayerInternal, g_pVRSystemLayerInternal, "IVRSystemLayerInternal_XXX", VRSystemLayerInternal) \
  X(IGrebeInternal, g_pGrebeInternal, "IGrebeInternal_XXX", GrebeInternal) \
  N(ILocalizationManager, g_pLocalizationMgr, "LocalizationManager") \
  X(IEgretSystemInternal, g_pCompositorSystemInternal, "IEgretSystemInternal_XXX", EgretSystemInternal) \
  X(IVRInput, g_pInput, "IVRInput_010", VRInput) \
  X(IVRInputInternal, g_pInputInternal, "IVRInputInternal_002", VRInputInternal) \
  X(IVRChaperone, g_pVRChaperone, "IVRChaperone_004", VRChaperone) \
  X(IVRChaperoneSetup, g_pVRChaperoneSetup, "IVRChaperoneSetup_006", VRChaperoneSetup) \
  X(IVRChaperoneInternal, g_pVRChaperoneInternal, "IVRChaperoneInternal_XXX", VRChaperoneInternal) \
  X(IVRChaperoneServerDriver, g_pVRChaperoneServerDriver, "IVRChaperoneServerDriver_XXX", VRChaperoneServerDriver) \
  X(IVRApplications, g_pVRApplications, "IVRApplications_007", VRApplications) \
  X(IVRSystem, g_pVRSystem, "IVRSystem_023", VRSystem) \
  X(IVRMailbox, g_pVRMailbox, "IVRMailbox_002", VRMailbox) \
  X(IVRDebug, g_pVRDebug, "IVRDebug_001", VRDebug) \
  X(IVRBlockQueue, g_pVRBlockQueue, "IVRBlockQueue_005", VRBlockQueue) \
  X(IVRControlPanel, g_pVRControlPanel, "IVRControlPanel_006", VRControlPanel) \
  X(IVRApplicationsInternal, g_pVRApplicationsInternal, "IVRApplicationsInternal_XXX", VRApplicationsInternal) \
  X(IVRNotificationsInternal, g_pVRNotificationsInternal, "IVRNotificationsInternal_001", VRNotificationsInternal)
// The client group, bound by InitInternalClientInterfaces.
#define VR_INTERNAL_CLIENT_BINDINGS(X, N) \
  X(IVROverlay, g_pVROverlay, "IVROverlay_028", VROverlay) \
  X(IVROverlayInternal, g_pVROverlayInternal, "IVROverlayInternal_XXX", VROverlayInternal) \
  X(IVRExtendedDisplay, g_pVRExtendedDisplay, "IVRExtendedDisplay_001", VRExtendedDisplay) \
  X(IVRTrackedCameraInternal, g_pVRTrackedCameraInternal, "IVRTrackedCameraInternal_XXX", VRTrackedCameraInternal) \
  X(IVRCameraPassthroughInternal, g_pVRCameraPassthroughInternal, "IVRCameraPassthroughInternal_001", VRCameraPassthroughInternal)
// Bound by InitInternalDriverDirectInterface.
#define VR_INTERNAL_DRIVER_DIRECT_BINDINGS(X, N) \
  X(IVRDriverDirectInternal, g_pVRDriverDirectInternal, "IVRDriverDirectInternal_XXX", VRDriverDirectInternal)
#define VR_INTERNAL_BINDINGS(X, N) \
  VR_INTERNAL_MAIN_BINDINGS(X, N) \
  VR_INTERNAL_CLIENT_BINDINGS(X, N) \
  VR_INTERNAL_DRIVER_DIRECT_BINDINGS(X, N)

namespace vr {

// The internal interfaces are only held as opaque pointers; those that are
// called are declared in tandem_api.h.
#define VR_INTERNAL_DECLARE_INTERFACE(interface, ...) class interface;
VR_INTERNAL_BINDINGS(VR_INTERNAL_DECLARE_INTERFACE, VR_INTERNAL_DECLARE_INTERFACE)
#undef VR_INTERNAL_DECLARE_INTERFACE

// The token of the last VR_InitInternal2 call (0 before the first).
uint32_t& VRToken();

// Cached pointers of the public interfaces this program uses, all null at
// start.
struct TandemModuleContext_t {
  IVRSystem* m_pVRSystem = nullptr;
  IVRSettings* m_pVRSettings = nullptr;
  IVRApplications* m_pVRApplications = nullptr;

  void Clear();
};

TandemModuleContext_t& TandemInternal_ModuleContext();

// Clears the cache when the library's init token is no longer VRToken(), and
// takes the library's token.
void TandemInternal_CheckCache();

// Cached getters: after the cache check, the cached interface, fetched from
// the library first when it is null. Null when the library does not serve it.
IVRSystem* VRSystem();
IVRSettings* VRSettings();
IVRApplications* VRApplications();

// Opens this process's session as `applicationType`, handing over
// `startupInfo` (may be null), and clears the cache. Answers the system
// interface; null when the open failed, when the library does not serve
// IVRSystem_023 (then the session is shut down again and `error` is
// VRInitError_Init_InterfaceNotFound) or when it serves a null one. `error`
// receives the library's result; it may be null when the caller does not
// care.
IVRSystem* TandemInternal_OpenSession(EVRInitError* error,
                                      EVRApplicationType applicationType,
                                      const char* startupInfo);

}  // namespace vr

namespace vr_internal {

using InterfaceGetter = std::function<void*(const char*)>;

// Holds one interface pointer for helpers layered over that interface.
// Constant-initialised, so it is null before any other code runs.
template <class TInterface>
class CInterfaceHelper {
 public:
  constexpr CInterfaceHelper() = default;
  TInterface* Interface() const { return m_pInterface; }
  void SetInterface(TInterface* pInterface) { m_pInterface = pInterface; }

 private:
  TInterface* m_pInterface = nullptr;
};

using CVRSettingHelper = CInterfaceHelper<vr::IVRSettings>;
using CVRPathHelper = CInterfaceHelper<vr::IVRPaths>;
using CVRPropertyHelper = CInterfaceHelper<vr::IVRProperties>;

extern CVRSettingHelper g_VRSettingHelper;
extern CVRPathHelper g_VRPathHelpers;
extern CVRPropertyHelper g_VRPropertyHelpers;

// Binds the main group, in its order, each to what `getter` answers for its
// version string (null included); the settings, paths and properties helpers
// take their bindings along, each right after its group's internal one. With `bindClientInterfaces`
// the client group follows (InitInternalClientInterfaces). Registers
// CleanupInternalInterfaces to run at exit (once per process). An empty
// getter throws std::bad_function_call before anything is bound.
void InitInternalInterfaces(InterfaceGetter getter, bool bindClientInterfaces);
// The overlay, display and camera group, then InitInternalDriverDirectInterface.
void InitInternalClientInterfaces(InterfaceGetter getter);
void InitInternalDriverDirectInterface(InterfaceGetter getter);
// Sets every binding and every helper's pointer to null.
void CleanupInternalInterfaces();

// The bindings, null until bound.
#define VR_INTERNAL_DECLARE_BINDING(interface, binding, ...) extern vr::interface* binding;
VR_INTERNAL_BINDINGS(VR_INTERNAL_DECLARE_BINDING, VR_INTERNAL_DECLARE_BINDING)
#undef VR_INTERNAL_DECLARE_BINDING

// Accessors: each answers its binding (null when unbound). VRSettings(),
// VRPaths() and VRProperties() answer their helper instead, or null while the
// binding is null; the Raw variants answer the binding itself.
#define VR_INTERNAL_DEFINE_ACCESSOR(interface, binding, version, accessor) \
  inline vr::interface* accessor() { return binding; }
#define VR_INTERNAL_NO_ACCESSOR(interface, binding, version)
VR_INTERNAL_BINDINGS(VR_INTERNAL_DEFINE_ACCESSOR, VR_INTERNAL_NO_ACCESSOR)
#undef VR_INTERNAL_DEFINE_ACCESSOR
#undef VR_INTERNAL_NO_ACCESSOR

inline CVRSettingHelper* VRSettings() { return g_pVRSettings ? &g_VRSettingHelper : nullptr; }
inline CVRPathHelper* VRPaths() { return g_pVRPaths ? &g_VRPathHelpers : nullptr; }
inline CVRPropertyHelper* VRProperties() { return g_pVRProperties ? &g_VRPropertyHelpers : nullptr; }

}  // namespace vr_internal
