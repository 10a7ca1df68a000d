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
// when interrupted; other errors of writing are not checked. A move aside
// is one rename: one that fails leaves both files as they were, and the log
// goes on at the end of the old one. If the file cannot be reopened after a
// move, the log is closed from then on.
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

// How opening one of a log's files for appending (created when missing,
// without blocking) would go.
enum class ELogFileOpening {
  Opens,
  // A FIFO stands there: it opens when something reads it, else it fails
  // with ENXIO.
  NeedsReader,
  Fails,
};

struct LogFileOpening_t {
  ELogFileOpening m_eOpening = ELogFileOpening::Opens;
  int m_nError = 0;  // what the opening meets when it fails (or finds no reader)
};

// Stands for the time of the opening in a fallback name told beforehand.
inline constexpr const char* k_pchFallbackTimeField = "<local time>";

// "<directory>/<name>-<time>.txt": where a log goes when its own file cannot
// be opened, `time` being the local time of the opening, as
// "2026-12-09-PM_01_03_34" ("" when the clock cannot be read), or
// k_pchFallbackTimeField where the name is told beforehand.
std::string FallbackLogPath(const std::string& directory, const std::string& logName,
                            const std::string& time);

// What opening a log would do, worked out without opening, creating or
// moving anything, so that a report can tell it beforehand and the opening
// then carries it out (CVRLog::InitLogAsPlanned).
struct LogOpeningPlan_t {
  std::string m_sLogDirectory;
  // PlanDirectoryCreation's verdict: 0 when the directory is there
  // or can be made; otherwise nothing is opened, moved or made.
  int m_nDirectoryError = 0;
  // The directory, when the opening makes it (with the parents it lacks);
  // "" when it is there already or cannot be made.
  std::string m_sDirectoryMade;
  std::string m_sLogName;
  std::string m_sLogPath;          // "<directory>/<name>.txt"
  LogFileOpening_t m_logOpening;   // of m_sLogPath, after the move aside
  // FallbackLogPath with k_pchFallbackTimeField: tried when m_sLogPath does
  // not open, with the time of that moment.
  std::string m_sFallbackLogPattern;
  LogFileOpening_t m_fallbackOpening;  // of a new file in the directory
  std::string m_sPreviousLogPath;  // "<directory>/<name>.previous.txt"
  int64_t m_nLogFileLength = -1;   // the file's size now; -1 when there is none
  bool m_bWrittenRecently = false;  // within the last 900 s: the limit doubles
  uint64_t m_nEffectiveLimit = 0;   // 0: no limit
  bool m_bMoveAside = false;        // the file is to be moved aside at opening
  // Why that move cannot be made (0: it can): the file then stays, whole,
  // and the log goes on at its end.
  int m_nMoveAsideError = 0;
  bool m_bCombinedLogging = false;  // BCombinedLoggingOn()
  std::string m_sCombinedLogPath;          // "<directory>/vrcombined_log.txt"
  std::string m_sPreviousCombinedLogPath;  // "<directory>/vrcombined_log.previous.txt"
  bool m_bMoveCombinedAside = false;  // with combined logging on only
  // Opened only with the log (with combined logging on).
  LogFileOpening_t m_combinedOpening;

  // Whether a log opens, at its own name or the fallback; a FIFO in the way
  // counts as one that nothing reads.
  bool BOpensLog() const;
};

// The plan for opening a log in `pchLogDirectory` (null reads as "") with
// InitLog's arguments. Only looks at the files; cannot fail: what cannot be
// looked at is told as the opening would meet it.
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
  // when `bAddExecutableName` is set; a file above `nSizeLimit` (doubled when
  // written in the last 900 s; 0: no limit) is moved aside first. That is
  // InitLogAsPlanned(PlanLogOpening(...)).
  bool InitLog(const char* pchLogDirectory, const char* pchLogName,
               bool bAddExecutableName, uint64_t nSizeLimit);
  // Carries out `plan`: makes the directory, moves the file aside to
  // "<name>.previous.txt" (replacing what was there; a move that fails
  // leaves both files as they were and the log goes on at the end of the
  // old one) and opens it; when that path cannot be opened, the fallback
  // name with the time of now is tried. The combined log opens only with
  // the log. False when the directory cannot be made or no file opened, and
  // also when combined logging is on and its file did not open ("Unable to
  // open combined log file <path>" on standard error; the log itself works
  // then, see IsOpen). With the log already open: true at once, nothing
  // changed.
  bool InitLogAsPlanned(const LogOpeningPlan_t& plan);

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
