/*
 * Points a descriptor at an unnamed temporary file while the object lives and reads that file back
 * once. Text restores the saved original, reads from offset 0 and caches the result, so the
 * destructor and later calls only return it.
 */
#include "testing/captured_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

CCapturedOutput::CCapturedOutput(int fd) : m_fd(fd) {
  fflush(stdout);
  fflush(stderr);
  const char* tmp = getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/lark_output.XXXXXX";
  m_fileFd = mkostemp(&name[0], O_CLOEXEC);
  // Unnamed at once: nothing to clean up, whatever happens to the test.
  if (m_fileFd >= 0) unlink(name.c_str());
  // The copy lands on descriptor 3 or above, never on a standard one, and is closed across exec.
  m_savedFd = fcntl(m_fd, F_DUPFD_CLOEXEC, 3);
  if (m_fileFd < 0 || m_savedFd < 0 || dup2(m_fileFd, m_fd) < 0) {
    ADD_FAILURE() << "cannot capture descriptor " << m_fd << ": " << strerror(errno);
    if (m_savedFd >= 0) close(m_savedFd);
    if (m_fileFd >= 0) close(m_fileFd);
    m_savedFd = m_fileFd = -1;
  }
}

CCapturedOutput::~CCapturedOutput() { Text(); }

std::string CCapturedOutput::Text() {
  if (m_fileFd < 0) return m_text;
  dup2(m_savedFd, m_fd);
  close(m_savedFd);
  char buffer[4096];
  ssize_t n;
  off_t offset = 0;
  // Reading with pread from offset 0, because after the writes the file's shared offset sits at
  // its end.
  while ((n = pread(m_fileFd, buffer, sizeof(buffer), offset)) > 0 ||
         (n < 0 && errno == EINTR)) {
    if (n < 0) continue;
    m_text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  if (n < 0) ADD_FAILURE() << "cannot read the captured output: " << strerror(errno);
  close(m_fileFd);
  m_savedFd = m_fileFd = -1;
  return m_text;
}
