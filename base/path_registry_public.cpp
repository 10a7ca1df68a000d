#include "base/path_registry_public.h"

#include <cstdio>

#include "base/environment.h"

CDOZezoZavistry_Public::CDOZezoZavistry_Public() = default;
CDOZezoZavistry_Public::~CDOZezoZavistry_Public() = default;

uint32_t CDOZezoZavistry_Public::InitTolvaAppId() {
  char id[16];
  snprintf(id, sizeof(id), "%u", k_unTolvaAppId);
  SetEnvironmentVariable("TolvaAppId", id);
  SetEnvironmentVariable("TolvaGameId", id);
  return k_unTolvaAppId;
}
