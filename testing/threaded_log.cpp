/*
 * Drives the numbered-message log tests: NumberedKind and NumberedCount fix what each thread
 * writes, WriteNumberedFromThreads runs the threads step by step through the caller's writers, the
 * two readers parse log text back into NumberedMessage_t values, and NumberingProblem compares
 * those with what was written. Parsing is exact: a message counts only if formatting its numbers
 * again gives the identical text. Readers stop at the first flaw.
 */
#include "testing/threaded_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "testing/log_text.h"

namespace {

constexpr size_t k_nStampLength = 31;  // "Wed Dec 09 2026 13:03:34.041763"
constexpr char k_pchInfoSeparator[] = " [Info] - ";
// The separator's size counts its terminating NUL, hence the minus one: 31 + 10 = 41 characters of
// header.
const size_t k_nHeaderLength = k_nStampLength + sizeof(k_pchInfoSeparator) - 1;
constexpr std::chrono::seconds k_durStepWait{60};

std::string Format(const char* format, int thread, int number) {
  char text[64];
  snprintf(text, sizeof(text), format, thread, number);
  return text;
}

// One complete message's text after `prefix`, exactly as written.
bool ParseComplete(const std::string& body, const std::string& prefix,
                   NumberedMessage_t* message) {
  if (body.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string text = body.substr(prefix.size());
  // "end" is tested first, as it holds no numbers for sscanf.
  if (text == "end") {
    *message = {ENumberedKind::End, -1, -1};
    return true;
  }
  int thread, number;
  char kind[8];
  // sscanf only picks out the numbers, and it would accept "T1 #02 line" or "T1 #2 lines";
  // comparing with the format applied again to 1 and 2, "T1 #2 line", rejects both.
  if (sscanf(text.c_str(), "T%d #%d %7s", &thread, &number, kind) != 3) return false;
  if (text == Format(k_pchNumberedLineFormat, thread, number)) {
    *message = {ENumberedKind::Line, thread, number};
    return true;
  }
  if (text == Format(k_pchNumberedDumpFormat, thread, number)) {
    *message = {ENumberedKind::Dump, thread, number};
    return true;
  }
  return false;
}

// A run of one or more whole pieces, each after `prefix`.
bool ParsePieces(const std::string& text, const std::string& prefix,
                 std::vector<NumberedMessage_t>* messages) {
  // Pieces are collected apart and appended only when the whole text parses, so a failed attempt
  // leaves `messages` unchanged for the caller's next reading of the same line.
  std::vector<NumberedMessage_t> found;
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, prefix.size(), prefix) != 0) return false;
    at += prefix.size();
    // Each piece ends at its first ']'; the exact comparison below rejects anything else inside
    // it.
    const size_t end = text.find(']', at);
    if (end == std::string::npos) return false;
    const std::string piece = text.substr(at, end + 1 - at);
    int thread, number;
    if (sscanf(piece.c_str(), "[T%d #%d]", &thread, &number) != 2 ||
        piece != Format(k_pchNumberedPieceFormat, thread, number)) {
      return false;
    }
    found.push_back({ENumberedKind::Piece, thread, number});
    at = end + 1;
  }
  // Empty text is not a run of pieces, so a header with an empty body is a flaw.
  if (found.empty()) return false;
  messages->insert(messages->end(), found.begin(), found.end());
  return true;
}

// The line is shown one-based, the file as its index in `files`, and the text cut to 200
// characters.
std::string Flaw(size_t file, size_t line, const std::string& what, const std::string& text) {
  return "file " + std::to_string(file) + ", line " + std::to_string(line + 1) + ": " + what +
         ": \"" + text.substr(0, 200) + "\"";
}

}  // namespace

ENumberedKind NumberedKind(const NumberedRun_t& run, int thread, int number) {
  static const ENumberedKind k_rgWithPieces[] = {ENumberedKind::Line, ENumberedKind::Piece,
                                              ENumberedKind::Dump};
  static const ENumberedKind k_rgWithoutPieces[] = {ENumberedKind::Line, ENumberedKind::Dump};
  // Kinds rotate with thread + number: with pieces, thread 1's message 4 gives (1 + 4) % 3 = 2, a
  // dump, and thread 0 starts with a line, thread 1 with a piece.
  return run.bPieces ? k_rgWithPieces[(thread + number) % 3]
                     : k_rgWithoutPieces[(thread + number) % 2];
}

// One round is one message of each kind: 5 rounds with pieces give 15 per thread.
int NumberedCount(const NumberedRun_t& run) { return run.nRounds * (run.bPieces ? 3 : 2); }

