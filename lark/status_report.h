#pragma once
// `lark --status`: what the next plain start (no options, this user, this
// environment) will find and what it will do about it, told without
// changing anything.
//
// Every fact comes from the code the start itself runs, asked through the
// planning halves of its steps: the report reads files and runs three
// read-only queries, each for at most 5 s (the running-server check's pidof,
// the link registration's lookup of its commands in /bin/sh and `xdg-mime
// query default`), and writes, creates, moves, logs, registers and sets nothing.
// The lines a start prints on standard error while it reads (the loader's
// complaints) stand in the report instead.
//
// The report is one item a line, "name: value", the names stable so that a
// script can pick a line (EStatusItem below is their one list). Its parts
// follow the start's steps in their order, each with its own findings; a
// step that a failing step before it keeps the start from reaching says
// so. Then the findings, one a line, "failure: ..." or "warning: ...", each
// with what to do, and "findings: N". Quoted values escape the backslash,
// the double quote, control characters and every byte that is not UTF-8,
// so that no value can stand for another item or verdict and every line is
// UTF-8.
//
// Failure convention: building the report cannot fail; what cannot be
// found out is said in the report. The exit status is 0 without findings,
// 1 with warnings only (the start would end well, but something it sets up
// will not work), 2 when the next start would fail, and 255 (after a line on
// standard error) when standard output cannot be written.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Every item the report can hold, in the order of the report. An item
// whose name ends in ".N" stands once for each entry of a list, N counting
// from 0.
enum class EStatusItem {
  // What main sets up before the start's steps.
  Version,
  Installation,
  User,
  Home,
  CrashReporting,
  // The logging set-up: the registry as it reads it, the paths, the log.
  Registry,
  RegistryRule,
  RegistryState,
  RegistryWarning,
  PathsRuntime,
  PathsConfig,
  PathsLog,
  Log,
  LogFile,
  LogMoveAside,
  LogCombined,
  LogDebugEcho,
  // The running-server check.
  Server,
  ServerPid,
  ServerCheck,
  // The startup information handed to the runtime.
  StartupInfo,
  // The registry repair and its save.
  RegistryRuntime,
  RegistryConfig,
  RegistryLog,
  RegistryDrivers,  // "none" when there are none
  RegistryDriver,
  Repair,
  RepairCopy,
  RepairRuntime,
  RepairLog,
  RepairConfig,
  RegistrySave,
  // The runtime reset.
  Reset,
  // The link registration.
  LinkRegistration,
  LinkHandler,
  LinkLauncher,
  LinkTools,
  LinkDefault,
  LinkEntry,
  LinkExec,
  LinkQuery,
  // The settings dump.
  Settings,
  // Where the start ends, or that it goes on to the runtime session.
  Start,
};

// The item's name, e.g. "registry.save" or "server.pid.N".
const char* StatusItemName(EStatusItem item);
// Every item, in report order.
std::vector<EStatusItem> AllStatusItems();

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

// Gathers the report. With `bRunQueries` false the queries that start
// programs (pidof, the shell's lookup, xdg-mime) are left out and their
// items say so.
StatusReport_t BuildStatusReport(bool bRunQueries);

// The report as text: the items with their values lined up, then the
// findings and their count.
std::string FormatStatusReport(const StatusReport_t& report);

// `value` in double quotes as the report shows paths and other texts: the
// backslash and the double quote escaped by a backslash, a line feed, tab
// and carriage return as \n, \t and \r, every other control byte and every
// byte that is not part of well-formed UTF-8 as \xNN.
std::string StatusQuoted(const std::string& value);

// Builds, formats and writes the report to `out` and flushes it. The exit
// status of the report; -1 (255 to the parent) after a line on standard
// error when it could not be written.
int AnswerStatusRequest(FILE* out);
