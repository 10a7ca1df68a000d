#include "runtime_common/vrlog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/eintr.h"
#include "base/environment.h"
#include "base/file_utils.h"
#include "base/path_utils.h"
#include "base/process.h"
#include "base/systemtime.h"

namespace {

// A file written this recently gets twice the room at opening.
constexpr int64_t k_nRecentWriteSeconds = 900;

const char k_pchCombinedLogFile[] = "vrcombined_log.txt";
const char k_pchPreviousCombinedLogFile[] = "vrcombined_log.previous.txt";

// On when the variable reads as a non-zero decimal number: "1" is on, while
// "0", a word such as "true" and an unset variable are off.
bool BEnvironmentSwitchOn(const char* name) {
  return strtol(GetEnvironmentVariable(name).c_str(), nullptr, 10) != 0;
}

const char* LevelName(ELogLevel level) {
  switch (level) {
    case LogLevel_Fatal:
      return "Fatal";
    case LogLevel_Error:
      return "Error";
    case LogLevel_Warning:
      return "Warning";
    case LogLevel_Info:
      return "Info";
    case LogLevel_Detail:
      return "Detail";
  }
  return "<unknown>";
}

// How a log's files are opened: close-on-exec, so that the programs this
// process starts do not inherit them, and without blocking: a FIFO without a
// reader in the log's place fails (ENXIO) instead of holding the start up;
// once open, a FIFO with a reader is written as a file is.
constexpr int k_nOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Links followed before the system gives up with ELOOP.
constexpr int k_nMaxLinks = 40;

FILE* OpenForAppending(const std::string& path) {
  const int fd = RetryOnEintr([&] { return open(path.c_str(), k_nOpenFlags, 0666); });
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  FILE* file = nullptr;
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "a");
  if (!file) close(fd);
  return file;
}

LogFileOpening_t Failing(int error) { return {ELogFileOpening::Fails, error}; }

// The directory a path's last name is in, as the system looks it up.
std::string ContainingDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// How a new file in `directory` would open: the directory must be written
// and searched.
LogFileOpening_t CheckNewFile(const std::string& directory) {
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Failing(errno);
  }
  return {};
}

// How OpenForAppending(path) would go, found by looking: what stands there
// (links followed), and whether the user may write it, or make it in its
// directory when nothing does. A dangling link makes its target.
LogFileOpening_t CheckOpenForAppending(const std::string& path, int nLinksFollowed = 0) {
  struct stat st;
  if (RetryOnEintr([&] { return stat(path.c_str(), &st); }) == 0) {
    if (S_ISDIR(st.st_mode)) return Failing(EISDIR);
    if (S_ISFIFO(st.st_mode)) return {ELogFileOpening::NeedsReader, ENXIO};
    if (S_ISSOCK(st.st_mode)) return Failing(ENXIO);
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Failing(errno);
    return {};
  }
  if (errno != ENOENT) return Failing(errno);
  if (RetryOnEintr([&] { return lstat(path.c_str(), &st); }) != 0 || !S_ISLNK(st.st_mode)) {
    return CheckNewFile(ContainingDirectory(path));
  }
  if (nLinksFollowed >= k_nMaxLinks) return Failing(ELOOP);
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
  if (n < 0) return Failing(errno);
  const std::string link(target, static_cast<size_t>(n));
  return CheckOpenForAppending(
      !link.empty() && link[0] == '/' ? link : Path_Join(ContainingDirectory(path), link),
      nLinksFollowed + 1);
}

