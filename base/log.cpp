#include "base/log.h"

#include <cstdio>
#include <algorithm>

namespace {

constexpr int k_nLogBufferSize = 4096;
// Leaves room for the newline and the terminating zero.
constexpr int k_nMaxLogText = k_nLogBufferSize - 2;

void LogHelper(ELogLevel level, const char* format, va_list args) {
  CLog* log = CLog::GetInstance();
  if (log) log->Log(level, format, args);
}

// Dispatches running on this thread, over all dispatchers, nested ones
// included; the work waiting for them to end; whether there is any (so that
// a dispatch during the exit of the thread or process, when the list may be
// gone, never touches it) and whether it is running.
thread_local int t_nDispatchDepth = 0;
thread_local std::vector<std::function<void()>> t_vecDeferredWork;
thread_local bool t_bDeferredWorkWaiting = false;
thread_local bool t_bRunningDeferredWork = false;

// Counts a dispatch for as long as it runs.
class CDispatchScope {
 public:
  CDispatchScope() { ++t_nDispatchDepth; }
  ~CDispatchScope() { --t_nDispatchDepth; }
  CDispatchScope(const CDispatchScope&) = delete;
  CDispatchScope& operator=(const CDispatchScope&) = delete;
};

// Work may log, and so hand over more work: that waits for the work before
// it and runs in this loop too.
void RunDeferredWork() {
  if (!t_bDeferredWorkWaiting || t_nDispatchDepth != 0 || t_bRunningDeferredWork) return;
  t_bRunningDeferredWork = true;
  while (t_bDeferredWorkWaiting) {
    std::vector<std::function<void()>> work;
    work.swap(t_vecDeferredWork);
    t_bDeferredWorkWaiting = false;
    for (std::function<void()>& fn : work) fn();
  }
  t_bRunningDeferredWork = false;
}

}  // namespace

std::atomic<CLog*> CLog::s_pInstance{nullptr};
std::mutex CLog::s_mutex;

CLog* CLog::GetInstance() {
  CLog* instance = s_pInstance.load(std::memory_order_acquire);
  if (instance) return instance;
  std::lock_guard<std::mutex> lock(s_mutex);
  instance = s_pInstance.load(std::memory_order_relaxed);
  if (!instance) {
    instance = new CLog();
    s_pInstance.store(instance, std::memory_order_release);
  }
  return instance;
}

bool CLog::AddCallback(CLogCallback* callback) {
  if (!callback) return false;
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  m_vecCallbacks.push_back(callback);
  return true;
}

void CLog::RemoveCallback(CLogCallback* callback) {
  if (!callback) return;
  std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
  m_vecCallbacks.erase(
      std::remove(m_vecCallbacks.begin(), m_vecCallbacks.end(), callback),
      m_vecCallbacks.end());
}

void CLog::Log(ELogLevel level, const char* format, va_list args) {
  char buffer[k_nLogBufferSize];
  int n = vsnprintf(buffer, sizeof(buffer), format, args);
  if (n < 0) n = 0;  // an encoding error leaves nothing usable
  if (n > k_nMaxLogText) n = k_nMaxLogText;
  // Cut here even when the kept part already ends in a newline; otherwise the
  // character after it would stay and the text would end without one.
  buffer[n] = '\0';
  if (n == 0 || buffer[n - 1] != '\n') {
    buffer[n] = '\n';
    buffer[n + 1] = '\0';
  }

  {
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    CDispatchScope scope;
    // Index loop: a sink may log again, nested, on this thread; the list is
    // only changed by sinks registering or leaving, which we tolerate.
    for (size_t i = 0; i < m_vecCallbacks.size(); ++i) {
      CLogCallback* cb = m_vecCallbacks[i];
      cb->m_fnCallback(level, buffer, cb->m_pUserData);
    }
  }
  RunDeferredWork();
}

void CLog::RunOutsideDispatch(std::function<void()> work) {
  if (!work) return;
  t_vecDeferredWork.push_back(std::move(work));
  t_bDeferredWorkWaiting = true;
  RunDeferredWork();
}

void CLog::LogFormatted(ELogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(level, format, args);
  va_end(args);
}

CLogCallback::~CLogCallback() {
  if (m_pLog) m_pLog->RemoveCallback(this);
}

bool CLogCallback::Initialize(Fn fn, void* userData) {
  if (!m_pLog) m_pLog = CLog::GetInstance();
  if (!m_pLog) return false;
  if (!fn) return false;
  m_fnCallback = std::move(fn);
  m_pUserData = userData;
  return m_pLog->AddCallback(this);
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogHelper(LogLevel_Info, format, args);
  va_end(args);
}

void Log(ELogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogHelper(level, format, args);
  va_end(args);
}

void LogDirect(ELogLevel level, const char* format, va_list args) {
  LogHelper(level, format, args);
}
