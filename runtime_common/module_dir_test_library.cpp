// Test library: GetModuleRelativeRuntimeDir as code in a shared library sees
// it. The path registry tests copy it into directories of their own and
// load each copy from there.

#include <string>

#include "runtime_common/path_registry.h"

// The default runtime directory for this copy of the library. The text
// lives until the next call.
extern "C" __attribute__((visibility("default"))) const char* ModuleRelativeRuntimeDir() {
  static std::string s_sDirectory;
  s_sDirectory = GetModuleRelativeRuntimeDir();
  return s_sDirectory.c_str();
}
