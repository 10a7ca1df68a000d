#pragma once
// Test support: runs the staged lark (or another staged program) as a
// process of its own, with a clean environment and a scenario for the
// simulated runtime, and reads back what it did.
//
// Every wait here is bounded: a child that outlives its deadline is killed
// and the run is reported as timed out. Failures to set a run up are
// reported through gtest (ADD_FAILURE) and yield a result with bStarted
// false, so a test goes on to fail on its own assertions instead of hanging.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "testing/scoped_temp_dir.h"

struct ProcessResult_t {
  bool bStarted = false;
  bool bTimedOut = false;
  bool bExited = false;  // ended through exit; else killed by nSignal
  int nExitStatus = -1;
  int nSignal = 0;
  std::string sStdout;
  std::string sStderr;

  std::string Describe() const;
};

// A child started with exactly `env`, its standard output going to
// `stdoutFile` and its standard error to `stdoutFile` + ".err". The
// destructor kills a child still running and reaps it.
class CChildProcess {
 public:
  CChildProcess() = default;
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // False (and a gtest failure) when the process cannot be started. With
  // `bBlockStopSignals`, SIGTERM and SIGINT start out blocked, so that a
  // server that waits for them cannot be killed before it is ready; the
  // signals in `blockedSignals` start out blocked as well. The child runs in
  // `workingDirectory`, or in the caller's when that is empty.
  bool Start(const std::vector<std::string>& argv,
             const std::vector<std::string>& env, const std::string& stdoutFile,
             bool bBlockStopSignals = false, const std::vector<int>& blockedSignals = {},
             const std::string& workingDirectory = "");
  // Waits at most `timeout` for the end; kills the child on timeout.
  ProcessResult_t Wait(std::chrono::milliseconds timeout);
  // SIGTERM, then a bounded wait, then SIGKILL.
  ProcessResult_t Stop();

  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_pidfd = -1;
  std::string m_sStdoutFile;
  std::string m_sStderrFile;
};

// What the simulated runtime recorded, in order, with the sleeps of the
// fake-sleep library among the calls.
class CTranscript {
 public:
  explicit CTranscript(std::vector<Json::Value> entries = {})
      : m_entries(std::move(entries)) {}

  const std::vector<Json::Value>& Entries() const { return m_entries; }
  // The entries with "call" equal to `call`.
  std::vector<Json::Value> Calls(const std::string& call) const;
  // One short line per entry, e.g. "VR_GetGenericInterface IVRSystem_023",
  // "PollNextEvent 700", "PollNextEvent -", "sleep 500ms". With
  // `bEmptyPolls` false the polls that found nothing are left out.
  std::vector<std::string> Steps(bool bEmptyPolls = false) const;
  // Steps() from the first entry after the first step equal to `from` (all
  // of them when `from` is empty, none when it does not occur), with runs of
  // equal steps collapsed into one "<step> x<count>".
  std::vector<std::string> Summary(const std::string& from = "",
                                   bool bEmptyPolls = false) const;
  // Requested sleep lengths in milliseconds, in order.
  std::vector<uint64_t> SleepsMs() const;
  // Steps() joined by newlines, for failure messages.
  std::string Dump() const;

 private:
  std::vector<Json::Value> m_entries;
};

// The variables that keep a run, and the xdg tools it starts, inside `home`
// even as root: HOME, XDG_CONFIG_HOME (HOME/.config, its default, so that
// other per-user files stay where they would be), XDG_DATA_HOME,
// XDG_DATA_DIRS and XDG_CONFIG_DIRS below it, XDG_UTILS_INSTALL_MODE=user,
// and PATH with the stand-in launcher's folder before `path`.
std::map<std::string, std::string> TempHomeEnvironment(const std::string& home,
                                                       const std::string& path);

// One run of the staged lark: a temporary HOME, a scenario file and a
// transcript shared with the fake-sleep library. The child's environment is
// built from nothing, so that no run reads or writes the real user's files:
// the home and XDG directories are those of TempHomeEnvironment, the
// launcher stand-in logs to LaunchLogPath(), and the variables that could
// point elsewhere (VR_PATHREG_OVERRIDE, VR_OVERRIDE, VR_CONFIG_PATH,
// VR_LOG_PATH, ...) are set only when a case sets them.
class CLarkRun {
 public:
  CLarkRun();

