#pragma once
// `lark --status`: what the next plain start (no options, this user, this
// environment) will find and what it will do about it, told without
// changing anything.
//
// Every fact comes from the code the start itself runs, asked through its
// planning functions: the report reads files and runs two read-only
// queries (the running-server check's pidof and `xdg-mime query default`),
// and writes, creates, moves, logs, registers and sets nothing. The
// loader's lines that a start prints on standard error stand in the report
// instead.
//
// The report is one item a line, "name: value", the names stable so that a
// script can pick a line; then the findings, one a line, "failure: ..." or
// "warning: ...", each with what to do; then "findings: N".
//
// Failure convention: building the report cannot fail; what cannot be
// found out is said in the report. The exit status is 0 without findings,
// 1 with warnings only (the start would end well, but something it sets up
// will not work), 2 when the next start would fail, and 255 when standard
// output cannot be written.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

enum class EStatusFindingKind { Warning, Failure };

struct StatusFinding_t {
  EStatusFindingKind m_eKind = EStatusFindingKind::Warning;
  std::string m_sText;  // what is wrong, what it costs and what to do
};

struct StatusReport_t {
  std::vector<std::pair<std::string, std::string>> m_vecItems;  // name, value
  std::vector<StatusFinding_t> m_vecFindings;

  // 2 with a failure, 1 with warnings only, 0 without findings.
  int ExitStatus() const;
};

// Gathers the report. With `bRunQueries` false the two queries that start
// programs (pidof, xdg-mime) are left out and their items say so.
StatusReport_t BuildStatusReport(bool bRunQueries);

// The report as text: the items with their values lined up, then the
// findings and their count.
std::string FormatStatusReport(const StatusReport_t& report);

// Builds, formats and writes the report to `out` and flushes it. The exit
// status of the report; -1 (255 to the parent) after a line on standard
// error when it could not be written.
int AnswerStatusRequest(FILE* out);
