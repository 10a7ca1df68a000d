// Fault injection: the staged lark started in prepared homes while strace
// fails one of its own system calls, or kills it there, one call per run.
//
// A first run of each home, traced without injection (`strace -y`), lists
// lark's own calls (no -f: its children, the launcher and the xdg tools, run
// untouched) that name or use a file under the home, under /tmp, the
// installation's version file, or lark's own path (/proc/self/exe, once the
// loader is done). Each of them is then failed with every error that fits
// it (`-e inject=CALL:error=ERRNO:when=N`), and in a second pass the start
// is killed on it (`-e inject=CALL:signal=KILL:when=N`). Under strace lark
// sees a tracer (no crash reporting, every log line echoed to standard
// error, `disable_watchdogs: true`); the rules hold all the same.
//
// The rules every run must keep:
//  1. A run that was not killed ends, and exits with a status the README
//     lists (0, 113, 255).
//  2. 113 only where the failed call concerns the path registry (its names,
//     its directory or a directory above it, a temporary file or copy
//     beside it); 0 only with the registry as a clean start leaves it.
//  3. Afterwards the registry holds its old bytes or the clean start's new
//     bytes (spaces after the new text allowed), and a registry with two
//     names keeps both on one file.
//  4. A run that was not killed leaves nothing under /tmp or beside the
//     registry that the clean start does not, unless the failed call was
//     that file's own unlink or rmdir.
//  5. Every line of a log but the last ends with a line feed (a time stamp
//     stands only at the start of a line), and an old log moved aside is
//     whole.
//  6. A call failed with EINTR is made again: the run ends exactly as the
//     clean start does (status, registry, log lines).
//  7. The next plain start exits 0 with nothing hand-made lost.
//
// The four homes: one after a good start with a hand-made entry
// (`"external_drivers": ["/x"]`), an empty one, one whose registry has two
// names and needs a repair (the in-place save), and one whose log is due to
// be moved aside at opening.
//
// Each start runs in PID and mount namespaces of its own (`unshare --pid
// --fork --mount-proc`, strace inside, lark its child), so that no other
// process changes the call counts, with a private, empty /tmp and its home
// always bound at the same path, so that every run writes the same bytes.
// The whole test keeps its files on a tmpfs of its own mount namespace: the
// xdg tools' and the saves' fsync calls would otherwise make it slow.
// Built as its own binary and run by `make faults`, not by CTest: it takes
// minutes. It skips, saying why, where the namespaces, the tmpfs or ptrace
// are refused. LARK_FAULT_FILTER=TEXT runs only the faults whose report
// line holds TEXT (e.g. "write #22 (" or "killed"), to follow one up.

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <json/json.h>

#include "base/strtools_public.h"
#include "testing/lark_process.h"
#include "testing/log_text.h"
#include "testing/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char k_pchRegistryName[] = "tandempaths.vrpath";
constexpr char k_pchRegistryRelative[] = ".config/tandem/tandempaths.vrpath";
constexpr char k_pchLogRelative[] = ".config/tandem/logs";
constexpr char k_pchSecondName[] = "second-name.vrpath";
constexpr char k_pchHandMadeDriver[] = "/x";
// Over the 128 KiB at which an old log is moved aside at opening, under the
// 256 KiB that apply to one written in the last quarter hour: so it moves
// only because it was last written an hour ago.
constexpr size_t k_nOldLogBytes = 200 * 1024;
constexpr std::chrono::seconds k_durRunTimeout{30};
constexpr uint64_t k_nTmpfsMiB = 512;

// ---------------------------------------------------------------------------
// strace's lines

// One system call as `strace -y` printed it.
struct TracedCall_t {
  std::string sName;
  int nOccurrence = 0;  // 1 for the first call of this name since the start
  std::vector<std::string> paths;  // the files it names or uses, absolute
  std::string sLine;
};

// Calls whose quoted arguments are paths; the others' quoted arguments are
// data. For the readlink calls only the first is (the second is the result).
const std::set<std::string>& PathCalls() {
  static const std::set<std::string> s_calls = {
      "open",      "openat",     "openat2",   "creat",     "stat",       "lstat",
      "newfstatat", "statx",     "access",    "faccessat", "faccessat2", "readlink",
      "readlinkat", "mkdir",     "mkdirat",   "rmdir",     "unlink",     "unlinkat",
      "rename",    "renameat",   "renameat2", "link",      "linkat",     "symlink",
      "symlinkat", "chmod",      "fchmodat",  "chown",     "fchownat",   "lchown",
      "truncate",  "utimensat",  "chdir",     "mknod",     "mknodat",    "getxattr",
      "lgetxattr", "setxattr",   "lsetxattr", "listxattr", "llistxattr", "statfs"};
  return s_calls;
}

// A quoted C string as strace prints it, from just after its opening quote;
// `*pos` ends after the closing quote.
std::string ParseQuoted(const std::string& text, size_t* pos) {
  std::string out;
  size_t i = *pos;
  while (i < text.size() && text[i] != '"') {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const char c = text[i + 1];
    i += 2;
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'x': {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          size_t n = 1;
          while (n < 3 && i + n - 1 < text.size() && text[i + n - 1] >= '0' &&
                 text[i + n - 1] <= '7') {
            ++n;
          }
          out += static_cast<char>(std::stoi(text.substr(i - 1, n), nullptr, 8));
          i += n - 1;
        } else {
          out += c;
        }
    }
  }
  *pos = i < text.size() ? i + 1 : i;
  return out;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (name.empty()) return directory;
  if (name[0] == '/') return name;
  return directory.empty() || directory.back() == '/' ? directory + name
                                                      : directory + "/" + name;
}