// Whether `path` can be renamed to `previousPath` in `directory`: 0, or what
// rename would meet.
int CheckMoveAside(const std::string& directory, const std::string& previousPath) {
  struct stat st;
  if (RetryOnEintr([&] { return lstat(previousPath.c_str(), &st); }) == 0 &&
      S_ISDIR(st.st_mode)) {
    return EISDIR;
  }
  return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// How a file that may be moved aside first would open. `*moveError` gets
// why the move cannot be made.
LogFileOpening_t CheckOpeningAfterMove(const std::string& directory, const std::string& path,
                                       const std::string& previousPath, bool bMove,
                                       int* moveError) {
  *moveError = bMove ? CheckMoveAside(directory, previousPath) : 0;
  // Once moved, the name is free and the file is made anew.
  if (bMove && *moveError == 0) return CheckNewFile(directory);
  return CheckOpenForAppending(path);
}

// Writes all of `size` bytes to the stream's descriptor (BWriteAll); the
// stream's own buffer is never used, so nothing waits in it. A write that
// fails otherwise loses the rest of the piece, as the log cannot report on
// itself.
void WriteAll(FILE* file, const char* data, size_t size) {
  BWriteAll(fileno(file), data, size);
}

// The characters a printf-style call put into a buffer of `room` bytes.
size_t FormattedLength(int reported, size_t room) {
  if (reported < 0 || room == 0) return 0;  // an encoding error: nothing usable
  return static_cast<size_t>(reported) < room ? static_cast<size_t>(reported)
                                              : room - 1;
}

// The local time for the fallback file name, e.g. "2026-12-09-PM_01_03_34";
// "" when it cannot be had.
std::string FallbackTimeString() {
  time_t now = time(nullptr);
  struct tm local;
  char buffer[128];
  if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local) ||
      strftime(buffer, sizeof(buffer), "%Y-%m-%d-%p_%I_%M_%S", &local) == 0) {
    return std::string();
  }
  return buffer;
}

// Moves `path` to `previousPath`, replacing what was there in the same
// step: a move that fails costs neither file.
bool BMoveAside(const std::string& path, const std::string& previousPath) {
  return BRenameFile(path.c_str(), previousPath.c_str());
}

// Whether a file of `length` bytes (-1: none) is larger than `limit` (0:
// never), compared as signed numbers; a missing file is not.
bool BExceedsOpeningLimit(int64_t length, uint64_t limit) {
  return limit != 0 && static_cast<int64_t>(limit) < length;
}

std::string ChooseLogName(const char* pchLogName, bool bAddExecutableName) {
  const bool bNameGiven = pchLogName && *pchLogName;
  if (bNameGiven && !bAddExecutableName) return pchLogName;
  if (bNameGiven) return std::string(pchLogName) + "_" + Path_GetExecutableName();
  return Path_GetExecutableName();
}

// Whether the file was modified less than k_nRecentWriteSeconds ago; the
// difference is taken unsigned, so a time in the future is not recent.
bool BWrittenRecently(const std::string& path) {
  int64_t nWriteTime = 0;
  return GetFileWriteTime(path.c_str(), &nWriteTime) == 0 &&
         static_cast<uint64_t>(GetGMUnixTime() - nWriteTime) <
             static_cast<uint64_t>(k_nRecentWriteSeconds);
}

}  // namespace

bool BCombinedLoggingOn() {
  static const bool sb_combinedLogging =
      BEnvironmentSwitchOn("VR_COMBINED_LOGGING");
  return sb_combinedLogging;
}

bool BLogDebugEchoOn() { return BEnvironmentSwitchOn("VR_LOG_DEBUG"); }

std::string FallbackLogPath(const std::string& directory, const std::string& logName,
                            const std::string& time) {
  return Path_Join(directory, logName + "-" + time + ".txt");
}

bool LogOpeningPlan_t::BOpensLog() const {
  return m_nDirectoryError == 0 && (m_logOpening.m_eOpening == ELogFileOpening::Opens ||
                                    m_fallbackOpening.m_eOpening == ELogFileOpening::Opens);
}

