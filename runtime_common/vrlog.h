#pragma once
// A program's text log file: "<name>.txt" in the runtime's log directory.
//
// Each message becomes one line, "<local time stamp> [<level>] - <text>",
// written and flushed at once. A file larger than a given limit is moved
// aside to "<name>.previous.txt" when the log opens, and again whenever it
// grows past 10 MiB. With VR_COMBINED_LOGGING=1 (read once per process) every
// line is also written, tagged with the log's name, to "vrcombined_log.txt"
// in the same directory. VR_LOG_DEBUG=1 (read at construction), or an
// attached debugger, echoes what is written to standard error. An open log
// registers as a sink with a log dispatcher, so messages given to `Log`
// reach the file as well.
//
// Failure convention: nothing throws. Only opening reports a result (bool);
// a log that did not open stays closed and drops what it is given, and the
// problems of the files themselves are told on standard error. A file is
// opened without blocking, so a FIFO without a reader counts as a log that
// cannot be opened. Each piece goes to the file in one write, made again
// when interrupted; other errors of writing and moving files aside are not
// checked; if the file cannot be reopened after a move, the log is closed
// from then on.
//
// Thread safety: any thread may write; the pieces of all logs are written
// under the one recursive `g_LoggingMutex`, so lines never interleave. The
// lock order is: a dispatcher's lock, then `g_LoggingMutex`.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

// Serialises the writing of every CVRLog's pieces.
extern std::recursive_mutex g_LoggingMutex;

// What opening a log would do, worked out without opening, creating or
// moving anything, so that a report can tell it beforehand.
struct LogOpeningPlan_t {
  std::string sLogName;
  std::string sLogPath;          // "<directory>/<name>.txt"
  std::string sPreviousLogPath;  // "<directory>/<name>.previous.txt"
  int64_t nLogFileLength = -1;   // the file's size now; -1 when there is none
  bool bWrittenRecently = false;  // within the last 900 s: the limit doubles
  uint64_t nEffectiveLimit = 0;   // 0: no limit
  bool bMoveAside = false;        // the file is moved aside at opening
  bool bCombinedLogging = false;  // BCombinedLoggingOn()
  std::string sCombinedLogPath;          // "<directory>/vrcombined_log.txt"
  std::string sPreviousCombinedLogPath;  // "<directory>/vrcombined_log.previous.txt"
  bool bMoveCombinedAside = false;  // with combined logging on only
};

// The plan for opening a log in `pchLogDirectory` (null reads as "") with
// InitLog's arguments. Only looks at the files; cannot fail (a file that
// cannot be looked at counts as missing).
LogOpeningPlan_t PlanLogOpening(const char* pchLogDirectory,
                                const char* pchLogName,
                                bool bAddExecutableName, uint64_t nSizeLimit);

// Whether VR_COMBINED_LOGGING reads as a non-zero decimal number ("1" is
// on; "0", a word such as "true" and unset are off). Decided at the first
// call in the process, which is the first opening unless a caller asks
// before, and kept for the life of the process.
bool BCombinedLoggingOn();

// Whether VR_LOG_DEBUG, read now, asks for every piece to be echoed to
// standard error (the same reading as above). A log reads it when built.
bool BLogDebugEchoOn();

class CVRLog {
 public:
  // The size past which a running log is moved aside: 10 MiB.
  static constexpr uint64_t k_nMaxLogFileSize = 10 * 1024 * 1024;
  // The most characters one piece (one call's formatted text, with the time
  // stamp and level when it gets them) can hold; the rest is cut.
  static constexpr size_t k_nMaxPieceLength = 4095;

  // Closed. With `bUseGlobalLog` the log will register with the process-wide
  // dispatcher; without, with a dispatcher of its own (GetPrivateLog), which
  // the process-wide `Log` functions do not reach.
  explicit CVRLog(bool bUseGlobalLog);
  // Unregisters the sink; the files stay open until the process ends.
  ~CVRLog();
  CVRLog(const CVRLog&) = delete;
  CVRLog& operator=(const CVRLog&) = delete;

