/*
 * Starts test programs with posix_spawn in a process group of their own, sends their output to
 * files and tracks each one through a pidfd, so that Wait can bound its wait with poll and then
 * reap the child. CLarkRun builds a child's environment map from nothing (a temporary home, the
 * transcript path, the preloaded sleep library and sanitizer options), writes scenario and
 * registry files, runs the program through CChildProcess and reads back the transcript.
 * CTranscript reduces that transcript to short step strings and collapsed summaries.
 * CRuntimeTreeCopy stages a private copy of the runtime files, and the free functions read files
 * and snapshot trees so that tests can compare them.
 */
#include "testing/lark_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/sim_testing.h"

namespace {

// Run allows a child 20 seconds in all; Stop allows 5 seconds after SIGTERM before Wait falls back
// to SIGKILL.
constexpr std::chrono::milliseconds k_durRunTimeout{20000};
constexpr std::chrono::milliseconds k_durStopTimeout{5000};

// The pointers point into `strings`, so they stay valid only while it lives unchanged; the
// trailing null is the terminator that exec-style argv and envp arrays need.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// A status that is neither an exit nor a signal death leaves bExited false and nSignal 0.
ProcessResult_t FromWaitStatus(int status) {
  ProcessResult_t result;
  result.bStarted = true;
  if (WIFEXITED(status)) {
    result.bExited = true;
    result.nExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.nSignal = WTERMSIG(status);
  }
  return result;
}

// Sleeps print in milliseconds only when they divide evenly: 500000 us gives "sleep 500ms", 1500
// us gives "sleep 1500us". An entry without "call" prints as "?".
std::string ShortStep(const Json::Value& entry) {
  const std::string call = entry.get("call", "?").asString();
  if (call == "sleep") {
    const uint64_t us = entry["us"].asUInt64();
    return us % 1000 == 0 ? "sleep " + std::to_string(us / 1000) + "ms"
                          : "sleep " + std::to_string(us) + "us";
  }
  if (call == "PollNextEvent") {
    return entry["returned"].asBool() ? "PollNextEvent " + entry["type"].asString()
                                      : "PollNextEvent -";
  }
  // The first key present in this order wins, so an entry that holds both "version" and "type"
  // shows its version.
  for (const char* key : {"version", "key", "device", "pid", "arg", "type"}) {
    if (entry.isMember(key)) {
      const Json::Value& v = entry[key];
      return call + " " + (v.isBool() ? (v.asBool() ? "true" : "false") : v.asString());
    }
  }
  return call;
}

// lark finds its shell tools through PATH; nothing else is inherited.
std::string InheritedPath() {
  // An empty PATH is treated the same as an unset one.
  const char* path = getenv("PATH");
  return path && *path ? path : "/usr/bin:/bin";
}

}  // namespace

std::string InheritedTsanOptions() {
  const char* options = getenv("TSAN_OPTIONS");
  return options ? options : "";
}

// Precedence: not started, then timed out, then exited, then signal, so a child killed at its
// deadline reads "timed out" rather than "killed by signal 9".
std::string ProcessResult_t::Describe() const {
  std::ostringstream out;
  if (!bStarted) {
    out << "not started";
  } else if (bTimedOut) {
    out << "timed out";
  } else if (bExited) {
    out << "exit status " << nExitStatus;
  } else {
    out << "killed by signal " << nSignal;
  }
  if (!sStdout.empty()) out << "; standard output:\n" << sStdout;
  if (!sStderr.empty()) out << "; standard error:\n" << sStderr;
  return out.str();
}

// Stop sends SIGTERM, waits up to 5 seconds, then kills the group and reaps it; the result is
// discarded.
CChildProcess::~CChildProcess() {
  if (m_pid > 0) Stop();
}