// Parses a line of `strace -y` output (no -f, so no process id in front).
// False for what is not a call: a signal, the end, a resumption.
bool ParseTraceLine(const std::string& line, TracedCall_t* call) {
  if (line.empty() || !(islower(static_cast<unsigned char>(line[0])))) return false;
  const size_t open = line.find('(');
  if (open == std::string::npos) return false;
  for (size_t i = 0; i < open; ++i) {
    const char c = line[i];
    if (!(islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)) ||
          c == '_')) {
      return false;
    }
  }
  call->sName = line.substr(0, open);
  call->sLine = line;
  call->paths.clear();
  const bool bPathCall = PathCalls().count(call->sName) > 0;
  const bool bFirstOnly = call->sName == "readlink" || call->sName == "readlinkat";
  int nQuoted = 0;
  std::string lastDirectory = "/";  // a relative name is taken against the fd before it
  auto add = [&](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!path.empty() && path[0] == '/' &&
        std::find(call->paths.begin(), call->paths.end(), path) == call->paths.end()) {
      call->paths.push_back(path);
    }
  };
  for (size_t i = open + 1; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      ++i;
      const std::string text = ParseQuoted(line, &i);
      if (bPathCall && !(bFirstOnly && nQuoted > 0)) add(JoinPath(lastDirectory, text));
      ++nQuoted;
      continue;
    }
    // "AT_FDCWD</dir>": the working directory, against which names are read,
    // not a file the call uses.
    static const std::string k_sCwd = "AT_FDCWD<";
    if (line.compare(i, k_sCwd.size(), k_sCwd) == 0) {
      const size_t end = line.find('>', i);
      if (end == std::string::npos) break;
      lastDirectory = line.substr(i + k_sCwd.size(), end - i - k_sCwd.size());
      i = end + 1;
      continue;
    }
    // "12</path>": a descriptor and the file it stands for.
    if (isdigit(static_cast<unsigned char>(c)) &&
        (i == 0 || !isalnum(static_cast<unsigned char>(line[i - 1])))) {
      size_t j = i;
      while (j < line.size() && isdigit(static_cast<unsigned char>(line[j]))) ++j;
      if (j < line.size() && line[j] == '<') {
        const size_t end = line.find('>', j);
        if (end == std::string::npos) break;
        const std::string path = line.substr(j + 1, end - j - 1);
        add(path);
        lastDirectory = path;
        i = end + 1;
        continue;
      }
      i = j;
      continue;
    }
    ++i;
  }
  return true;
}

// Every call of a trace, numbered per name from the start.
std::vector<TracedCall_t> ParseTrace(const std::string& text) {
  std::vector<TracedCall_t> calls;
  std::map<std::string, int> counts;
  for (const std::string& line : SplitLines(text)) {
    TracedCall_t call;
    if (!ParseTraceLine(line, &call)) continue;
    call.nOccurrence = ++counts[call.sName];
    calls.push_back(std::move(call));
  }
  return calls;
}

// How a traced start ended, from strace's last line about it.
struct TraceEnd_t {
  bool bEnded = false;
  bool bKilled = false;
  int nStatus = -1;
};

TraceEnd_t TraceEndOf(const std::string& text) {
  TraceEnd_t end;
  for (const std::string& line : SplitLines(text)) {
    int status = 0;
    char signal[32] = {};
    if (sscanf(line.c_str(), "+++ exited with %d +++", &status) == 1) {
      end = {true, false, status};
    } else if (sscanf(line.c_str(), "+++ killed by %31s", signal) == 1) {
      end = {true, true, -1};
    }
  }
  return end;
}

// Random parts of names (mkdtemp's, the saves' temporary files) masked, so
// that a call of one run can be matched with the same call of another.
std::string MaskRandomNames(std::string text) {
  static const char* const k_rgpchPrefixes[] = {"tolvavr", ".vrpath.", ".corrupt."};
  for (const char* prefix : k_rgpchPrefixes) {
    const std::string p = prefix;
    for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 1)) {
      const size_t start = at + p.size();
      size_t n = 0;
      while (start + n < text.size() && isalnum(static_cast<unsigned char>(text[start + n]))) {
        ++n;
      }
      if (n == 6) text.replace(start, 6, "XXXXXX");
    }
  }
  return text;
}

bool IsUnder(const std::string& path, const std::string& directory) {
  return path == directory ||
         (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
          path[directory.size()] == '/');
}

// The first component below /tmp of `path`; "" when it does not lie there.
std::string TmpEntryOf(const std::string& path) {
  static const std::string k_sTmp = "/tmp/";
  if (path.compare(0, k_sTmp.size(), k_sTmp) != 0) return "";
  return path.substr(k_sTmp.size(), path.find('/', k_sTmp.size()) - k_sTmp.size());
}

// Which files make a call one of the sweep's.
struct Scope_t {
  std::string sHome;
  std::set<std::string> keptTmpEntries;  // entries of the real /tmp bound back in
  std::string sVersionFile;
};

bool PathInScope(const Scope_t& scope, const std::string& path) {
  if (IsUnder(path, scope.sHome) || path == scope.sVersionFile) return true;
  if (path == "/tmp") return true;
  const std::string entry = TmpEntryOf(path);
  return !entry.empty() && scope.keptTmpEntries.count(entry) == 0;
}

// The calls of a trace the sweep fails: those on a file in scope, and the
// reading of lark's own path once the loader has found the libraries.
std::vector<TracedCall_t> CallsInScope(const Scope_t& scope,
                                       const std::vector<TracedCall_t>& calls) {
  std::vector<TracedCall_t> result;
  bool bLoaderDone = false;
  for (const TracedCall_t& call : calls) {
    if (call.sName == "set_tid_address") bLoaderDone = true;
    const bool bOwnPath = bLoaderDone && call.sName.rfind("readlink", 0) == 0 &&
                          !call.paths.empty() && call.paths[0] == "/proc/self/exe";
    if (bOwnPath || std::any_of(call.paths.begin(), call.paths.end(),
                                [&](const std::string& p) { return PathInScope(scope, p); })) {
      result.push_back(call);
    }
  }
  return result;
}

