#pragma once
// Starting other programs fully detached, and asking whether a program or a
// process runs and whether a tracer is attached to this process.
//
// A launched program is not a child of the caller: it is started by the
// double-fork method, runs in a session of its own and leaves nothing for the
// caller to reap. Launch failures are reported as false plus a log line (Info
// level); the process id reported is 0 when no child process could be made
// and 0xFFFFFFFF when a child failed, the program's exec included (the
// program is missing, a directory or not executable). The queries log
// nothing: a failure reads as "not running", "not found" or "no tracer".
// The commands they run are bounded in time, so that no query can hang its
// caller: a command that runs out of time is killed with everything it
// started, and the answer says that it ran out.

#include <cstdint>
#include <string>
#include <vector>

// Starts argv[0] (searched on PATH when it holds no slash) with the
// null-terminated `argv`, in `workingDirectory` when that is neither null nor
// empty, else in the caller's directory. Stores the new process id through
// `pid` when given. True once the program runs (its exec succeeded); false
// when a step failed up to and including that exec, which leaves no process
// behind. The flag and `output` are accepted for callers written against
// other platforms and ignored: `output` is never written.
bool BCreateProcess(const char* workingDirectory, char* const* argv,
                    uint32_t* pid, bool flag, std::string* output);

// `program` followed by `arguments`. An empty `workingDirectory` means the
// program's own directory; a program named without any directory (found on
// PATH) then runs in the caller's directory, and a relative path is first
// made absolute against the caller's directory (and is the program's
// argv[0] so). Failures as above; also false, with id 0, when that directory
// cannot be read.
bool BCreateProcess(const std::string& program,
                    const std::vector<std::string>& arguments,
                    std::string workingDirectory, uint32_t* pid, bool flag,
                    std::string* output);

// `arguments` cut at every blank, without quoting: two adjacent blanks give an
// empty argument, the empty text none. Otherwise as the vector form.
bool BCreateProcess(const std::string& program, const std::string& arguments,
                    std::string workingDirectory, uint32_t* pid, bool flag,
                    std::string* output);

// How long a query below waits for the command it runs (pidof, the shell's
// lookup, and the desktop's own queries elsewhere): 5 s.
constexpr int k_nQueryTimeLimitMs = 5000;

// How a command run by RunCommandForOutput ended.
struct CommandRun_t {
  bool m_bStarted = false;    // the shell could be started
  bool m_bTimedOut = false;   // it outlived its limit; its process group was killed
  int m_nExitStatus = -1;     // its exit status; -1 when it did not exit of itself
  std::string m_sOutput;      // its standard output, at most 64 KiB of it
};

// Runs `command` through /bin/sh -c in a process group of its own, with
// standard input from /dev/null, standard error the caller's, SIGPIPE at its
// default action and no signal blocked, and collects its standard output.
// Waits at most `nTimeLimitMs` for the command to end and its output to
// close; one that takes longer has its whole process group killed (SIGKILL)
// and m_bTimedOut set. The shell is always reaped. Nothing started (and
// m_bStarted false) when no pipe or process can be made.
CommandRun_t RunCommandForOutput(const std::string& command, int nTimeLimitMs);

// What `pidof` says of a name.
struct ProcessQuery_t {
  bool m_bAnswered = false;       // pidof ran and answered (status 0 or 1)
  bool m_bRunning = false;        // pidof found a process of that name
  bool m_bTimedOut = false;       // pidof did not answer within k_nQueryTimeLimitMs
  std::vector<uint32_t> m_vecPids;  // the ids it printed, when running
};

// Runs ProcessQueryCommand(name) with its error output discarded, for at
// most k_nQueryTimeLimitMs. Anything but an answer of pidof's that it found
// a process (a null name, a shell or pidof that cannot be started, a pidof
// that runs out of time) reads as not running.
ProcessQuery_t QueryProcessesByName(const char* name);

// QueryProcessesByName(name)'s m_bRunning. The flag is ignored.
bool BProcessRunning(const char* name, bool flag);

// The shell command line behind QueryProcessesByName(name): pidof of `name`
// (quoted as one word) with the runtime container's variables cleared.
std::string ProcessQueryCommand(const char* name);

// Where /bin/sh finds each of a list of commands.
struct CommandQuery_t {
  bool m_bAnswered = false;  // the shell ran and answered for every name
  bool m_bTimedOut = false;  // it did not answer within k_nQueryTimeLimitMs
  // What `command -v` printed for each name, in the order asked: a path,
  // or the bare name when an empty PATH element (the working directory)
  // holds it; "" for a name it does not find, and for every name when the
  // shell did not answer.
  std::vector<std::string> m_vecFound;
};

// Asks /bin/sh, in this process's environment and working directory, what
// `command -v` finds for each of `names`: the shell's own search, with its
// default path when PATH is unset and the working directory for an empty
// element. One shell for all the names, bounded by k_nQueryTimeLimitMs.
CommandQuery_t QueryCommands(const std::vector<std::string>& names);

// True when the id can be signalled, or exists but belongs to another user.
// 0 and 0xFFFFFFFF reach kill() as they are (the caller's process group, and
// every process it may signal), so both read as running.
bool BProcessRunning(uint32_t pid);

// True when the TracerPid of /proc/self/status is non-zero. The file is kept
// open after the first successful call and read afresh each time; false when
// it cannot be opened (the next call tries again) or read.
bool Plat_IsInDebugSession();