bool CChildProcess::Start(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env,
                          const std::string& stdoutFile,
                          bool bBlockStopSignals,
                          const std::vector<int>& blockedSignals,
                          const std::string& workingDirectory) {
  m_sStdoutFile = stdoutFile;
  m_sStderrFile = stdoutFile + ".err";
  // Copies are taken because CStrings needs mutable strings and its pointers must outlive the
  // posix_spawn call below.
  std::vector<std::string> args = argv, envs = env;
  std::vector<char*> cArgs = CStrings(args), cEnv = CStrings(envs);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    ADD_FAILURE() << "posix_spawn_file_actions_init failed";
    return false;
  }
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ADD_FAILURE() << "posix_spawnattr_init failed";
    return false;
  }
  // Its own process group, so that a timeout also ends what it started.
  short flags = POSIX_SPAWN_SETPGROUP;
  // The mask is set only when something is to be blocked; otherwise the child inherits the
  // caller's signal mask.
  sigset_t blocked;
  sigemptyset(&blocked);
  if (bBlockStopSignals) {
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
  }
  for (int sig : blockedSignals) sigaddset(&blocked, sig);
  const bool bSetMask = bBlockStopSignals || !blockedSignals.empty();
  if (bSetMask) flags |= POSIX_SPAWN_SETSIGMASK;
  int rc = posix_spawnattr_setflags(&attr, flags);
  // Process group 0 makes the child's pid its group id, which is what kill(-m_pid, ...) later
  // addresses.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0 && bSetMask) rc = posix_spawnattr_setsigmask(&attr, &blocked);
  // Standard input is /dev/null, so a child never reads the test's own input.
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    // O_TRUNC empties the file on every start, so reusing a path shows only the latest run's
    // output.
    rc = posix_spawn_file_actions_addopen(&actions, 1, m_sStdoutFile.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&actions, 2, m_sStderrFile.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (rc == 0 && !workingDirectory.empty()) {
    // File actions run in the order they were added, so the output files above are opened relative
    // to the caller's directory, not to workingDirectory.
    rc = posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path to the program; it returns an error
  // number instead of setting errno, which is why rc is printed.
  if (rc == 0) rc = posix_spawn(&pid, cArgs[0], &actions, &attr, cArgs.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
    return false;
  }
  m_pid = pid;
  // A pidfd becomes readable when the process ends, which lets Wait sleep in poll with a deadline
  // instead of polling waitpid on a timer.
  m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (m_pidfd < 0) {
    ADD_FAILURE() << "pidfd_open: " << strerror(errno);
    // Without a pidfd the child cannot be waited on with a deadline, so its whole group is killed
    // and reaped at once; m_pid is reset so that the destructor does nothing.
    kill(-m_pid, SIGKILL);
    int status;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return false;
  }
  return true;
}

ProcessResult_t CChildProcess::Wait(std::chrono::milliseconds timeout) {
  ProcessResult_t result;
  // Without a running child the result has bStarted false.
  if (m_pid <= 0) return result;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool bEnded = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Recomputed each round: with a 20000 ms limit, a poll interrupted after 3000 ms resumes with
    // about 17000 ms.
    if (left.count() <= 0) break;
    struct pollfd pfd = {m_pidfd, POLLIN, 0};
    const int n = poll(&pfd, 1, static_cast<int>(left.count()));
    if (n > 0) {
      bEnded = true;
      break;
    }
    if (n < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << strerror(errno);
      break;
    }
  }
  // A negative pid signals the whole process group, so anything the child started ends as well.
  if (!bEnded) kill(-m_pid, SIGKILL);

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(m_pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == m_pid) {
    result = FromWaitStatus(status);
  } else {
    ADD_FAILURE() << "waitpid: " << strerror(errno);
  }
  // Set after FromWaitStatus, which builds a fresh result and would otherwise clear it.
  result.bTimedOut = !bEnded;
  if (!bEnded) kill(-m_pid, SIGKILL);  // leftovers of its group
  // The object goes back to its idle state, so the destructor and any later Wait or Stop do
  // nothing.
  close(m_pidfd);
  m_pidfd = -1;
  m_pid = -1;
  // Output is read only after the child has been reaped, so the files are complete, and it is read
  // on a timeout as well.
  result.sStdout = ReadWholeFile(m_sStdoutFile);
  result.sStderr = ReadWholeFile(m_sStderrFile);
  return result;
}

ProcessResult_t CChildProcess::Stop() {
  if (m_pid <= 0) return {};
  // SIGTERM goes to the child alone; only a timeout in Wait reaches its whole group.
  kill(m_pid, SIGTERM);
  return Wait(k_durStopTimeout);
}

std::vector<Json::Value> CTranscript::Calls(const std::string& call) const {
  return sim::CallsNamed(m_entries, call);
}

std::vector<std::string> CTranscript::Steps(bool bEmptyPolls) const {
  std::vector<std::string> result;
  for (const Json::Value& entry : m_entries) {
    std::string step = ShortStep(entry);
    // Filtering compares the formatted step, so only polls that returned nothing, printed as
    // "PollNextEvent -", are dropped.
    if (!bEmptyPolls && step == "PollNextEvent -") continue;
    result.push_back(step);
  }
  return result;
}

// Example: with the steps A, sleep 500ms, sleep 500ms, sleep 500ms, B and `from` "A", the result
// is "sleep 500ms x3", B.
std::vector<std::string> CTranscript::Summary(const std::string& from,
                                              bool bEmptyPolls) const {
  const std::vector<std::string> steps = Steps(bEmptyPolls);
  auto it = steps.begin();
  if (!from.empty()) {
    it = std::find(steps.begin(), steps.end(), from);
    if (it != steps.end()) ++it;
  }
  std::vector<std::string> result;
  while (it != steps.end()) {
    // runEnd is the first step that differs from *it, so runEnd - it is the length of the run.
    auto runEnd = std::find_if(it, steps.end(), [&](const std::string& s) { return s != *it; });
    const auto count = runEnd - it;
    result.push_back(count > 1 ? *it + " x" + std::to_string(count) : *it);
    it = runEnd;
  }
  return result;
}