// The errors that fit a call; none for calls that are only killed.
std::vector<int> FittingErrors(const TracedCall_t& call) {
  // Each group of calls that do one thing, with the errors that thing meets.
  static const std::vector<std::pair<std::vector<std::string>, std::vector<int>>> s_groups = {
      {{"open", "openat"}, {EACCES, EIO, EMFILE}},
      {{"read", "pread64"}, {EIO, EINTR}},
      {{"write", "pwrite64"}, {ENOSPC, EDQUOT, EIO, EINTR}},
      {{"fsync", "fdatasync"}, {EIO, ENOSPC}},
      {{"rename", "renameat", "renameat2"}, {EACCES, EXDEV, EBUSY, EIO}},
      {{"unlink", "unlinkat", "rmdir"}, {EACCES, EBUSY}},
      {{"mkdir", "mkdirat"}, {EACCES, ENOSPC}},
      {{"ftruncate"}, {EIO, EINTR}},
      {{"fallocate"}, {ENOSPC, EOPNOTSUPP, EIO}},
      {{"stat", "lstat", "fstat", "newfstatat", "statx", "access", "faccessat", "faccessat2",
        "readlink", "readlinkat"},
       {EACCES, EIO}},
      {{"fchmod", "fchown"}, {EPERM, EIO}},
      {{"getdents64"}, {EIO}},
  };
  const auto it = std::find_if(s_groups.begin(), s_groups.end(), [&](const auto& group) {
    return std::count(group.first.begin(), group.first.end(), call.sName) > 0;
  });
  if (it == s_groups.end()) return {};
  std::vector<int> errors = it->second;
  // A call that creates a file can also find the disk full.
  if ((call.sName == "openat" || call.sName == "open") &&
      call.sLine.find("O_CREAT") != std::string::npos) {
    errors.push_back(ENOSPC);
  }
  return errors;
}

// ---------------------------------------------------------------------------
// The runs

// One fault: a call failed with an error, or the start killed on it.
struct Fault_t {
  TracedCall_t call;
  int nErrno = 0;  // 0: killed

  bool BKill() const { return nErrno == 0; }
  std::string InjectOption() const {
    const std::string what =
        BKill() ? "signal=KILL" : std::string("error=") + strerrorname_np(nErrno);
    return "inject=" + call.sName + ":" + what + ":when=" + std::to_string(call.nOccurrence);
  }
  std::string Describe() const {
    std::string files;
    for (const std::string& path : call.paths) files += (files.empty() ? "" : " ") + path;
    return call.sName + " #" + std::to_string(call.nOccurrence) + " (" + files + ") " +
           (BKill() ? std::string("killed") : std::string(strerrorname_np(nErrno)));
  }
  // Whether the call is the unlink or rmdir of `path` or of a file below it
  // (random parts of names aside: `path` is another run's).
  bool BRemoves(const std::string& path) const {
    if (call.sName != "unlink" && call.sName != "unlinkat" && call.sName != "rmdir") {
      return false;
    }
    const std::string masked = MaskRandomNames(path);
    return std::any_of(call.paths.begin(), call.paths.end(), [&](const std::string& p) {
      return IsUnder(MaskRandomNames(p), masked);
    });
  }
};

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Names of a directory's entries; empty when it cannot be read.
std::set<std::string> EntriesOf(const std::string& directory) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

std::optional<std::string> ReadFileIfAny(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return ReadWholeFile(path);
}

// Up to 60 bytes of `text` from `offset` on one line, in quotes.
std::string Excerpt(const std::string& text, size_t offset) {
  std::string out;
  for (char c : text.substr(offset, 60)) {
    out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
  }
  return "\"" + out + (text.size() > offset + 60 ? "...\"" : "\"");
}

// A file's bytes for a report; with `expected`, where they part from it.
std::string Shown(const std::optional<std::string>& bytes, const std::string* expected = nullptr) {
  if (!bytes) return "no file";
  std::string out = std::to_string(bytes->size()) + " bytes";
  if (!expected) return out + " " + Excerpt(*bytes, 0);
  size_t at = 0;
  while (at < bytes->size() && at < expected->size() && (*bytes)[at] == (*expected)[at]) ++at;
  const size_t from = at > 20 ? at - 20 : 0;
  return out + ", from byte " + std::to_string(from) + " " + Excerpt(*bytes, from) +
         " where the clean start's has " + Excerpt(*expected, from);
}

// `bytes` is `text` followed by nothing but spaces.
bool IsTextThenSpaces(const std::string& bytes, const std::string& text) {
  return bytes.size() >= text.size() && bytes.compare(0, text.size(), text) == 0 &&
         bytes.find_first_not_of(' ', text.size()) == std::string::npos;
}

bool HasHandMadeEntry(const std::optional<std::string>& registry) {
  if (!registry) return false;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(*registry);
  if (!Json::parseFromStream(builder, in, &root, &errors)) return false;
  for (const Json::Value& entry : root["external_drivers"]) {
    if (entry.isString() && entry.asString() == k_pchHandMadeDriver) return true;
  }
  return false;
}

// How a run ended, in a few words.
std::string EndOf(const ProcessResult_t& result) {
  if (!result.bStarted) return "not started";
  if (result.bTimedOut) return "timed out";
  return result.bExited ? "exit status " + std::to_string(result.nExitStatus)
                        : "signal " + std::to_string(result.nSignal);
}

// The first line of `text` that differs from `expected`'s, for a report.
std::string FirstDifference(const std::string& text, const std::string& expected) {
  const std::vector<std::string> lines = SplitLines(text), wanted = SplitLines(expected);
  size_t i = 0;
  while (i < lines.size() && i < wanted.size() && lines[i] == wanted[i]) ++i;
  auto at = [](const std::vector<std::string>& v, size_t n) {
    return n < v.size() ? Excerpt(v[n], 0) : std::string("nothing");
  };
  return "line " + std::to_string(i + 1) + " " + at(lines, i) + " where the clean start's has " +
         at(wanted, i);
}

