/*
 * Decides which request a command line makes and builds the texts lark answers with.
 * GetCommandLineRequest compares the one argument with the three request spellings.
 * AnswerCommandLineRequest turns a request into text through RequestText and hands it to
 * WriteAnswer, which writes and flushes it. The usage is put together from two tables, one row per
 * option of the option table and one per request, each laid out in two columns by AppendRow.
 * Status gets no text here, so nothing is written for it.
 */
#include "lark/command_line_help.h"

#include <cstring>
#include <iterator>

#include "lark/answer.h"
#include "lark/options.h"
#include "runtime_common/tandemtools.h"

namespace {

constexpr char k_pchProgramName[] = "lark";

// One row of the usage: the option as typed, the name of the value it takes, and its description,
// which may run over several lines.
struct OptionHelp_t {
  const char* m_pchName;
  const char* m_pchValue;  // "" for an option without a value
  const char* m_pchText;   // lines after the first are indented to match
};

// In the order of the option table, so that the usage reads like it.
constexpr OptionHelp_t k_rgOptionHelp[] = {
    {k_pchOptionShutdown, "",
     "ask a running runtime to quit and wait for it to end;\n"
     "every other option is ignored"},
    {k_pchOptionCrash, "", "end at once through a segmentation fault (to try\ncrash handling)"},
    {k_pchOptionRestart, "PID", "first wait up to 10 seconds for process PID to end"},
    {k_pchOptionKeepAlive, "", "ask the runtime to stay up (\"keepalive\")"},
    {k_pchOptionStartupInfo, "TEXT",
     "hand TEXT to the runtime (\"StartupInfoArg\"); \"heron\"\n"
     "starts the runtime's server directly instead (status\n"
     "255 when it cannot run)"},
    {k_pchOptionViveSetup, "", "pass -TolvaViveSetup on to the monitor window\n(\"PloverArgs\")"},
    {k_pchOptionVkValidation, "", "set TOLVAVR_VKVALIDATION=1 for the runtime"},
    {k_pchOptionHang, "", "ask the runtime to hang in its start-up, for\ndebugging (\"hangInit\")"},
    {k_pchOptionDisableWatchdogs, "",
     "ask the runtime to turn its thread watchdogs off\n"
     "(not when TOLVAVR_ENABLE_THREAD_WATCHDOGS is set)"},
    {k_pchOptionStartupReason, "TEXT", "tell the runtime why it starts (default\ntolvavr_lark)"},
    {k_pchOptionMuteSettings, "", "do not copy the user settings file into the log"},
};
// Ties this table to the option table by count only, so an option added to one and not the other
// stops the build; the order of the rows is not checked here.
static_assert(std::size(k_rgOptionHelp) == std::size(k_rgpchOptions),
              "every option needs its line in the usage");

constexpr OptionHelp_t k_rgRequestHelp[] = {
    {k_pchRequestHelp, "", "show this help and exit"},
    {k_pchRequestVersion, "", "show the version and build number and exit"},
    {k_pchRequestStatus, "",
     "tell what the next start will find and do, changing\n"
     "nothing; exit 0 when all is well, 1 with warnings,\n"
     "2 when the start would fail"},
};

// Where the descriptions start, so that every row lines up.
constexpr size_t k_nTextColumn = 24;

// Pads the option and its value to k_nTextColumn and starts each later line of the description at
// that same column. For example, "  -restart PID" is 14 characters, so 10 spaces bring the
// description to column 24.
void AppendRow(std::string& text, const OptionHelp_t& row) {
  std::string head = std::string("  ") + row.m_pchName;
  if (*row.m_pchValue) head += std::string(" ") + row.m_pchValue;
  head.resize(k_nTextColumn, ' ');
  text += head;
  for (const char* pch = row.m_pchText; *pch; ++pch) {
    text += *pch;
    if (*pch == '\n') text += std::string(k_nTextColumn, ' ');
  }
  text += '\n';
}

// Only Help and Version have a text. Status and None give an empty string, which
// AnswerCommandLineRequest takes to mean nothing is written. The switch has no default, so a
// compiler can warn when an enumerator is added.
std::string RequestText(ECommandLineRequest request) {
  switch (request) {
    case ECommandLineRequest::Help:
      return GetUsageText();
    case ECommandLineRequest::Version:
      return GetVersionText();
    case ECommandLineRequest::Status:
    case ECommandLineRequest::None:
      break;
  }
  return std::string();
}

}  // namespace

// argc must be exactly 2. No argument, or any second argument (even a second request), gives None.
// A null argv or argv[1] is checked before strcmp would read it.
ECommandLineRequest GetCommandLineRequest(int argc, char** argv) {
  if (argc != 2 || !argv || !argv[1]) return ECommandLineRequest::None;
  if (strcmp(argv[1], k_pchRequestHelp) == 0) return ECommandLineRequest::Help;
  if (strcmp(argv[1], k_pchRequestVersion) == 0) return ECommandLineRequest::Version;
  if (strcmp(argv[1], k_pchRequestStatus) == 0) return ECommandLineRequest::Status;
  return ECommandLineRequest::None;
}

std::string GetUsageText() {
  std::string text =
      "Usage: lark [OPTION]...\n"
      "       lark --help | --version | --status\n"
      "\n"
      "Starts the TolvaVR runtime for the current user: repairs the path\n"
      "registry and points it at this installation, registers the tolvavr://\n"
      "link handler with the desktop, opens a runtime session and launches the\n"
      "home environment. Its log is lark.txt in the runtime's log directory.\n"
      "\n"
      "Options (matched without regard to letter case; one that takes a value\n"
      "and stands last is ignored, and so is any other argument):\n";
  for (const OptionHelp_t& row : k_rgOptionHelp) AppendRow(text, row);
  text += "\nAlone on the command line, spelt exactly so:\n";
  for (const OptionHelp_t& row : k_rgRequestHelp) AppendRow(text, row);
  text +=
      "\n"
      "Exit status: 0 when the start went as it should, 113 when the path\n"
      "registry cannot be read or saved, 255 when the start failed.\n"
      "See lark(1) for the environment variables and files.\n";
  return text;
}

std::string GetVersionText() { return Tandem_GetVersionLine(k_pchProgramName) + "\n"; }

// An empty text returns 0 before `out` is used, so None and Status neither write to it nor flush
// it.
int AnswerCommandLineRequest(ECommandLineRequest request, FILE* out) {
  const std::string text = RequestText(request);
  if (text.empty()) return 0;
  return WriteAnswer(text, out);
}