  // Scenario JSON for the simulated runtime; without one the simulated
  // runtime uses its defaults.
  void SetScenario(const std::string& json);
  // Sets (replacing an earlier value, the base environment's included) or
  // removes a variable of the child's environment.
  void SetEnvironment(const std::string& name, const std::string& value);
  void UnsetEnvironment(const std::string& name);
  // "NAME=value"; the same as SetEnvironment.
  void AddEnvironment(const std::string& entry);
  // The child starts with `signal` blocked, as if its parent had blocked it.
  void BlockSignalAtStart(int signal) { m_blockedAtStart.push_back(signal); }
  // The child runs in `dir` instead of the test's working directory.
  void SetWorkingDirectory(const std::string& dir) { m_sWorkingDirectory = dir; }
  // Runs `binary` (default: the staged lark) with `args`.
  ProcessResult_t Run(const std::vector<std::string>& args,
                      const std::string& binary = LARK_STAGED_BINARY);

  CTranscript Transcript() const;
  const std::string& Home() const { return m_sHome; }

  // The path registry's place in the temporary home.
  std::string RegistryPath() const { return m_sHome + "/.config/tandem/tandempaths.vrpath"; }
  // Writes a sound registry naming `runtimes` (current first) and the home's
  // config and log directories, which it makes, so that lark has its log
  // from the first start on.
  void WriteRegistry(const std::vector<std::string>& runtimes);
  std::string ConfigDirectory() const { return m_sHome + "/config"; }
  std::string LogDirectory() const { return m_sHome + "/logs"; }
  // lark's log in LogDirectory(); empty when there is none.
  std::string LogText() const;
  const std::string& TranscriptPath() const { return m_sTranscript; }
  // Every command line the stand-in launcher was given, one a line.
  std::string LaunchLogPath() const { return m_dir.At("launch.log"); }
  // The environment the child gets, as "NAME=value" entries.
  std::vector<std::string> Environment() const;

 private:
  ScopedTempDir m_dir;
  std::string m_sHome;
  std::string m_sTranscript;
  std::map<std::string, std::string> m_env;
  std::vector<int> m_blockedAtStart;
  std::string m_sWorkingDirectory;
};

// A copy of the staged runtime tree in a temporary directory: the named
// files of bin/linux64 (by default lark, heron and the client libraries)
// and bin/version.txt. A test gets an installation of its own, whose server
// no other test starts or ends. The runtime directory is named `rootName`
// (any bytes but a slash) in a temporary directory. Copy failures are
// reported through gtest and leave Root() empty.
class CRuntimeTreeCopy {
 public:
  // lark, heron and the client libraries.
  static std::vector<std::string> DefaultFiles();

  explicit CRuntimeTreeCopy(const std::vector<std::string>& names = DefaultFiles(),
                            const std::string& rootName = "runtime");

  // The runtime directory and its bin/linux64.
  const std::string& Root() const { return m_sRoot; }
  std::string Bin() const { return m_sRoot + "/bin/linux64"; }
  std::string Lark() const { return Bin() + "/lark"; }

 private:
  ScopedTempDir m_dir;
  std::string m_sRoot;
};

// The ThreadSanitizer options this process runs under (set by CTest in that
// build), for the environment of a child built from nothing, so that a
// report in the child ends it as one here would; "" when there are none.
std::string InheritedTsanOptions();

// Every entry below `root` with its mode and content (a link's target;
// only the file type for what is neither a regular file nor a link), so that
// a run can be shown to have left a tree as it found it. Nothing is opened
// but regular files. A listing error is reported through gtest.
std::map<std::string, std::string> SnapshotTree(const std::string& root);

// Writes the program `dir`/`name`, a stand-in that never answers: it waits
// to read the FIFO `dir`/`name`.fifo, which no one opens for writing, until
// it is killed. False (and a gtest failure) when it cannot be made.
bool WriteHangingProgram(const std::string& dir, const std::string& name);

// Reads a file whole; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The names in `dir` but "." and "..", in the order the directory gives
// them; one entry saying why when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);