// A time stamp that does not open its line: a line end was lost.
std::string MisplacedStamp(const std::string& log) {
  static const CRegex stamp(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{2} [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}");
  for (const std::string& line : SplitLines(log)) {
    if (line.size() < 2 || !stamp.Matches(line.substr(1))) continue;
    for (size_t at = 1; at < line.size(); ++at) {
      if (BIsStamp(line.substr(at, 31))) {
        const size_t from = at > 50 ? at - 50 : 0;
        return Excerpt(line, from) + " (a stamp at column " + std::to_string(at + 1) + ")";
      }
    }
  }
  return "";
}

// What a home holds before a start and what a clean start makes of it.
struct Baseline_t {
  std::string sName;
  std::optional<std::string> oldRegistry;
  std::set<std::string> registryDirectoryBefore;
  std::optional<std::string> oldLog;  // lark.txt
  bool bHandMade = false;
  bool bSecondName = false;

  // The clean start, traced without injection.
  int nCleanStatus = -1;
  std::string sCleanRegistry;
  std::set<std::string> registryDirectoryAfter;
  std::string sCleanLog, sCleanPreviousLog;  // unstamped, random names masked
  std::vector<TracedCall_t> calls;           // in scope
};

std::string UnstampedMasked(const std::optional<std::string>& text) {
  return text ? MaskRandomNames(Unstamped(*text)) : "<none>";
}

class FaultInjection : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_sSkip = PrepareNamespace();
    if (s_sSkip.empty()) s_sSkip = ProbeTools();
  }
  static void TearDownTestSuite() {
    if (s_pDir && !s_pDir->path().empty()) umount2(s_pDir->path().c_str(), MNT_DETACH);
    delete s_pDir;
    s_pDir = nullptr;
  }

  void SetUp() override {
    if (!s_sSkip.empty()) GTEST_SKIP() << s_sSkip;
  }

  // A mount namespace of the test's own with a tmpfs at its directory:
  // every file of the runs lives in memory and goes with the process. ""
  // when done, else why not.
  static std::string PrepareNamespace() {
    if (geteuid() != 0) return "needs root for the mount and PID namespaces";
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + strerror(errno);
    }
    s_pDir = new ScopedTempDir();
    if (s_pDir->path().empty()) return std::string("mkdtemp: ") + strerror(errno);
    const std::string options = "mode=0755,size=" + std::to_string(k_nTmpfsMiB) + "m";
    if (mount("tmpfs", s_pDir->path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("tmpfs: ") + strerror(errno);
    }
    if (mkdir(HomeMount().c_str(), 0755) != 0) {
      return "mkdir " + HomeMount() + ": " + strerror(errno);
    }
    return "";
  }

  // strace may trace here, and unshare may make the namespaces.
  static std::string ProbeTools() {
    for (const char* tool :
         {"/usr/bin/strace", "/usr/bin/unshare", "/usr/bin/mount", "/usr/bin/cp"}) {
      if (access(tool, X_OK) != 0) return std::string(tool) + " is missing";
    }
    const std::string out = Base() + "/probe";
    CChildProcess child;
    if (!child.Start({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/usr/bin/strace",
                      "-o", "/dev/null", "/bin/true"},
                     {"PATH=/usr/bin:/bin"}, out)) {
      return "cannot start unshare";
    }
    const ProcessResult_t result = child.Wait(std::chrono::seconds(10));
    if (!result.bExited || result.nExitStatus != 0) {
      return "no PID namespace or no ptrace here: " + result.Describe();
    }
    return "";
  }

  static std::string Base() { return s_pDir->path(); }
  // Every run's home is bound here, so that all write the same paths.
  static std::string HomeMount() { return Base() + "/home"; }
  static std::string StagedLark() { return LARK_STAGED_BINARY; }

  static Scope_t Scope() {
    Scope_t scope;
    scope.sHome = HomeMount();
    scope.keptTmpEntries = KeptTmpEntries();
    scope.sVersionFile =
        fs::path(StagedLark()).parent_path().parent_path().string() + "/version.txt";
    return scope;
  }

  static std::string InheritedPathVariable() {
    const char* path = getenv("PATH");
    return path && *path ? path : "/usr/bin:/bin";
  }

  // The entries of the real /tmp a run needs: this test's directory and
  // wherever the programs it runs lie.
  static std::set<std::string> KeptTmpEntries() {
    std::vector<std::string> needed = {Base(), StagedLark(), LARK_SIM_LAUNCHER_DIR};
    for (const std::string& directory : TokenizeString(InheritedPathVariable(), ':')) {
      needed.push_back(directory);
    }
    std::set<std::string> entries;
    for (const std::string& path : needed) {
      const std::string entry = TmpEntryOf(path);
      struct stat st;
      // A directory on PATH that is not there needs no place either.
      if (!entry.empty() && stat(("/tmp/" + entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        entries.insert(entry);
      }
    }
    return entries;
  }

  static std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (const auto& [name, value] : TempHomeEnvironment(HomeMount(), InheritedPathVariable())) {
      env.push_back(name + "=" + value);
    }
    return env;
  }

  // The shell that sets a run's namespace up: its home at HomeMount(), its
  // own empty /tmp (with the entries of the real one that the run needs
  // bound back), then the command. $1 is the run's directory.
  static std::string NamespaceScript() {
    std::string script = "set -e\ncd /\nrun=\"$1\"\nshift\n";
    const std::set<std::string> kept = KeptTmpEntries();
    int fd = 3;
    for (const std::string& entry : kept) {
      script += "exec " + std::to_string(fd++) + "<" + ShellQuoted("/tmp/" + entry) + "\n";
    }
    script += "mount --bind \"$run/home\" " + ShellQuoted(HomeMount()) + "\n";
    script += "mount --bind \"$run/tmp\" /tmp\n";
    fd = 3;
    for (const std::string& entry : kept) {
      const std::string at = ShellQuoted("/tmp/" + entry);
      script += "mkdir -p " + at + "\nmount --no-canonicalize --rbind /proc/self/fd/" +
                std::to_string(fd) + " " + at + "\nexec " + std::to_string(fd) + "<&-\n";
      ++fd;
    }
    return script + "exec \"$@\"\n";
  }

  // Runs `command` in a namespace set up for the run directory `run`.
  static ProcessResult_t RunInNamespace(const std::string& run,
                                        const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "--pid",  "--fork", "--mount-proc",
                                     "/bin/sh",          "-c",     NamespaceScript(),
                                     "sh",               run};
    argv.insert(argv.end(), command.begin(), command.end());
    CChildProcess child;
    if (!child.Start(argv, Environment(), run + "/out")) return {};
    return child.Wait(k_durRunTimeout);
  }

  // A run directory with `home` copied from `fromRun` (mode, times and hard
  // links kept), or an empty home; "" on failure, reported.
  static std::string MakeRun(const std::string& name, const std::string& fromRun) {
    const std::string run = Base() + "/" + name;
    std::error_code ec;
    fs::create_directories(run + "/tmp", ec);
    if (ec || chmod((run + "/tmp").c_str(), 01777) != 0) {
      ADD_FAILURE() << "cannot make " << run;
      return "";
    }
    if (fromRun.empty()) {
      if (mkdir((run + "/home").c_str(), 0755) != 0) {
        ADD_FAILURE() << "mkdir " << run << "/home: " << strerror(errno);
        return "";
      }
      return run;
    }
    CChildProcess cp;
    if (!cp.Start({"/usr/bin/cp", "-a", fromRun + "/home", run + "/home"}, {"PATH=/usr/bin:/bin"},
                  run + "/cp.out")) {
      return "";
    }
    const ProcessResult_t copied = cp.Wait(std::chrono::seconds(30));
    if (!copied.bExited || copied.nExitStatus != 0) {
      ADD_FAILURE() << "cp -a " << fromRun << ": " << copied.Describe();
      return "";
    }
    return run;
  }

  // A plain start, as a user's would be (no tracer).
  static ProcessResult_t PlainStart(const std::string& run) {
    return RunInNamespace(run, {StagedLark()});
  }

  static bool BPlainStartSucceeds(const std::string& run) {
    const ProcessResult_t result = PlainStart(run);
    EXPECT_TRUE(result.bExited && result.nExitStatus == 0) << run << ": " << result.Describe();
    return result.bExited && result.nExitStatus == 0;
  }

  static std::string RegistryOf(const std::string& run) {
    return run + "/home/" + k_pchRegistryRelative;
  }
  static std::string RegistryDirectoryOf(const std::string& run) {
    return fs::path(RegistryOf(run)).parent_path().string();
  }
  static std::string LogDirectoryOf(const std::string& run) {
    return run + "/home/" + k_pchLogRelative;
  }

  static bool RewriteRegistry(const std::string& run,
                              const std::function<void(Json::Value*)>& change) {
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(ReadWholeFile(RegistryOf(run)));
    if (!Json::parseFromStream(reader, in, &root, &errors)) {
      ADD_FAILURE() << "the registry of " << run << " does not parse: " << errors;
      return false;
    }
    change(&root);
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), root);
    const bool ok = ScopedTempDir::WriteFile(RegistryOf(run), text);
    EXPECT_TRUE(ok) << "cannot write the registry of " << run;
    return ok;
  }

  // The home after a good start, the config directory made as the server
  // would, `"external_drivers": ["/x"]` added by hand and one more start, so
  // that a start finds nothing to change.
  static std::string GoodHome() {
    static std::string s_sRun;
    if (!s_sRun.empty()) return s_sRun;
    const std::string run = MakeRun("template-good", "");
    if (run.empty() || !BPlainStartSucceeds(run) || !BPlainStartSucceeds(run)) return "";
    const std::string config = run + "/home/.config/tandem/config";
    if (mkdir(config.c_str(), 0755) != 0) {
      ADD_FAILURE() << "mkdir " << config << ": " << strerror(errno);
      return "";
    }
    if (!RewriteRegistry(run, [](Json::Value* root) {
          (*root)["external_drivers"] = Json::Value(Json::arrayValue);
          (*root)["external_drivers"].append(k_pchHandMadeDriver);
        })) {
      return "";
    }
    if (!BPlainStartSucceeds(run)) return "";
    if (!HasHandMadeEntry(ReadFileIfAny(RegistryOf(run)))) {
      ADD_FAILURE() << "the hand-made entry did not survive a plain start";
      return "";
    }
    s_sRun = run;
    return run;
  }

  // A copy of GoodHome() as the run `name`, to change; "" on failure.
  static std::string HomeAfterGoodStart(const std::string& name) {
    const std::string good = GoodHome();
    return good.empty() ? "" : MakeRun(name, good);
  }

  // The clean start of `home`, traced: what every run of it is held to.
  Baseline_t TraceCleanStart(const std::string& name, const std::string& home) {
    Baseline_t baseline;
    baseline.sName = name;
    baseline.oldRegistry = ReadFileIfAny(RegistryOf(home));
    baseline.registryDirectoryBefore = EntriesOf(RegistryDirectoryOf(home));
    baseline.oldLog = ReadFileIfAny(LogDirectoryOf(home) + "/lark.txt");
    baseline.bHandMade = HasHandMadeEntry(baseline.oldRegistry);
    struct stat st;
    baseline.bSecondName = lstat((home + "/home/" + k_pchSecondName).c_str(), &st) == 0;

    const std::string run = MakeRun("clean-" + name, home);
    if (run.empty()) return baseline;
    const ProcessResult_t result = RunInNamespace(
        run, {"/usr/bin/strace", "-y", "-o", run + "/trace", "--", StagedLark()});
    const std::string trace = ReadWholeFile(run + "/trace");
    const TraceEnd_t end = TraceEndOf(trace);
    EXPECT_TRUE(end.bEnded && !end.bKilled) << name << ": " << result.Describe();
    baseline.nCleanStatus = end.nStatus;
    EXPECT_EQ(baseline.nCleanStatus, 0) << name << ": " << result.Describe();
    baseline.sCleanRegistry = ReadWholeFile(RegistryOf(run));
    baseline.registryDirectoryAfter = EntriesOf(RegistryDirectoryOf(run));
    baseline.sCleanLog = UnstampedMasked(ReadFileIfAny(LogDirectoryOf(run) + "/lark.txt"));
    baseline.sCleanPreviousLog =
        UnstampedMasked(ReadFileIfAny(LogDirectoryOf(run) + "/lark.previous.txt"));
    baseline.calls = CallsInScope(Scope(), ParseTrace(trace));
    EXPECT_FALSE(baseline.calls.empty()) << name << ": no call in scope in\n" << trace;
    // The clean start is the yardstick: it must keep the rules itself.
    EXPECT_TRUE(BPlainStartSucceeds(run));
    if (baseline.bHandMade) {
      EXPECT_TRUE(HasHandMadeEntry(ReadFileIfAny(RegistryOf(run))));
    }
    std::error_code ec;
    fs::remove_all(run, ec);
    return baseline;
  }

  // One injected start of `home` and the next plain start: a line for each
  // broken rule.
  static std::vector<std::string> RunFault(const Baseline_t& baseline, const std::string& home,
                                           const Fault_t& fault, const std::string& runName) {
    std::vector<std::string> broken;
    auto fail = [&](const std::string& rule, const std::string& found) {
      broken.push_back(baseline.sName + ": " + fault.Describe() + ": " + rule + ": " + found);
    };
    const std::string run = MakeRun(runName, home);
    if (run.empty()) {
      fail("set-up", "cannot copy the home");
      return broken;
    }
    const ProcessResult_t result = RunInNamespace(
        run, {"/usr/bin/strace", "-y", "-o", run + "/trace", "-e", "trace=" + fault.call.sName,
              "-e", fault.InjectOption(), "--", StagedLark()});
    const std::string trace = ReadWholeFile(run + "/trace");
    const TraceEnd_t end = TraceEndOf(trace);

    // The injected call must be the one the clean start made at that count.
    const std::vector<TracedCall_t> calls = ParseTrace(trace);
    const auto hit = std::find_if(calls.begin(), calls.end(), [&](const TracedCall_t& c) {
      return c.nOccurrence == fault.call.nOccurrence;
    });
    if (result.bTimedOut) {
      fail("1 ends", "still running after " + std::to_string(k_durRunTimeout.count()) + " s");
    } else if (!end.bEnded) {
      fail("set-up", "strace recorded no end: " + result.Describe());
    } else if (hit == calls.end() || !BSameFiles(*hit, fault.call)) {
      fail("set-up", "the call at that count is not the clean start's: " +
                         (hit == calls.end() ? std::string("none") : hit->sLine.substr(0, 200)));
    }

    const bool bKilled = end.bKilled || result.bTimedOut;
    const std::optional<std::string> registry = ReadFileIfAny(RegistryOf(run));
    const std::string registryFile = RegistryOf(run);

    // 1, 2: the status.
    if (!bKilled && end.bEnded) {
      const int status = end.nStatus;
      if (status != 0 && status != 113 && status != 255) {
        fail("1 listed status", "exit status " + std::to_string(status));
      }
      if (status == 113 && !BConcernsRegistry(fault)) {
        fail("2 113 only for the registry", "exit status 113");
      }
      if (status == 0 && !(registry && IsTextThenSpaces(*registry, baseline.sCleanRegistry))) {
        fail("2 0 only with the registry saved as a clean start saves it",
             "exit status 0, registry " + Shown(registry, &baseline.sCleanRegistry));
      }
    }

    // 3: the registry's bytes and its names.
    const bool bOld = registry == baseline.oldRegistry;
    const bool bNew = registry && IsTextThenSpaces(*registry, baseline.sCleanRegistry);
    if (!bOld && !bNew) {
      fail("3 old or new bytes", "registry " + Shown(registry, &baseline.sCleanRegistry));
    }
    if (baseline.bSecondName) {
      struct stat first, second;
      const std::string secondName = run + "/home/" + k_pchSecondName;
      if (stat(registryFile.c_str(), &first) != 0 || stat(secondName.c_str(), &second) != 0 ||
          first.st_ino != second.st_ino) {
        fail("3 hard link kept", "the two names no longer name one file");
      }
    }

    // 4: leftovers.
    if (!bKilled) {
      const std::set<std::string> kept = KeptTmpEntries();
      for (const std::string& entry : EntriesOf(run + "/tmp")) {
        if (kept.count(entry) == 0 && !fault.BRemoves("/tmp/" + entry)) {
          fail("4 nothing left under /tmp", "/tmp/" + entry);
        }
      }
      const std::string directory = RegistryDirectoryOf(run);
      const std::string mounted = fs::path(HomeMount() + "/" + k_pchRegistryRelative)
                                      .parent_path()
                                      .string();
      for (const std::string& entry : EntriesOf(directory)) {
        if (baseline.registryDirectoryBefore.count(entry) == 0 &&
            baseline.registryDirectoryAfter.count(entry) == 0 &&
            !fault.BRemoves(mounted + "/" + entry)) {
          fail("4 nothing left beside the registry", entry);
        }
      }
    }

    // 5: the logs.
    const std::optional<std::string> log = ReadFileIfAny(LogDirectoryOf(run) + "/lark.txt");
    const std::optional<std::string> previous =
        ReadFileIfAny(LogDirectoryOf(run) + "/lark.previous.txt");
    for (const auto& [file, text] : {std::make_pair("lark.txt", log),
                                     std::make_pair("lark.previous.txt", previous)}) {
      if (!text) continue;
      const std::string misplaced = MisplacedStamp(*text);
      if (!misplaced.empty()) fail(std::string("5 whole lines in ") + file, misplaced);
    }
    if (baseline.oldLog) {
      const bool bMovedWhole = previous == baseline.oldLog;
      const bool bStillThere =
          log && log->compare(0, baseline.oldLog->size(), *baseline.oldLog) == 0;
      if (!bMovedWhole && !bStillThere) {
        fail("5 old log whole", "lark.txt " + Shown(log) + ", lark.previous.txt " +
                                    Shown(previous));
      }
    }

    // 6: an interrupted call is made again.
    if (fault.nErrno == EINTR && !bKilled && end.bEnded) {
      if (end.nStatus != baseline.nCleanStatus) {
        fail("6 EINTR changes nothing", "exit status " + std::to_string(end.nStatus));
      }
      if (registry != baseline.sCleanRegistry) {
        fail("6 EINTR changes nothing", "registry " + Shown(registry, &baseline.sCleanRegistry));
      }
      for (const auto& [file, text, clean] :
           {std::make_tuple("lark.txt", UnstampedMasked(log), baseline.sCleanLog),
            std::make_tuple("lark.previous.txt", UnstampedMasked(previous),
                            baseline.sCleanPreviousLog)}) {
        if (text != clean) {
          fail("6 EINTR changes nothing", std::string(file) + " " + FirstDifference(text, clean));
        }
      }
    }

    // 7: the next plain start.
    const ProcessResult_t next = PlainStart(run);
    if (!next.bExited || next.nExitStatus != 0) fail("7 next start exits 0", EndOf(next));
    if (baseline.bHandMade && !HasHandMadeEntry(ReadFileIfAny(registryFile))) {
      fail("7 nothing hand-made lost",
           "after the next start the registry is " + Shown(ReadFileIfAny(registryFile)));
    }

    std::error_code ec;
    fs::remove_all(run, ec);
    return broken;
  }

  // Whether `injected` uses the files `clean` used (a failed or killed call
  // lacks the file its result would have named).
  static bool BSameFiles(const TracedCall_t& injected, const TracedCall_t& clean) {
    std::set<std::string> files;
    for (const std::string& path : clean.paths) files.insert(MaskRandomNames(path));
    return injected.sName == clean.sName &&
           injected.paths.empty() == clean.paths.empty() &&
           std::all_of(injected.paths.begin(), injected.paths.end(),
                       [&](const std::string& p) { return files.count(MaskRandomNames(p)) > 0; });
  }

  // Whether a failed call is one the registry's read or save makes: it names
  // the registry, its directory or one above, or a temporary file or copy
  // beside it.
  static bool BConcernsRegistry(const Fault_t& fault) {
    const std::string registry = HomeMount() + "/" + k_pchRegistryRelative;
    const std::string directory = fs::path(registry).parent_path().string();
    const std::string second = HomeMount() + "/" + k_pchSecondName;
    for (const std::string& path : fault.call.paths) {
      if (path == registry || path == second ||
          (IsUnder(path, HomeMount()) && IsUnder(directory, path))) {
        return true;
      }
      const std::string name = fs::path(path).filename().string();
      if (fs::path(path).parent_path().string() == directory &&
          (name.rfind(std::string(".") + k_pchRegistryName, 0) == 0 ||
           name.rfind(std::string(k_pchRegistryName) + ".corrupt", 0) == 0)) {
        return true;
      }
    }
    return false;
  }

  // The sweep of one home: every call in scope with every fitting error,
  // then killed on each, several runs at a time. Adds one failure listing
  // every broken rule.
  void Sweep(const std::string& name, const std::string& home) {
    ASSERT_FALSE(home.empty());
    const Baseline_t baseline = TraceCleanStart(name, home);
    ASSERT_FALSE(baseline.calls.empty());
    std::vector<Fault_t> faults;
    std::set<std::string> names, killedOnly;
    for (const TracedCall_t& call : baseline.calls) {
      const std::vector<int> errors = FittingErrors(call);
      for (int error : errors) faults.push_back({call, error});
      names.insert(call.sName);
      if (errors.empty()) killedOnly.insert(call.sName);
    }
    for (const TracedCall_t& call : baseline.calls) faults.push_back({call, 0});
    if (const char* filter = getenv("LARK_FAULT_FILTER")) {
      faults.erase(std::remove_if(faults.begin(), faults.end(),
                                  [&](const Fault_t& f) {
                                    return (name + ": " + f.Describe()).find(filter) ==
                                           std::string::npos;
                                  }),
                   faults.end());
    }

    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::vector<std::vector<std::string>> broken(faults.size());
    auto worker = [&] {
      for (size_t i; (i = next++) < faults.size();) {
        std::vector<std::string> lines =
            RunFault(baseline, home, faults[i], name + "-" + std::to_string(i));
        std::lock_guard<std::mutex> lock(mutex);
        broken[i] = std::move(lines);
      }
    };
    const unsigned nWorkers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < nWorkers; ++i) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();

    std::string report;
    size_t nBroken = 0;
    for (const std::vector<std::string>& lines : broken) {
      for (const std::string& line : lines) report += line + "\n";
      nBroken += lines.size();
    }
    auto joined = [](const std::set<std::string>& set) {
      std::string text;
      for (const std::string& s : set) text += (text.empty() ? "" : " ") + s;
      return text;
    };
    std::cout << "[ sweep    ] " << name << ": " << baseline.calls.size() << " calls in scope ("
              << joined(names) << "; only killed: " << joined(killedOnly) << "), "
              << faults.size() << " runs in " << seconds << " s, " << nBroken
              << " broken rules\n";
    EXPECT_EQ(nBroken, 0u) << report;
  }

  static ScopedTempDir* s_pDir;
  static std::string s_sSkip;
};