LogOpeningPlan_t PlanLogOpening(const char* pchLogDirectory,
                                const char* pchLogName,
                                bool bAddExecutableName, uint64_t nSizeLimit) {
  const std::string directory = pchLogDirectory ? pchLogDirectory : "";
  LogOpeningPlan_t plan;
  plan.m_sLogDirectory = directory;
  plan.m_nDirectoryError = PlanDirectoryCreation(directory.c_str()).m_nError;
  const bool bDirectoryThere = Path_IsDirectory(directory);
  if (plan.m_nDirectoryError == 0 && !bDirectoryThere) plan.m_sDirectoryMade = directory;
  plan.m_sLogName = ChooseLogName(pchLogName, bAddExecutableName);
  plan.m_sLogPath = Path_Join(directory, plan.m_sLogName + ".txt");
  plan.m_sPreviousLogPath = Path_Join(directory, plan.m_sLogName + ".previous.txt");
  plan.m_sFallbackLogPattern = FallbackLogPath(directory, plan.m_sLogName, k_pchFallbackTimeField);
  plan.m_nLogFileLength = GetFileLength(plan.m_sLogPath.c_str());
  plan.m_bWrittenRecently = BWrittenRecently(plan.m_sLogPath);
  plan.m_nEffectiveLimit = plan.m_bWrittenRecently ? nSizeLimit * 2 : nSizeLimit;
  plan.m_bMoveAside = BExceedsOpeningLimit(plan.m_nLogFileLength, plan.m_nEffectiveLimit);
  plan.m_bCombinedLogging = BCombinedLoggingOn();
  plan.m_sCombinedLogPath = Path_Join(directory, k_pchCombinedLogFile);
  plan.m_sPreviousCombinedLogPath = Path_Join(directory, k_pchPreviousCombinedLogFile);
  plan.m_bMoveCombinedAside =
      plan.m_bCombinedLogging &&
      BExceedsOpeningLimit(GetFileLength(plan.m_sCombinedLogPath.c_str()),
                           plan.m_nEffectiveLimit);

  if (plan.m_nDirectoryError != 0) {
    plan.m_logOpening = plan.m_fallbackOpening = plan.m_combinedOpening =
        Failing(plan.m_nDirectoryError);
    return plan;
  }
  // A directory the opening makes is empty and the user's.
  if (!bDirectoryThere) return plan;
  plan.m_logOpening = CheckOpeningAfterMove(directory, plan.m_sLogPath, plan.m_sPreviousLogPath,
                                          plan.m_bMoveAside, &plan.m_nMoveAsideError);
  // The time-stamped name is a new file, whatever the time: only the
  // directory decides (and the plan looks at no name that changes with it).
  plan.m_fallbackOpening = CheckNewFile(directory);
  if (plan.m_bCombinedLogging) {
    int moveError = 0;
    plan.m_combinedOpening =
        CheckOpeningAfterMove(directory, plan.m_sCombinedLogPath, plan.m_sPreviousCombinedLogPath,
                              plan.m_bMoveCombinedAside, &moveError);
  }
  return plan;
}

// Before g_VRLog: both are built in this order, before main.
std::recursive_mutex g_LoggingMutex;
CVRLog g_VRLog(true);

CVRLog* GetVRLog() { return &g_VRLog; }

CVRLog::CVRLog(bool bUseGlobalLog)
    : m_bLogDebug(BLogDebugEchoOn()) {
  if (!bUseGlobalLog) m_pPrivateLog.reset(new CLog());
}

CVRLog::~CVRLog() {
  // The registration goes before the dispatcher it is registered with.
  m_pLogCallback.reset();
  m_pPrivateLog.reset();
}

bool CVRLog::InitLog(const char* pchLogDirectory, const char* pchLogName,
                     bool bAddExecutableName, uint64_t nSizeLimit) {
  return InitLogAsPlanned(
      PlanLogOpening(pchLogDirectory, pchLogName, bAddExecutableName, nSizeLimit));
}

