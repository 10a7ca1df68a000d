/*
 * Replaces the time stamp that starts a log line with "<stamp>": SplitLines cuts the text,
 * BIsStamp tests each line's first k_nStampLength characters against one pattern compiled once,
 * and Unstamped joins the lines back with the same newlines.
 */
#include "testing/log_text.h"

#include "testing/lark_process.h"

namespace {

// The pattern in BIsStamp accepts only text of exactly this length.
constexpr size_t k_nStampLength = 31;  // "Wed Dec 09 2026 13:03:34.041763"

}  // namespace

CRegex::CRegex(const std::string& pattern)
    : m_bOk(regcomp(&m_re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0) {}

CRegex::~CRegex() {
  if (m_bOk) regfree(&m_re);
}

bool CRegex::Matches(const std::string& text) const {
  return m_bOk && regexec(&m_re, text.c_str(), 0, nullptr, 0) == 0;
}

bool Matches(const std::string& pattern, const std::string& text) {
  return CRegex(pattern).Matches(text);
}

bool BIsStamp(const std::string& text) {
  static const CRegex stamp(
      "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{2} [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}$");
  return stamp.Matches(text);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  // The rest after the last newline is always kept: "a\n" gives {"a", ""}, and "" gives {""}.
  lines.push_back(text.substr(start));
  return lines;
}

std::string Unstamped(const std::string& text) {
  std::string out;
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() >= k_nStampLength && BIsStamp(line.substr(0, k_nStampLength))) {
      out += "<stamp>" + line.substr(k_nStampLength);
    } else {
      out += line;
    }
    // No newline after the last piece, so the joined text has as many newlines as the input.
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

std::string UnstampedFile(const std::string& path) { return Unstamped(ReadWholeFile(path)); }
