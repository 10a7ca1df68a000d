#pragma once
// Test support: collects what this process writes to standard output or
// standard error (the descriptor, so C stdio and direct writes alike) while
// the object lives. Pending stdio output is flushed when the capture starts,
// so that it does not land in the capture; nothing is flushed when it ends,
// so the text shows exactly what reached the descriptor. Setting up or
// reading back failures are reported through gtest; the text is then empty.

#include <unistd.h>

#include <string>

class CCapturedOutput {
 public:
  explicit CCapturedOutput(int fd = STDERR_FILENO);
  ~CCapturedOutput();
  CCapturedOutput(const CCapturedOutput&) = delete;
  CCapturedOutput& operator=(const CCapturedOutput&) = delete;

  // Ends the capture (the descriptor goes where it went before) and returns
  // everything written since the start. Later calls return the same text.
  std::string Text();

 private:
  int m_fd;
  int m_savedFd = -1;
  int m_fileFd = -1;
  std::string m_text;
};
