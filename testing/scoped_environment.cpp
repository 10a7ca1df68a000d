/*
 * Saves each variable's first value before any change through Set, Unset or Apply, and restores
 * every saved variable when destroyed.
 */
#include "testing/scoped_environment.h"

#include <cstdlib>

#include <gtest/gtest.h>

CScopedEnvironment::~CScopedEnvironment() {
  for (const auto& [name, value] : m_saved) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void CScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Remember(name);
  EXPECT_EQ(setenv(name.c_str(), value.c_str(), 1), 0) << name;
}

void CScopedEnvironment::Unset(const std::string& name) {
  Remember(name);
  EXPECT_EQ(unsetenv(name.c_str()), 0) << name;
}

void CScopedEnvironment::Apply(const std::string& name,
                               const std::optional<std::string>& value) {
  if (value) {
    Set(name, *value);
  } else {
    Unset(name);
  }
}

void CScopedEnvironment::Remember(const std::string& name) {
  // Only the first change saves: setting a name twice still restores the value from before the
  // first change.
  if (m_saved.count(name)) return;
  const char* value = getenv(name.c_str());
  // nullopt marks an unset variable, which the destructor unsets rather than setting to an empty
  // value.
  m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
}