bool CVRLog::InitLogAsPlanned(const LogOpeningPlan_t& plan) {
  {
    // Keeps a writer on another thread from seeing a half-made log. Released
    // before the sink registers: a dispatcher's lock comes first.
    std::lock_guard<std::recursive_mutex> lock(g_LoggingMutex);
    if (m_pLogFile.load()) return true;

    m_sLogDirectory = plan.m_sLogDirectory;
    if (!BCreateDirectoryRecursive(m_sLogDirectory.c_str())) return false;
    m_sLogName = plan.m_sLogName;
    m_sLogPath = plan.m_sLogPath;
    m_sPreviousLogPath = plan.m_sPreviousLogPath;

    // A missing file gives -1: the counter then wraps round to the size of
    // the first piece written. A file that could not be moved keeps its
    // size.
    m_nLogFileSize = static_cast<uint64_t>(plan.m_nLogFileLength);
    if (plan.m_bMoveAside && BMoveAside(m_sLogPath, m_sPreviousLogPath)) m_nLogFileSize = 0;

    FILE* pLogFile = OpenForAppending(m_sLogPath);
    if (!pLogFile) {
      fprintf(stderr,
              "ERROR: Failed to open log file %s, attempting timestamped "
              "filename\n",
              m_sLogPath.c_str());
      m_sLogPath = FallbackLogPath(m_sLogDirectory, m_sLogName, FallbackTimeString());
      pLogFile = OpenForAppending(m_sLogPath);
      if (!pLogFile) {
        fprintf(stderr, "FATAL: Failed to open log file %s, failing out!\n",
                m_sLogPath.c_str());
        return false;
      }
    }
    m_pLogFile.store(pLogFile);

    if (plan.m_bCombinedLogging) {
      m_sCombinedLogPath = plan.m_sCombinedLogPath;
      m_sPreviousCombinedLogPath = plan.m_sPreviousCombinedLogPath;
      if (plan.m_bMoveCombinedAside) BMoveAside(m_sCombinedLogPath, m_sPreviousCombinedLogPath);
      m_pCombinedLogFile = OpenForAppending(m_sCombinedLogPath);
      // The log itself works, so this is the only word of it.
      if (!m_pCombinedLogFile) {
        fprintf(stderr, "Unable to open combined log file %s\n",
                m_sCombinedLogPath.c_str());
      }
    }
  }

  m_pLogCallback.reset(new CLogCallback(m_pPrivateLog.get()));
  m_pLogCallback->Initialize(
      [this](ELogLevel level, const char* pchText, void*) {
        Log(level, "%s", pchText);
      },
      nullptr);

  std::lock_guard<std::recursive_mutex> lock(g_LoggingMutex);
  return !BCombinedLoggingOn() || m_pCombinedLogFile != nullptr;
}

bool CVRLog::IsOpen() const { return m_pLogFile.load() != nullptr; }

void CVRLog::Log(const char* pchFormat, ...) {
  va_list args;
  va_start(args, pchFormat);
  LogDirect(LogLevel_Info, false, pchFormat, args);
  va_end(args);
}

void CVRLog::Log(ELogLevel level, const char* pchFormat, ...) {
  va_list args;
  va_start(args, pchFormat);
  LogDirect(level, false, pchFormat, args);
  va_end(args);
}

void CVRLog::LogIncremental(const char* pchFormat, ...) {
  va_list args;
  va_start(args, pchFormat);
  LogDirect(LogLevel_Info, true, pchFormat, args);
  va_end(args);
}

void CVRLog::LogIncremental(ELogLevel level, const char* pchFormat, ...) {
  va_list args;
  va_start(args, pchFormat);
  LogDirect(level, true, pchFormat, args);
  va_end(args);
}

void CVRLog::LogDirect(ELogLevel level, bool bIncremental,
                       const char* pchFormat, va_list args) {
  // A closed log drops the message; no driver log sink is hosted here.
  if (!m_pLogFile.load()) return;
  if (level > m_eMaxLogLevel) return;

  std::lock_guard<std::recursive_mutex> lock(g_LoggingMutex);
  FILE* pLogFile = m_pLogFile.load();
  if (!pLogFile) return;
  WritePiece(pLogFile, level, bIncremental, pchFormat, args);
}