  // Opens "<name>.txt" in `pchLogDirectory` (created with its parents), where
  // the name is `pchLogName`, or the executable's name, or both joined by "_"
  // when `bAddExecutableName` is set. A file above `nSizeLimit` (doubled when
  // written in the last 900 s; 0: no limit) is moved aside first, as
  // PlanLogOpening tells. When that path cannot be opened, a time-stamped
  // name is tried. False when the directory cannot be made or no file
  // opened, and also when combined logging is on and its file did not open
  // ("Unable to open combined log file <path>" on standard error; the log
  // itself works then, see IsOpen). With the log already open: true at
  // once, nothing changed.
  bool InitLog(const char* pchLogDirectory, const char* pchLogName,
               bool bAddExecutableName, uint64_t nSizeLimit);

  bool IsOpen() const;

  // A complete line, at Info or at `level`; levels above Info are dropped.
  void Log(const char* pchFormat, ...) __attribute__((format(printf, 2, 3)));
  void Log(ELogLevel level, const char* pchFormat, ...)
      __attribute__((format(printf, 3, 4)));
  // A piece of a line: the first after a complete line gets the time stamp
  // and level, the following ones are written bare, and the next complete
  // line first ends the open one.
  void LogIncremental(const char* pchFormat, ...)
      __attribute__((format(printf, 2, 3)));
  void LogIncremental(ELogLevel level, const char* pchFormat, ...)
      __attribute__((format(printf, 3, 4)));
  // The worker behind the four above. A closed log drops the message.
  void LogDirect(ELogLevel level, bool bIncremental, const char* pchFormat,
                 va_list args) __attribute__((format(printf, 4, 0)));

  // The file's path, with the time-stamped name when that was used; "" until
  // opened.
  const std::string& GetLogPath() const { return m_sLogPath; }
  // The dispatcher of a log built with false; null for one built with true.
  CLog* GetPrivateLog() const { return m_pPrivateLog.get(); }

  // For tests only: the size past which the running log is moved aside, in
  // place of k_nMaxLogFileSize. Nothing in the programs calls it.
  void SetMaxLogFileSizeForTesting(uint64_t nBytes);

 private:
  // Writes one formatted piece; called with g_LoggingMutex held.
  void WritePiece(FILE* pLogFile, ELogLevel level, bool bIncremental,
                  const char* pchFormat, va_list args);
  // Moves the running files aside; called with g_LoggingMutex held.
  void MoveAsideWhileRunning(FILE* pLogFile);

  // Read before the lock as well; atomic, since a move aside on another
  // thread replaces it.
  std::atomic<FILE*> m_pLogFile{nullptr};
  FILE* m_pCombinedLogFile = nullptr;
  std::string m_sLogName;
  std::string m_sLogPath;
  std::string m_sPreviousLogPath;
  std::string m_sCombinedLogPath;
  std::string m_sPreviousCombinedLogPath;
  std::string m_sLogDirectory;
  ELogLevel m_eMaxLogLevel = LogLevel_Info;
  bool m_bLineOpen = false;
  bool m_bEchoWhenDebugged = true;
  bool m_bLogDebug = false;
  uint64_t m_nLogFileSize = 0;
  uint64_t m_nMaxLogFileSize = k_nMaxLogFileSize;
  std::unique_ptr<CLogCallback> m_pLogCallback;
  std::unique_ptr<CLog> m_pPrivateLog;
};

// The program's log, built closed before main.
extern CVRLog g_VRLog;
// The address of g_VRLog.
CVRLog* GetVRLog();

// Writes each string as a complete Info line of `pLog` when it is open, else
// prints them unchanged to standard output (and flushes it). Nothing for a
// null log or no strings.
void DumpLogStrings(CVRLog* pLog, const std::vector<std::string>& vecStrings);
// The same for g_VRLog.
void DumpLogStrings(const std::vector<std::string>& vecStrings);
