#include "runtime_common/tandemtools.h"

namespace {

constexpr unsigned k_nVersionMajor = 2;
constexpr unsigned k_nVersionMinor = 14;
constexpr unsigned k_nVersionBuild = 5;

}  // namespace

std::string TolvaVRVersionAsString() {
  static const std::string s_sVersion = std::to_string(k_nVersionMajor) + "." +
                                        std::to_string(k_nVersionMinor) + "." +
                                        std::to_string(k_nVersionBuild);
  return s_sVersion;
}