void WriteNumberedFromThreads(const NumberedRun_t& run, const NumberedWriters_t& writers) {
  // Each thread writes one message per step, and a step starts when every
  // thread is through the one before: the threads then race for the log's
  // lock, which one thread running ahead would otherwise mostly take again
  // as soon as it let it go.
  std::mutex mutex;
  std::condition_variable stepDone;
  int through = 0;
  // Counts this thread through, wakes the others and waits until the count reaches nThreads *
  // step: with 8 threads, step 3 is done at 24. The count only grows, so a thread woken late still
  // sees its step done.
  auto awaitStep = [&](int step) {
    std::unique_lock<std::mutex> lock(mutex);
    ++through;
    stepDone.notify_all();
    stepDone.wait_for(lock, k_durStepWait, [&] { return through >= run.nThreads * step; });
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < run.nThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < NumberedCount(run); ++n) {
        switch (NumberedKind(run, t, n)) {
          case ENumberedKind::Line:
            writers.fnLine(t, n);
            break;
          case ENumberedKind::Piece:
            writers.fnPiece(t, n);
            break;
          // Dump is the only other kind NumberedKind returns.
          default:
            writers.fnDump(t, n);
            break;
        }
        awaitStep(n + 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

NumberedLog_t ReadNumberedLogFiles(const std::vector<std::string>& files,
                                   const std::string& prefix) {
  NumberedLog_t log;
  // Whether the file before ended inside an open line; unknown for the
  // oldest file, whose predecessor is gone.
  bool bLineOpen = false;
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string& text = files[f];
    // An empty file leaves bLineOpen as it was, so an open line carries over it to the next file.
    if (text.empty()) continue;
    const bool bTerminated = text.back() == '\n';
    std::vector<std::string> lines = SplitLines(text);
    // A final newline leaves an empty last element, which is dropped.
    if (bTerminated) lines.pop_back();
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // Only a file's last line, when the file lacks its final newline, is still open; it may hold
      // pieces but no complete message.
      const bool bUnterminated = !bTerminated && i + 1 == lines.size();
      // The first line of the oldest file, or of one after an open line, may continue that line:
      // empty when another thread's complete line ended it, else bare pieces. In the oldest file
      // anything else is read as an ordinary line.
      if (i == 0 && (f == 0 || bLineOpen)) {
        // The rest of a line begun in the file before.
        if (line.empty() && !bUnterminated) continue;
        if (ParsePieces(line, prefix, &log.messages)) continue;
        if (f != 0) {
          log.sProblem = Flaw(f, i, "not the rest of the open line", line);
          return log;
        }
      }
      const bool bHeader = line.size() >= k_nHeaderLength &&
                           BIsStamp(line.substr(0, k_nStampLength)) &&
                           line.compare(k_nStampLength, k_nHeaderLength - k_nStampLength,
                                        k_pchInfoSeparator) == 0;
      const std::string body = bHeader ? line.substr(k_nHeaderLength) : "";
      NumberedMessage_t message;
      if (bHeader && !bUnterminated && ParseComplete(body, prefix, &message)) {
        log.messages.push_back(message);
      } else if (!bHeader || !ParsePieces(body, prefix, &log.messages)) {
        log.sProblem = Flaw(f, i, "not a whole line", line);
        return log;
      }
    }
    bLineOpen = !bTerminated;
  }
  // The caller's last message is a complete line. (The newest file may be
  // empty: the file moves aside right after the line that passes the limit.)
  if (bLineOpen) log.sProblem = "the newest text ends inside a line";
  return log;
}

NumberedLog_t ReadNumberedMessages(const std::string& text) {
  NumberedLog_t log;
  if (text.empty()) return log;
  std::vector<std::string> lines = SplitLines(text);
  // A last element that is not empty means the text did not end in a newline.
  if (!lines.back().empty()) {
    log.sProblem = Flaw(0, lines.size() - 1, "not a whole line", lines.back());
    return log;
  }
  lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    NumberedMessage_t message;
    // No header or prefix here, and a piece or an empty line is a flaw.
    if (!ParseComplete(lines[i], "", &message)) {
      log.sProblem = Flaw(0, i, "not a whole message", lines[i]);
      return log;
    }
    log.messages.push_back(message);
  }
  return log;
}

std::string NumberingProblem(const std::vector<NumberedMessage_t>& messages,
                             const NumberedRun_t& run,
                             const std::vector<ENumberedKind>& kinds) {
  auto counted = [&kinds](ENumberedKind kind) {
    for (ENumberedKind k : kinds) {
      if (k == kind) return true;
    }
    return false;
  };
  // Messages are grouped by thread in their order; a thread out of range or a kind not in `kinds`
  // ends the check at once.
  std::vector<std::vector<NumberedMessage_t>> found(run.nThreads);
  size_t ends = 0;
  for (const NumberedMessage_t& m : messages) {
    if (m.eKind == ENumberedKind::End) {
      ++ends;
    } else if (m.nThread < 0 || m.nThread >= run.nThreads || !counted(m.eKind)) {
      return "unexpected message T" + std::to_string(m.nThread) + " #" +
             std::to_string(m.nNumber);
    } else {
      found[m.nThread].push_back(m);
    }
  }
  // messages.back() is read only once one "end" is counted, so an empty list returns without
  // reading it.
  if (ends != 1 || messages.back().eKind != ENumberedKind::End) {
    return "\"end\" is not there once, last";
  }
  for (int t = 0; t < run.nThreads; ++t) {
    std::vector<NumberedMessage_t> written;
    // `written` is what the thread wrote of the counted kinds, in order; what is kept must be its
    // tail: of #0 to #5, keeping #3, #4, #5 passes, #3, #5 fails.
    for (int n = 0; n < NumberedCount(run); ++n) {
      const ENumberedKind kind = NumberedKind(run, t, n);
      if (counted(kind)) written.push_back({kind, t, n});
    }
    const std::vector<NumberedMessage_t>& kept = found[t];
    const std::string thread = "T" + std::to_string(t);
    if (kept.empty()) return thread + ": none of its messages is there";
    // The size test comes first so that written.end() - kept.size() stays within `written`.
    if (kept.size() > written.size() ||
        !std::equal(kept.begin(), kept.end(), written.end() - kept.size())) {
      // A number that does not rise is named first; otherwise the whole kept range is reported.
      for (size_t i = 1; i < kept.size(); ++i) {
        if (kept[i].nNumber <= kept[i - 1].nNumber) {
          return thread + ": #" + std::to_string(kept[i].nNumber) + " after #" +
                 std::to_string(kept[i - 1].nNumber);
        }
      }
      return thread + ": its messages #" + std::to_string(kept.front().nNumber) + " to #" +
             std::to_string(kept.back().nNumber) + " (" + std::to_string(kept.size()) +
             ") are not the newest of what it wrote, in order";
    }
  }
  return "";
}
