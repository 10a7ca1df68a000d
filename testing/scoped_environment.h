#pragma once
// Test support: changes environment variables for one test and puts every
// variable it touched back as it was (set, empty or unset) when it goes.
// A refused change fails the test through gtest.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    EXPECT_EQ(0, setenv(name.c_str(), value.c_str(), 1)) << name;
  }
  void Unset(const std::string& name) {
    Save(name);
    EXPECT_EQ(0, unsetenv(name.c_str())) << name;
  }

 private:
  void Save(const std::string& name) {
    if (m_saved.count(name)) return;
    const char* value = getenv(name.c_str());
    m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> m_saved;
};