std::vector<uint64_t> CTranscript::SleepsMs() const {
  std::vector<uint64_t> result;
  // Integer division truncates: 1500 us counts as 1 ms.
  for (const Json::Value& entry : Calls("sleep")) result.push_back(entry["us"].asUInt64() / 1000);
  return result;
}

std::string CTranscript::Dump() const {
  std::string out;
  // Empty polls are included here, so a failure message shows every entry.
  for (const std::string& step : Steps(true)) out += step + "\n";
  return out;
}

std::map<std::string, std::string> TempHomeEnvironment(const std::string& home,
                                                       const std::string& path) {
  return {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      // Searched after the user's own directories; the system mode of the
      // xdg tools (root's default) would write to the first of them.
      {"XDG_DATA_DIRS", home + "/.system/share"},
      {"XDG_CONFIG_DIRS", home + "/.system/config"},
      {"XDG_UTILS_INSTALL_MODE", "user"},
      {"PATH", std::string(LARK_SIM_LAUNCHER_DIR) + ":" + path},
  };
}

CLarkRun::CLarkRun() {
  // Without a temporary directory the object stays empty, and Run then returns a not-started
  // result.
  if (m_dir.path().empty()) {
    ADD_FAILURE() << "cannot make a temporary directory: " << strerror(errno);
    return;
  }
  m_sHome = m_dir.path() + "/home";
  if (mkdir(m_sHome.c_str(), 0700) != 0) {
    ADD_FAILURE() << "mkdir " << m_sHome << ": " << strerror(errno);
  }
  m_sTranscript = m_dir.path() + "/transcript.jsonl";

  // insert keeps keys that are already present; none of the keys below come from
  // TempHomeEnvironment, and SetEnvironment can still replace any of them later.
  m_env = TempHomeEnvironment(m_sHome, InheritedPath());
  // The transcript and the fake-sleep log are one file, so sleeps and runtime calls appear
  // interleaved in the order they happened.
  m_env.insert({
      {"TOLVA_SIM_LAUNCH_LOG", LaunchLogPath()},
      {"TANDEM_SIM_TRANSCRIPT", m_sTranscript},
      {"LARK_FAKE_SLEEP_LOG", m_sTranscript},
      {"LD_PRELOAD", LARK_FAKE_SLEEP},
      // The preloaded library comes before the sanitizer runtime, and -crash
      // must die of its signal rather than end in a sanitizer report. The
      // thread sanitizer keeps the test's own options, which make a report
      // end the child.
      {"ASAN_OPTIONS", "verify_asan_link_order=0:handle_segv=0"},
      {"UBSAN_OPTIONS", "handle_segv=0"},
      {"TSAN_OPTIONS", InheritedTsanOptions() + ":handle_segv=0"},
  });
}

void CLarkRun::SetScenario(const std::string& json) {
  // The scenario path is fixed, so a later call replaces the earlier scenario.
  const std::string path = m_dir.At("scenario.json");
  if (!ScopedTempDir::WriteFile(path, json)) ADD_FAILURE() << "cannot write " << path;
  SetEnvironment("TANDEM_SIM_SCENARIO", path);
}

void CLarkRun::SetEnvironment(const std::string& name, const std::string& value) {
  m_env[name] = value;
}

void CLarkRun::UnsetEnvironment(const std::string& name) { m_env.erase(name); }

void CLarkRun::AddEnvironment(const std::string& entry) {
  // The name ends at the first '=': "A=b=c" sets A to "b=c".
  const size_t eq = entry.find('=');
  if (eq == std::string::npos) {
    ADD_FAILURE() << "no NAME=value entry: " << entry;
    return;
  }
  SetEnvironment(entry.substr(0, eq), entry.substr(eq + 1));
}

std::vector<std::string> CLarkRun::Environment() const {
  std::vector<std::string> env;
  // m_env is a std::map, so the entries come out sorted by name.
  for (const auto& [name, value] : m_env) env.push_back(name + "=" + value);
  return env;
}

ProcessResult_t CLarkRun::Run(const std::vector<std::string>& args,
                              const std::string& binary) {
  if (m_dir.path().empty()) return {};
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());

  // The output path is the same for every run of this object and is truncated at each start; the
  // stop signals are not blocked for lark.
  CChildProcess child;
  if (!child.Start(argv, Environment(), m_dir.path() + "/stdout.txt", false, m_blockedAtStart,
                   m_sWorkingDirectory)) {
    return {};
  }
  return child.Wait(k_durRunTimeout);
}

