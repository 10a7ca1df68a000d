#pragma once
// Test support: collects what this process writes to standard error (fd 2,
// so C stdio and direct writes alike) while the object lives. Setting up
// or reading back failures are reported through gtest; the text is then
// empty.

#include <string>

class CCapturedStderr {
 public:
  CCapturedStderr();
  ~CCapturedStderr();
  CCapturedStderr(const CCapturedStderr&) = delete;
  CCapturedStderr& operator=(const CCapturedStderr&) = delete;

  // Ends the capture (standard error goes where it went before) and returns
  // everything written since the start. Later calls return the same text.
  std::string Text();

 private:
  int m_savedFd = -1;
  int m_fileFd = -1;
  std::string m_text;
};
