/*
 * Records assertion failures: each report is formatted, logged once at Error and then handed to
 * every registered sink in registration order, with a debugger stop afterwards if any sink asked
 * for one. The dispatcher is one process-wide instance that is created on first use. Sinks join it
 * through Initialize and leave it in their destructor. A recursive mutex guards the sink list, so
 * a sink may assert again on the same thread while it is being called.
 */
#include "base/assert.h"

#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/log.h"

namespace {

constexpr size_t k_nAssertMessageSize = 8192;
constexpr char k_pchUnknownMessage[] = "<unknown>";

// Stops an attached debugger at the caller; execution resumes after it when
// the debugger continues.
inline void DebuggerBreak() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#else
  raise(SIGTRAP);
#endif
}

}  // namespace

std::atomic<CAssert*> CAssert::m_pInstance{nullptr};
std::mutex CAssert::m_mutex;

CAssert* CAssert::GetInstance() {
  // The acquire load pairs with the release store below, so a caller that sees the pointer also
  // sees a built object. The second load, taken under the lock, keeps two threads from both
  // creating one.
  CAssert* instance = m_pInstance.load(std::memory_order_acquire);
  if (instance) return instance;
  std::lock_guard<std::mutex> lock(m_mutex);
  instance = m_pInstance.load(std::memory_order_relaxed);
  if (!instance) {
    instance = new CAssert();
    m_pInstance.store(instance, std::memory_order_release);
  }
  return instance;
}

bool CAssert::AddCallback(CAssertCallback* callback) {
  if (!callback) return false;
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  m_vecCallbacks.push_back(callback);
  return true;
}

void CAssert::RemoveCallback(CAssertCallback* callback) {
  if (!callback) return;
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  // Erase-remove drops every entry equal to callback, so a sink that was added twice goes in one
  // call.
  m_vecCallbacks.erase(
      std::remove(m_vecCallbacks.begin(), m_vecCallbacks.end(), callback),
      m_vecCallbacks.end());
}

void CAssert::AssertMsgImpl(const char* file, uint32_t line, bool fatal,
                            uint32_t argCount, ...) {
  char message[k_nAssertMessageSize] = {};
  va_list args;
  va_start(args, argCount);
  // The count includes the text itself. With 1 the text is copied literally, so "x %s" stays as
  // written; with 2 or more it is a format for the remaining arguments.
  if (argCount == 0) {
    snprintf(message, sizeof(message), "%s", k_pchUnknownMessage);
  } else {
    const char* text = va_arg(args, const char*);
    if (!text) {
      snprintf(message, sizeof(message), "%s", k_pchUnknownMessage);
    } else if (argCount == 1) {
      snprintf(message, sizeof(message), "%s", text);
    } else {
      // Output is cut at the buffer: a 9000-character text keeps 8191 characters plus the
      // terminator.
      vsnprintf(message, sizeof(message), text, args);
    }
  }
  va_end(args);
  if (!file) file = k_pchUnknownMessage;

  Log(LogLevel_Error, "ASSERT: \"%s\" at %s:%d.\n", message, file,
      static_cast<int>(line));

  bool shouldBreak = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    // Index loop: a sink may assert again, nested, on this thread.
    for (size_t i = 0; i < m_vecCallbacks.size(); ++i) {
      CAssertCallback* cb = m_vecCallbacks[i];
      cb->m_fnCallback(message, file, line, fatal, cb->m_pUserData,
                       &shouldBreak);
    }
  }
  // The break comes only after the lock is released and every sink has run.
  if (shouldBreak) DebuggerBreak();
}

CAssertCallback::~CAssertCallback() {
  if (m_pAssert) m_pAssert->RemoveCallback(this);
}

bool CAssertCallback::Initialize(Fn fn, void* userData) {
  m_pAssert = CAssert::GetInstance();
  // A failed Initialize can leave m_pAssert set without an entry; the destructor's RemoveCallback
  // then finds nothing to erase.
  if (!m_pAssert) return false;
  if (!fn) return false;
  m_fnCallback = std::move(fn);
  m_pUserData = userData;
  return m_pAssert->AddCallback(this);
}