ScopedTempDir* FaultInjection::s_pDir = nullptr;
std::string FaultInjection::s_sSkip;

TEST(FaultInjectionTrace, LinesParse) {
  struct Row {
    const char* line;
    bool parses;
    const char* name;
    std::vector<std::string> paths;
  };
  const Row rows[] = {
      {R"(openat(AT_FDCWD</>, "/h/t/r.vrpath", O_RDONLY|O_CLOEXEC) = 4</h/t/r.vrpath>)", true,
       "openat", {"/h/t/r.vrpath"}},
      {R"(openat(5</h/t>, ".r.AbC123", O_WRONLY|O_CREAT|O_EXCL, 0666) = 6</h/t/.r.AbC123>)",
       true, "openat", {"/h/t", "/h/t/.r.AbC123"}},
      {R"(openat(AT_FDCWD</w>, "rel", O_RDONLY) = -1 ENOENT (No such file or directory))", true,
       "openat", {"/w/rel"}},
      {R"(write(4</h/l/lark.txt>, "a \"5</x>\" b\n"..., 138) = 138)", true, "write",
       {"/h/l/lark.txt"}},
      {R"(renameat(5</h/t>, ".r.X", 5</h/t>, "r") = 0)", true, "renameat",
       {"/h/t", "/h/t/.r.X", "/h/t/r"}},
      {R"(readlink("/proc/self/exe", "/w/b/lark", 1023) = 9)", true, "readlink",
       {"/proc/self/exe"}},
      {R"(newfstatat(4</h/r>, "", {st_mode=S_IFREG|0644, st_size=239, ...}, AT_EMPTY_PATH) = 0)",
       true, "newfstatat", {"/h/r"}},
      {R"(mkdir("/tmp/tolvavr\303\251", 0700) = 0)", true, "mkdir", {"/tmp/tolvavr\xc3\xa9"}},
      {R"(unlink("/tmp/a\x01b") = 0)", true, "unlink", {"/tmp/a\x01" "b"}},
      {R"(faccessat2(AT_FDCWD</>, "/h/t/", W_OK|X_OK, AT_EACCESS) = 0)", true, "faccessat2",
       {"/h/t"}},
      {R"(exit_group(0)                           = ?)", true, "exit_group", {}},
      {"--- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---", false, "", {}},
      {"+++ exited with 0 +++", false, "", {}},
      {"", false, "", {}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    TracedCall_t call;
    ASSERT_EQ(ParseTraceLine(r.line, &call), r.parses) << "row " << i << ": " << r.line;
    if (!r.parses) continue;
    EXPECT_EQ(call.sName, r.name) << "row " << i << ": " << r.line;
    EXPECT_EQ(call.paths, r.paths) << "row " << i << ": " << r.line;
  }
}

