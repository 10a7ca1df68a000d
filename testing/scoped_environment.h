#pragma once
// Test support: sets or removes variables of this process's environment for
// the object's lifetime and then puts back what was there before. The C
// library's environment has no lock: use it where no other thread reads the
// environment meanwhile.

#include <optional>
#include <string>
#include <utility>
#include <vector>

class CScopedEnvironment {
 public:
  CScopedEnvironment() = default;
  ~CScopedEnvironment();
  CScopedEnvironment(const CScopedEnvironment&) = delete;
  CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

  // A refused name (empty, or holding '=') is reported through gtest.
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Save(const std::string& name);
  // The first value seen of each name; nullopt for an unset variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