void CVRLog::WritePiece(FILE* pLogFile, ELogLevel level, bool bIncremental,
                        const char* pchFormat, va_list args) {
  char buffer[k_nMaxPieceLength + 1];
  size_t nUsed = 0;       // characters in the buffer, without the zero byte
  size_t nTextStart = 0;  // where the caller's text begins
  if (bIncremental && m_bLineOpen) {
    nUsed = FormattedLength(vsnprintf(buffer, sizeof(buffer), pchFormat, args),
                            sizeof(buffer));
  } else {
    if (!bIncremental && m_bLineOpen) {
      buffer[nUsed++] = '\n';
      m_bLineOpen = false;
    }
    const std::string stamp = GetVRLogTimeString(true);
    nUsed += FormattedLength(snprintf(buffer + nUsed, sizeof(buffer) - nUsed,
                                      "%s [%s] - ", stamp.c_str(),
                                      LevelName(level)),
                             sizeof(buffer) - nUsed);
    nTextStart = nUsed;
    nUsed += FormattedLength(
        vsnprintf(buffer + nUsed, sizeof(buffer) - nUsed, pchFormat, args),
        sizeof(buffer) - nUsed);
    // Decided from what the buffer holds: a text ending in a newline may
    // have lost it to the cut.
    if (!bIncremental && (nUsed == 0 || buffer[nUsed - 1] != '\n')) {
      if (nUsed + 1 < sizeof(buffer)) {
        buffer[nUsed++] = '\n';
        buffer[nUsed] = '\0';
      } else {
        buffer[nUsed - 1] = '\n';
      }
    }
  }
  // Counted with its zero byte, as the size counter always has been.
  const uint64_t nLength = nUsed + 1;

  WriteAll(pLogFile, buffer, nUsed);
  m_nLogFileSize += nLength;
  m_bLineOpen = bIncremental;

  if (m_pCombinedLogFile) {
    // One write, so that the tagged piece is not split among other logs'.
    const std::string tagged = std::string(buffer, nTextStart) + m_sLogName + " - " +
                               std::string(buffer + nTextStart, nUsed - nTextStart);
    WriteAll(m_pCombinedLogFile, tagged.data(), tagged.size());
  }

  if (m_bLogDebug || (m_bEchoWhenDebugged && Plat_IsInDebugSession())) {
    fwrite(buffer, 1, nUsed, stderr);
  }

  if (m_nLogFileSize > m_nMaxLogFileSize) MoveAsideWhileRunning(pLogFile);
}

void CVRLog::MoveAsideWhileRunning(FILE* pLogFile) {
  // Renamed while still open, and replaced in one step: a writer waiting on
  // the lock finds the new stream, or null when it could not be opened.
  BMoveAside(m_sLogPath, m_sPreviousLogPath);
  m_pLogFile.store(OpenForAppending(m_sLogPath));
  fclose(pLogFile);
  m_nLogFileSize = 0;

  if (m_pCombinedLogFile) {
    BMoveAside(m_sCombinedLogPath, m_sPreviousCombinedLogPath);
    FILE* pOld = m_pCombinedLogFile;
    m_pCombinedLogFile = OpenForAppending(m_sCombinedLogPath);
    fclose(pOld);
  }
}

void CVRLog::SetMaxLogFileSizeForTesting(uint64_t nBytes) {
  std::lock_guard<std::recursive_mutex> lock(g_LoggingMutex);
  m_nMaxLogFileSize = nBytes;
}

void DumpLogStrings(CVRLog* pLog, const std::vector<std::string>& vecStrings) {
  if (!pLog || vecStrings.empty()) return;
  if (pLog->IsOpen()) {
    for (const std::string& s : vecStrings) pLog->Log("%s", s.c_str());
    return;
  }
  for (const std::string& s : vecStrings) printf("%s", s.c_str());
  // Standard output is fully buffered into a pipe or file: without this the
  // strings would be lost if the process were killed.
  fflush(stdout);
}

void DumpLogStrings(const std::vector<std::string>& vecStrings) {
  DumpLogStrings(GetVRLog(), vecStrings);
}
