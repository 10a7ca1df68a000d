/*
 * Holds the runtime session's state: the init token, a cache of three public interfaces that is
 * dropped whenever the library's token changes, and process-wide bindings of internal interfaces.
 * The binding code, declarations and clean-up all expand the same row lists from the header, so a
 * row added there is declared, bound and cleared everywhere at once. InitInternalInterfaces binds
 * in list order, which lets the settings, paths and properties helpers pick up their public
 * binding when the matching internal row is reached.
 */
#include "runtime_common/tandem_internal.h"

#include <cstdlib>

#include "base/log.h"

namespace vr {

namespace {

uint32_t g_unVRToken = 0;
TandemModuleContext_t g_ModuleContext;

// The cached getter shared by the three public interfaces.
template <class TInterface>
TInterface* CachedInterface(TInterface* TandemModuleContext_t::*member,
                            const char* version) {
  // Checked first, so a pointer cached under an older session is never answered.
  TandemInternal_CheckCache();
  // A reference into the cache, so the fetch below fills it for later calls.
  TInterface*& cached = g_ModuleContext.*member;
  if (cached == nullptr) {
    EVRInitError error = VRInitError_None;  // not needed: null says enough
    cached = static_cast<TInterface*>(VR_GetGenericInterface(version, &error));
  }
  return cached;
}

}  // namespace

uint32_t& VRToken() { return g_unVRToken; }

void TandemModuleContext_t::Clear() { *this = TandemModuleContext_t(); }

TandemModuleContext_t& TandemInternal_ModuleContext() { return g_ModuleContext; }

void TandemInternal_CheckCache() {
  // A re-initialised library hands out a new token; then every cached pointer is dropped and
  // refetched on demand.
  if (VRToken() != VR_GetInitToken()) {
    g_ModuleContext.Clear();
    VRToken() = VR_GetInitToken();
  }
}

IVRSystem* VRSystem() {
  return CachedInterface(&TandemModuleContext_t::m_pVRSystem, IVRSystem_Version);
}

IVRSettings* VRSettings() {
  return CachedInterface(&TandemModuleContext_t::m_pVRSettings, IVRSettings_Version);
}

IVRApplications* VRApplications() {
  return CachedInterface(&TandemModuleContext_t::m_pVRApplications,
                         IVRApplications_Version);
}

IVRSystem* TandemInternal_OpenSession(EVRInitError* error,
                                      EVRApplicationType applicationType,
                                      const char* startupInfo) {
  EVRInitError localError = VRInitError_None;
  // Lets the rest write one result whether or not the caller passed `error`.
  EVRInitError& result = error ? *error : localError;
  result = VRInitError_None;

  VRToken() = VR_InitInternal2(&result, applicationType, startupInfo);
  // The token is stored and the cache cleared even when the open fails.
  g_ModuleContext.Clear();

  if (result != VRInitError_None) return nullptr;
  if (!VR_IsInterfaceVersionValid(IVRSystem_Version)) {
    VR_ShutdownInternal();
    result = VRInitError_Init_InterfaceNotFound;
    return nullptr;
  }
  // Fetched fresh through the cache, which the Clear above emptied.
  return VRSystem();
}

}  // namespace vr

namespace vr_internal {

CVRSettingHelper g_VRSettingHelper;
CVRPathHelper g_VRPathHelpers;
CVRPropertyHelper g_VRPropertyHelpers;

#define VR_INTERNAL_DEFINE_BINDING(interface, binding, ...) vr::interface* binding = nullptr;
VR_INTERNAL_BINDINGS(VR_INTERNAL_DEFINE_BINDING, VR_INTERNAL_DEFINE_BINDING)
#undef VR_INTERNAL_DEFINE_BINDING

namespace {

// A helper takes its interface once the interface and then its internal
// one are bound; no other binding has anything to take along.
template <class TInterface>
void TakeAlong(TInterface*) {}
// An exact non-template match beats the template, so only these three types act. In each group the
// public row comes right before its internal one, so the helper gets an already-bound pointer.
void TakeAlong(vr::IVRSettingsInternal*) { g_VRSettingHelper.SetInterface(g_pVRSettings); }
void TakeAlong(vr::IVRPathsInternal*) { g_VRPathHelpers.SetInterface(g_pVRPaths); }
void TakeAlong(vr::IVRPropertiesInternal*) { g_VRPropertyHelpers.SetInterface(g_pVRProperties); }

// Stores what the getter answers for `version` in `binding`. Calling an
// empty std::function throws std::bad_function_call, as wanted.
template <class TInterface>
void Bind(const InterfaceGetter& getter, const char* version, TInterface*& binding) {
  binding = static_cast<TInterface*>(getter(version));
  TakeAlong(binding);
}

#define VR_INTERNAL_BIND(interface, binding, version, ...) Bind(getter, version, binding);

void RegisterCleanupAtExit() {
  // Once is enough however often the interfaces are bound again.
  static bool s_bRegistered = false;
  if (s_bRegistered) return;
  // A failed registration leaves the flag unset, so the next init tries again.
  if (atexit(CleanupInternalInterfaces) != 0) {
    Log("Could not register the interface cleanup to run at exit\n");
    return;
  }
  s_bRegistered = true;
}

}  // namespace

void InitInternalInterfaces(InterfaceGetter getter, bool bindClientInterfaces) {
  VR_INTERNAL_MAIN_BINDINGS(VR_INTERNAL_BIND, VR_INTERNAL_BIND)
  if (bindClientInterfaces) InitInternalClientInterfaces(getter);
  RegisterCleanupAtExit();
}

void InitInternalClientInterfaces(InterfaceGetter getter) {
  VR_INTERNAL_CLIENT_BINDINGS(VR_INTERNAL_BIND, VR_INTERNAL_BIND)
  InitInternalDriverDirectInterface(getter);
}

void InitInternalDriverDirectInterface(InterfaceGetter getter) {
  VR_INTERNAL_DRIVER_DIRECT_BINDINGS(VR_INTERNAL_BIND, VR_INTERNAL_BIND)
}

#undef VR_INTERNAL_BIND

void CleanupInternalInterfaces() {
// Clears the main, client and driver-direct bindings alike.
#define VR_INTERNAL_CLEAR(interface, binding, ...) binding = nullptr;
  VR_INTERNAL_BINDINGS(VR_INTERNAL_CLEAR, VR_INTERNAL_CLEAR)
#undef VR_INTERNAL_CLEAR
  g_VRSettingHelper.SetInterface(nullptr);
  g_VRPathHelpers.SetInterface(nullptr);
  g_VRPropertyHelpers.SetInterface(nullptr);
}

}  // namespace vr_internal
