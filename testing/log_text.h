#pragma once
// Test support: reading log text. A log line starts with a local time stamp
// such as "Wed Dec 09 2026 13:03:34.041763"; Unstamped() checks each
// stamp's shape and replaces it by "<stamp>", so whole files compare
// exactly. Patterns are the C library's extended regular expressions
// (std::regex draws compiler warnings in the sanitizer build).

#include <regex.h>

#include <string>
#include <vector>

// An extended regular expression, compiled once. A pattern that does not
// compile matches nothing.
class CRegex {
 public:
  explicit CRegex(const std::string& pattern);
  ~CRegex();
  CRegex(const CRegex&) = delete;
  CRegex& operator=(const CRegex&) = delete;
  bool Matches(const std::string& text) const;

 private:
  regex_t m_re;
  bool m_bOk;
};

bool Matches(const std::string& pattern, const std::string& text);

// Whether `text` is exactly one time stamp of a log line.
bool BIsStamp(const std::string& text);

// The text cut at every newline; "" after a final newline.
std::vector<std::string> SplitLines(const std::string& text);

// `text` with every time stamp that starts a line replaced by "<stamp>".
std::string Unstamped(const std::string& text);
std::string UnstampedFile(const std::string& path);
