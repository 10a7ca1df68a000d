#pragma once
// Test support: catches what this process writes to standard output or
// standard error (through stdio or the descriptor) in a temporary file for
// the object's lifetime, then restores the stream. A failed redirection
// fails the test through gtest and leaves the stream alone.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

class CapturedOutput {
 public:
  // `fd` is STDOUT_FILENO or STDERR_FILENO.
  explicit CapturedOutput(int fd) : m_fd(fd) {
    char path[] = "/tmp/lark_captured.XXXXXX";
    m_file = mkostemp(path, O_CLOEXEC);
    if (m_file < 0) {
      ADD_FAILURE() << "mkostemp failed";
      return;
    }
    unlink(path);
    Flush();
    m_saved = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_saved < 0 || dup2(m_file, m_fd) < 0) ADD_FAILURE() << "cannot redirect " << m_fd;
  }
  ~CapturedOutput() { Restore(); if (m_file >= 0) close(m_file); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Everything written so far; the capture goes on.
  std::string Text() {
    Flush();
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t n = pread(m_file, buffer, sizeof(buffer), offset);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return text;
  }

 private:
  void Flush() { fflush(m_fd == STDOUT_FILENO ? stdout : stderr); }
  void Restore() {
    if (m_saved < 0) return;
    Flush();
    dup2(m_saved, m_fd);
    close(m_saved);
    m_saved = -1;
  }

  int m_fd;
  int m_file = -1;
  int m_saved = -1;
};
