#pragma once
// Test support: several threads writing numbered messages into one log at
// once, and reading back what the log's files hold.
//
// Each thread numbers its messages from 0 in the order it writes them, and
// writes them in turn as a complete line "T<t> #<n> line", (with pieces) an
// incremental piece "[T<t> #<n>]" and a dumped string "T<t> #<n> dump",
// each thread starting at another place in that turn, so that the kinds
// mix. How each is written is the caller's: the texts come from the
// formats below. After the run the caller writes the complete line "end".
//
// What "whole and well formed" means for a log file written this way: every
// line is a time stamp, " [Info] - " and then either one complete message or
// a run of whole pieces, of any threads (the log serialises pieces, but an
// open line is shared: another thread's piece goes on with it and another
// thread's complete line ends it). The one exception is where a file was
// moved aside while a line was open: the open line goes on in the next file,
// so a file that is not the newest may end without its newline in a run of
// pieces, and the next file then starts with the rest of that line: bare
// pieces, or nothing when a complete line ended it. The oldest file read may
// start like that too, its head having gone with a deleted file.
//
// Failure convention: the readers return what they found and the first
// problem as text ("" for none), for the test to assert on.

#include <functional>
#include <string>
#include <vector>

constexpr char k_pchNumberedLineFormat[] = "T%d #%d line";
constexpr char k_pchNumberedPieceFormat[] = "[T%d #%d]";
constexpr char k_pchNumberedDumpFormat[] = "T%d #%d dump";

enum class ENumberedKind { Line, Piece, Dump, End };

struct NumberedMessage_t {
  ENumberedKind eKind;
  int nThread;  // -1 for "end"
  int nNumber;  // -1 for "end"

  bool operator==(const NumberedMessage_t& other) const {
    return eKind == other.eKind && nThread == other.nThread && nNumber == other.nNumber;
  }
};

// How a run is written: `nThreads` threads, each writing `nRounds` turns
// of the kinds, with or without pieces, one message per step. A step starts
// when every thread is through the one before, so the threads' messages
// mix, and a log that keeps its newest bytes keeps every thread's last.
struct NumberedRun_t {
  int nThreads = 8;
  int nRounds = 0;
  bool bPieces = true;
};

struct NumberedWriters_t {
  std::function<void(int thread, int number)> fnLine;
  std::function<void(int thread, int number)> fnPiece;  // used with pieces
  std::function<void(int thread, int number)> fnDump;
};

// The kind of message `number` of `thread`, and how many each writes.
ENumberedKind NumberedKind(const NumberedRun_t& run, int thread, int number);
int NumberedCount(const NumberedRun_t& run);

// Runs the threads and returns when all have ended. The wait for a step is
// bounded: a thread that waits in vain goes on after 60 s.
void WriteNumberedFromThreads(const NumberedRun_t& run, const NumberedWriters_t& writers);

struct NumberedLog_t {
  std::vector<NumberedMessage_t> messages;  // in the order the files hold them
  std::string sProblem;  // the first flaw found, naming file and line
};

// Reads a log's files, oldest first (the previous file, then the log), as
// one stream. `prefix` is what stands before every message's text within a
// line: "" for the log, the log's name and " - " for the combined log, which
// repeats it before every piece. Stops at the first flaw.
NumberedLog_t ReadNumberedLogFiles(const std::vector<std::string>& files,
                                   const std::string& prefix);

// Reads text that holds one complete message per line, each line ending in
// a newline (as the log buffer copies them).
NumberedLog_t ReadNumberedMessages(const std::string& text);

// "" when each thread's messages in `messages` are the newest part of what
// it wrote, whole and in order: at least its last one, none lost or doubled
// in between, counting only the kinds in `kinds`; and "end" comes once,
// last. Otherwise what is wrong.
std::string NumberingProblem(const std::vector<NumberedMessage_t>& messages,
                             const NumberedRun_t& run,
                             const std::vector<ENumberedKind>& kinds);
