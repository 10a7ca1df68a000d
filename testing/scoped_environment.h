#pragma once
// Test support: changes environment variables for one test and puts each
// back as it was (value, empty, or unset) when the object goes. A refused
// change is reported through gtest.

#include <map>
#include <optional>
#include <string>

class CScopedEnvironment {
 public:
  CScopedEnvironment() = default;
  ~CScopedEnvironment();
  CScopedEnvironment(const CScopedEnvironment&) = delete;
  CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

  // Sets the variable ("" keeps it set and empty).
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Set with a value, Unset without one.
  void Apply(const std::string& name, const std::optional<std::string>& value);

 private:
  void Remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> m_saved;
};
