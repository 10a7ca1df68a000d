#pragma once
// Test support: a path registry whose four lists a test sets and reads
// directly, the text the JSON library's own writer makes of it, and the two
// registries the concurrent-save tests alternate between. Header only, so
// that helper programs need nothing but base.

#include <json/json.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/path_registry_public.h"

class CTestRegistry : public CDOZezoZavistry_Public {
 public:
  CTestRegistry() = default;
  CTestRegistry(std::vector<std::string> runtime, std::vector<std::string> config,
                std::vector<std::string> log, std::vector<std::string> drivers) {
    m_vecRuntimePaths = std::move(runtime);
    m_vecConfigPaths = std::move(config);
    m_vecLogPaths = std::move(log);
    m_vecExternalDriverPaths = std::move(drivers);
  }

  const std::vector<std::string>& Runtime() const { return m_vecRuntimePaths; }
  const std::vector<std::string>& Config() const { return m_vecConfigPaths; }
  const std::vector<std::string>& Log() const { return m_vecLogPaths; }
  const std::vector<std::string>& Drivers() const { return m_vecExternalDriverPaths; }

  // The four lists under their names in the file.
  std::vector<std::pair<const char*, const std::vector<std::string>*>> Members() const {
    return {{"runtime", &m_vecRuntimePaths},
            {"config", &m_vecConfigPaths},
            {"log", &m_vecLogPaths},
            {"external_drivers", &m_vecExternalDriverPaths}};
  }

  bool operator==(const CTestRegistry& other) const {
    return Runtime() == other.Runtime() && Config() == other.Config() &&
           Log() == other.Log() && Drivers() == other.Drivers();
  }
};

// The four lists for a failed comparison (gtest finds it by its name), the
// entries quoted with every byte that is not printable ASCII as \xNN.
inline void PrintTo(const CTestRegistry& registry, std::ostream* os) {
  const char* separator = "";
  for (const auto& [key, list] : registry.Members()) {
    *os << separator << key << ":";
    separator = "; ";
    for (const std::string& entry : *list) {
      *os << " \"";
      for (unsigned char c : entry) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
          *os << c;
        } else {
          char hex[5];
          snprintf(hex, sizeof(hex), "\\x%02x", c);
          *os << hex;
        }
      }
      *os << "\"";
    }
  }
}

// The registry as the JSON library's default writer writes it, as saves did
// before they quoted strings themselves: the same text wherever every entry
// is UTF-8.
inline std::string LibraryRegistryText(const CTestRegistry& registry) {
  Json::Value root;
  root["version"] = 1;
  root["jsonid"] = "dozezozav";
  for (const auto& [key, list] : registry.Members()) {
    Json::Value& member = root[key];  // null until an entry is appended
    for (const std::string& entry : *list) member.append(entry);
  }
  return Json::writeString(Json::StreamWriterBuilder(), root);
}

// Registry `generation` (0 or 1, by parity) with `entries` long config
// entries, so that a save takes long enough to be caught half done. Its
// current runtime entry is "/rt/<parity>".
inline CTestRegistry AlternatingRegistry(int generation, int entries) {
  const std::string tag = std::to_string(generation % 2);
  std::vector<std::string> config;
  for (int i = 0; i < entries; ++i) {
    config.push_back("/config/" + tag + "/" + std::to_string(i) + "/" +
                     std::string(64, tag[0] == '0' ? 'a' : 'b'));
  }
  return CTestRegistry({"/rt/" + tag, "/rt/old"}, config, {"/log/" + tag}, {"/drivers"});
}