void CLarkRun::WriteRegistry(const std::vector<std::string>& runtimes) {
  Json::Value root;
  root["jsonid"] = "dozezozav";
  root["version"] = 1;
  for (const std::string& runtime : runtimes) root["runtime"].append(runtime);
  root["config"].append(ConfigDirectory());
  root["log"].append(LogDirectory());
  // mkdir is not recursive, so parents come before children in this list; EEXIST is tolerated so
  // that a second call succeeds.
  for (const std::string& dir : {m_sHome + "/.config", m_sHome + "/.config/tandem",
                                 ConfigDirectory(), LogDirectory()}) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "mkdir " << dir << ": " << strerror(errno);
    }
  }
  if (!ScopedTempDir::WriteFile(RegistryPath(), root.toStyledString())) {
    ADD_FAILURE() << "cannot write " << RegistryPath();
  }
}

std::string CLarkRun::LogText() const { return ReadWholeFile(LogDirectory() + "/lark.txt"); }

CTranscript CLarkRun::Transcript() const {
  // Null entries are reported but kept, so the transcript keeps its length and order.
  std::vector<Json::Value> entries = sim::ReadTranscript(m_sTranscript);
  for (const Json::Value& entry : entries) {
    if (entry.isNull()) ADD_FAILURE() << "a transcript line is no JSON object";
  }
  return CTranscript(std::move(entries));
}

std::vector<std::string> CRuntimeTreeCopy::DefaultFiles() {
  return {"lark", "heron", "libtandem_api.so", "libtolva_api.so"};
}

CRuntimeTreeCopy::CRuntimeTreeCopy(const std::vector<std::string>& names,
                                   const std::string& rootName) {
  namespace fs = std::filesystem;
  if (m_dir.path().empty()) {
    ADD_FAILURE() << "cannot make a temporary directory: " << strerror(errno);
    return;
  }
  const std::string root = m_dir.At(rootName);
  // The binaries are taken from the directory of the staged lark and version.txt from that
  // directory's parent, mirroring bin/linux64 and bin/version.txt in the copy.
  const fs::path staged = fs::path(LARK_STAGED_BINARY).parent_path();
  std::error_code ec;
  fs::create_directories(root + "/bin/linux64", ec);
  if (ec) {
    ADD_FAILURE() << "mkdir " << root << ": " << ec.message();
    return;
  }
  fs::copy_file(staged.parent_path() / "version.txt", root + "/bin/version.txt", ec);
  // The loop stops at the first error, including one from copying version.txt; copy_file with
  // default options fails on an existing target, so a name listed twice fails the copy.
  for (const std::string& name : names) {
    if (ec) break;
    fs::copy_file(staged / name, fs::path(root) / "bin/linux64" / name, ec);
  }
  if (ec) {
    ADD_FAILURE() << "copying the runtime tree: " << ec.message();
    return;
  }
  // Set only after every step has succeeded, so any failure leaves Root() empty.
  m_sRoot = root;
}

bool WriteHangingProgram(const std::string& dir, const std::string& name) {
  const std::string program = dir + "/" + name;
  const std::string fifo = program + ".fifo";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo " << fifo << ": " << strerror(errno);
    return false;
  }
  // exec replaces the shell, so the process that hangs, and that a test kills, is cat itself; cat
  // blocks while opening the FIFO, since no writer ever opens it.
  if (!ScopedTempDir::WriteFile(program, "#!/bin/sh\nexec cat '" + fifo + "'\n") ||
      chmod(program.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot write " << program;
    return false;
  }
  return true;
}

std::string ReadWholeFile(const std::string& path) {
  // A missing file and an empty file both give "".
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> entries;
  DIR* stream = opendir(dir.c_str());
  // The reason goes into the result, so a comparison with the expected names fails and shows it.
  if (!stream) return {"cannot read " + dir + ": " + strerror(errno)};
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(name);
  }
  closedir(stream);
  return entries;
}

std::map<std::string, std::string> SnapshotTree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code ec;
  // With an error code the iterator does not throw; the first error ends the walk and is reported
  // after the loop.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    // lstat does not follow links, so a link is recorded as a link rather than as its target.
    if (lstat(path.c_str(), &st) != 0) {
      files[path] = "?";
      continue;
    }
    // Only regular files are read: opening a FIFO would wait for a writer.
    std::string content = "<" + std::to_string(st.st_mode & S_IFMT) + ">";
    if (S_ISREG(st.st_mode)) {
      content = ReadWholeFile(path);
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code linkError;
      // A target that cannot be read leaves "-> " followed by nothing.
      content = "-> " + fs::read_symlink(path, linkError).string();
    }
    // Keys are full paths; a regular file with mode 0100644 and content "hi" gives "33188 hi".
    files[path] = std::to_string(st.st_mode) + " " + content;
  }
  if (ec) ADD_FAILURE() << "listing " << root << ": " << ec.message();
  return files;
}