TEST(FaultInjectionTrace, EndsAndRandomNames) {
  EXPECT_EQ(TraceEndOf("a(1) = 0\n+++ exited with 113 +++\n").nStatus, 113);
  EXPECT_TRUE(TraceEndOf("x(1) = ?\n+++ killed by SIGKILL +++\n").bKilled);
  EXPECT_FALSE(TraceEndOf("x(1) = ?\n").bEnded);
  EXPECT_EQ(MaskRandomNames("/tmp/tolvavrAb3xYz/m /h/.r.vrpath.q1W2e3"),
            "/tmp/tolvavrXXXXXX/m /h/.r.vrpath.XXXXXX");
  // Only six letters or digits make a random part: a copy's name stays.
  EXPECT_EQ(MaskRandomNames("/h/r.vrpath.corrupt /tmp/morro-URItolvavr.xml"),
            "/h/r.vrpath.corrupt /tmp/morro-URItolvavr.xml");
}

TEST_F(FaultInjection, HomeAfterAGoodStart) { Sweep("good-start", GoodHome()); }

TEST_F(FaultInjection, EmptyHome) {
  const std::string home = MakeRun("template-empty", "");
  Sweep("empty", home);
}

// A registry with a second name, whose config entry names a directory that
// is gone: the repair writes it in place.
TEST_F(FaultInjection, RegistryWithTwoNames) {
  const std::string home = HomeAfterGoodStart("template-two-names");
  ASSERT_FALSE(home.empty());
  ASSERT_TRUE(RewriteRegistry(home, [](Json::Value* root) {
    (*root)["config"] = Json::Value(Json::arrayValue);
    (*root)["config"].append(HomeMount() + "/gone-config");
  }));
  ASSERT_EQ(link(RegistryOf(home).c_str(), (home + "/home/" + k_pchSecondName).c_str()), 0)
      << strerror(errno);
  Sweep("two-names", home);
}

// A log over the limit, last written an hour ago: it is moved aside at
// opening.
TEST_F(FaultInjection, LogDueToMoveAside) {
  const std::string home = HomeAfterGoodStart("template-old-log");
  ASSERT_FALSE(home.empty());
  std::string text;
  for (int i = 0; text.size() < k_nOldLogBytes; ++i) {
    text += "Mon Jan 05 2026 10:00:00.000000 [Info] - an older start's line " +
            std::to_string(i) + "\n";
  }
  const std::string log = LogDirectoryOf(home) + "/lark.txt";
  ASSERT_TRUE(ScopedTempDir::WriteFile(log, text));
  const struct timespec anHourAgo = {time(nullptr) - 3600, 0};
  const struct timespec times[2] = {anHourAgo, anHourAgo};
  ASSERT_EQ(utimensat(AT_FDCWD, log.c_str(), times, 0), 0) << strerror(errno);
  Sweep("old-log", home);
}

}  // namespace
