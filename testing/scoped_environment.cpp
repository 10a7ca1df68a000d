#include "testing/scoped_environment.h"

#include <stdlib.h>

#include <gtest/gtest.h>

CScopedEnvironment::~CScopedEnvironment() {
  for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

void CScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Save(name);
  if (setenv(name.c_str(), value.c_str(), 1) != 0) ADD_FAILURE() << "setenv " << name;
}

void CScopedEnvironment::Unset(const std::string& name) {
  Save(name);
  if (unsetenv(name.c_str()) != 0) ADD_FAILURE() << "unsetenv " << name;
}

void CScopedEnvironment::Save(const std::string& name) {
  for (const auto& saved : m_saved) {
    if (saved.first == name) return;
  }
  const char* value = getenv(name.c_str());
  m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}
