#include "base/path_registry_public.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <sstream>

#include <json/json.h>

#include "base/environment.h"
#include "base/file_save.h"
#include "base/file_utils.h"
#include "base/json_text.h"
#include "base/path_utils.h"

namespace {

const char k_pchRegistryFileName[] = "tandempaths.vrpath";

// A list member's value as saves have always written it: null when empty,
// else one entry a line, a tab deeper than the member's name.
std::string ListText(const std::vector<std::string>& list) {
  if (list.empty()) return "null";
  std::string text = "\n\t[";
  for (size_t i = 0; i < list.size(); ++i) {
    text += i == 0 ? "\n\t\t" : ",\n\t\t";
    text += JsonQuoteString(list[i]);
  }
  return text + "\n\t]";
}

// An array whose elements asString can give: strings, numbers, booleans and
// nulls. Nested arrays and objects would make it throw.
bool BIsListOfScalars(const Json::Value& value) {
  if (!value.isArray()) return false;
  for (const Json::Value& element : value) {
    if (element.isArray() || element.isObject()) return false;
  }
  return true;
}

// Prints `line` and a line end on standard error, or appends it to
// `stderrLines` when that is not null.
void Tell(std::vector<std::string>* stderrLines, const std::string& line) {
  if (stderrLines) {
    stderrLines->push_back(line);
  } else {
    fprintf(stderr, "%s\n", line.c_str());
  }
}

// Replaces the list with the member's elements. A missing member leaves the
// list alone; one that is not a list of scalars does too, after a line on
// standard error, so that a broken file does not go unnoticed.
void ParseStringListFromJson(std::vector<std::string>* list, const Json::Value& object,
                             const char* key, std::vector<std::string>* stderrLines) {
  if (!object.isMember(key)) return;
  const Json::Value& member = object[key];
  if (!BIsListOfScalars(member)) {
    Tell(stderrLines, std::string("VR Path Registry node ") + key + " is not an array");
    return;
  }
  list->clear();
  for (const Json::Value& element : member) list->push_back(element.asString());
}

// Parses the registry text into `root`, an object or null. False with the
// reason in `error` otherwise; the JSON library's exceptions (on nesting
// beyond its limit, for one) end up there too.
bool ParseRegistryText(const std::string& text, Json::Value* root, std::string* error) {
  try {
    Json::CharReaderBuilder builder;
    std::istringstream stream(text);
    if (!Json::parseFromStream(builder, stream, root, error)) return false;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  if (!root->isObject() && !root->isNull()) {
    *error = "the top-level value is not a JSON object";
    return false;
  }
  return true;
}

// The link at `path` and where it leads, as it stands in the link. False
// when no link stands there.
bool BReadLink(const std::string& path, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
  if (n < 0) return false;
  target->assign(buffer, static_cast<size_t>(n));
  return true;
}

// The members of a parsed registry a save does not write back, in name
// order: the save writes the four lists (an empty one as null) and its own
// "jsonid" and "version", and passes over an "external_drivers" that is no
// list.
std::vector<std::string> MembersASaveDrops(const Json::Value& root) {
  static const char* const k_rgpchKnownMembers[] = {"config", "external_drivers", "jsonid",
                                                    "log",    "runtime",          "version"};
  std::vector<std::string> dropped;
  if (!root.isObject()) return dropped;
  for (const std::string& name : root.getMemberNames()) {
    const auto* const end = std::end(k_rgpchKnownMembers);
    const bool bKnown = std::find(std::begin(k_rgpchKnownMembers), end, name) != end;
    const Json::Value& value = root[name];
    if (!bKnown ||
        (name == "external_drivers" && !value.isNull() && !BIsListOfScalars(value))) {
      dropped.push_back(name);
    }
  }
  return dropped;
}

// The directory a save must make sure of, or "" when the name has none to
// create: no directory part at all, or a file directly under the root.
std::string DirectoryToCreate(const std::string& fileName) {
  if (fileName.find(Path_GetSlash()) == std::string::npos) return std::string();
  return Path_StripFilename(fileName, 0);
}

// $XDG_CONFIG_HOME/tandem, else $HOME/.config/tandem, with the variable
// that gave it in `*rule` (may be null); "" and ERegistryFileRule::None
// when neither is set.
std::string TandemConfigPath(ERegistryFileRule* rule) {
  ERegistryFileRule chosen = ERegistryFileRule::XdgConfigHome;
  std::string base = GetEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.empty()) {
    // Unlike XDG_CONFIG_HOME, an empty HOME still counts: ".config" is then
    // relative to the working directory.
    const char* home = getenv("HOME");
    chosen = home ? ERegistryFileRule::Home : ERegistryFileRule::None;
    if (home) base = Path_Join(home, ".config", 0);
  }
  if (rule) *rule = chosen;
  if (chosen == ERegistryFileRule::None) return std::string();
  return Path_FixSlashes(Path_Join(base, "tandem", 0), 0);
}

// Element 0, or "".
std::string Current(const std::vector<std::string>& list) {
  return list.empty() ? std::string() : list[0];
}

// Counts the request of one output, and the find when its variable gave it.
void FillPath(std::string* out, ERegistryPathKind kind, const char* pathOverride,
              const std::string& fromFile, int* requested, int* found) {
  if (!out) return;
  ++*requested;
  bool fromVariable = false;
  *out = CDOZezoZavistry_Public::PathInEffect(kind, fromFile, pathOverride, &fromVariable);
  if (fromVariable) ++*found;
}

}  // namespace

CDOZezoZavistry_Public::CDOZezoZavistry_Public() = default;
CDOZezoZavistry_Public::~CDOZezoZavistry_Public() = default;

std::string CDOZezoZavistry_Public::GetTandemConfigPath() {
  return TandemConfigPath(nullptr);
}

std::string CDOZezoZavistry_Public::GetDOZezoZavistryFilename() {
  return GetDOZezoZavistryFilename(nullptr);
}

std::string CDOZezoZavistry_Public::GetDOZezoZavistryFilename(ERegistryFileRule* rule) {
  ERegistryFileRule chosen = ERegistryFileRule::Override;
  std::string file = GetEnvironmentVariable("VR_PATHREG_OVERRIDE");
  if (file.empty()) {
    const std::string directory = TandemConfigPath(&chosen);
    if (!directory.empty()) {
      file = Path_FixSlashes(Path_Join(directory, k_pchRegistryFileName, 0), 0);
    }
  }
  if (rule) *rule = chosen;
  return file;
}

std::string CDOZezoZavistry_Public::GetRuntimePath() const {
  return Current(m_vecRuntimePaths);
}

std::string CDOZezoZavistry_Public::GetConfigPath() const {
  return Current(m_vecConfigPaths);
}

std::string CDOZezoZavistry_Public::GetLogPath() const { return Current(m_vecLogPaths); }

bool CDOZezoZavistry_Public::BLoadFromFile(std::string* error) {
  return BLoadFromFile(error, nullptr);
}

bool CDOZezoZavistry_Public::BLoadFromFile(std::string* error,
                                           std::vector<std::string>* stderrLines) {
  return LoadFromFile(error, stderrLines) == EPathRegistryLoad::Loaded;
}

EPathRegistryLoad CDOZezoZavistry_Public::LoadFromFile(std::string* error,
                                                      std::vector<std::string>* stderrLines,
                                                      PathRegistryLoadDetails_t* details) {
  PathRegistryLoadDetails_t localDetails;
  PathRegistryLoadDetails_t& found = details ? *details : localDetails;
  found = PathRegistryLoadDetails_t();
  const std::string file = GetDOZezoZavistryFilename();
  if (file.empty()) {
    if (error) *error = "Unable to determine VR Path Registry filename";
    return EPathRegistryLoad::Absent;
  }
  std::string text;
  int readError = 0;
  const EFileRead read = Path_ReadTextFile(file, &text, &readError);
  if (read != EFileRead::Read || text.empty()) {
    if (error) *error = "Unable to read VR Path Registry from " + file;
  }
  switch (read) {
    case EFileRead::Read:
      break;
    case EFileRead::Missing:
      found.m_eAbsence = BReadLink(file, &found.m_sLinkTarget) ? ERegistryAbsence::DanglingLink
                                                               : ERegistryAbsence::Nothing;
      return EPathRegistryLoad::Absent;
    case EFileRead::NotRegularFile:
      found.m_sReadFailure = "not a regular file";
      return EPathRegistryLoad::Unreadable;
    case EFileRead::Failed:
      found.m_sReadFailure = strerror(readError);
      return EPathRegistryLoad::Unreadable;
  }
  // Empty text: no bytes at all is no registry; a lone byte-order mark is
  // bytes that say nothing, kept aside like any other that do not parse.
  if (text.empty()) {
    if (GetFileLength(file.c_str()) > 0) return EPathRegistryLoad::Unparsable;
    found.m_eAbsence = ERegistryAbsence::EmptyFile;
    return EPathRegistryLoad::Absent;
  }
  Json::Value root;
  std::string parseError;
  if (!ParseRegistryText(text, &root, &parseError)) {
    if (error) *error = "Unable to parse " + file + ": " + parseError;
    return EPathRegistryLoad::Unparsable;
  }
  found.m_vecDroppedMembers = MembersASaveDrops(root);

  ParseStringListFromJson(&m_vecRuntimePaths, root, "runtime", stderrLines);
  ParseStringListFromJson(&m_vecConfigPaths, root, "config", stderrLines);
  ParseStringListFromJson(&m_vecLogPaths, root, "log", stderrLines);
  // Driver directories are optional; anything but a list is passed over.
  if (root.isMember("external_drivers") && BIsListOfScalars(root["external_drivers"])) {
    ParseStringListFromJson(&m_vecExternalDriverPaths, root, "external_drivers", stderrLines);
  }
  return EPathRegistryLoad::Loaded;
}

bool CDOZezoZavistry_Public::BSaveToFile() const {
  const SaveToFilePlan_t plan = PlanSaveToFile();
  if (plan.m_sFileName.empty()) return false;

  // The text the JSON library's default writer makes (members in name
  // order, tab indents, no final line end), but with strings quoted by a
  // function that keeps the bytes that writer would turn into U+FFFD or
  // other characters: a legacy entry that is not UTF-8 stays the same path.
  const std::string text =
      "{\n\t\"config\" : " + ListText(m_vecConfigPaths) +
      ",\n\t\"external_drivers\" : " + ListText(m_vecExternalDriverPaths) +
      ",\n\t\"jsonid\" : \"dozezozav\"" +
      ",\n\t\"log\" : " + ListText(m_vecLogPaths) +
      ",\n\t\"runtime\" : " + ListText(m_vecRuntimePaths) +
      ",\n\t\"version\" : 1\n}";

  const std::string& directory = plan.m_sDirectoryToCreate;
  if (!directory.empty() &&
      (plan.m_nDirectoryError != 0 || !BCreateDirectoryRecursive(directory.c_str()))) {
    fprintf(stderr, "Unable to create path registry directory %s\n", directory.c_str());
    return false;
  }
  // Other runtime processes read the file at any time: they must find the
  // old registry or the new one, never a part. Where no replacement can be
  // made (a registry mounted on its own, with several names, or in a
  // directory the user may not write) it is rewritten in place instead.
  if (!BSaveFile(plan.m_file, text)) {
    fprintf(stderr, "Unable to write VR path registry to %s\n", plan.m_sFileName.c_str());
    return false;
  }
  return true;
}

const char* CDOZezoZavistry_Public::PathVariable(ERegistryPathKind kind) {
  switch (kind) {
    case ERegistryPathKind::Runtime:
      return "VR_OVERRIDE";
    case ERegistryPathKind::Config:
      return "VR_CONFIG_PATH";
    case ERegistryPathKind::Log:
      break;
  }
  return "VR_LOG_PATH";
}

std::string CDOZezoZavistry_Public::PathInEffect(ERegistryPathKind kind,
                                                 const std::string& fromFile,
                                                 const char* pathOverride, bool* fromVariable) {
  const std::string value = GetEnvironmentVariable(PathVariable(kind));
  if (fromVariable) *fromVariable = !value.empty();
  if (!value.empty()) return value;
  // The runtime takes no override argument.
  if (pathOverride && kind != ERegistryPathKind::Runtime) return pathOverride;
  return fromFile;
}

SaveToFilePlan_t CDOZezoZavistry_Public::PlanSaveToFile() {
  SaveToFilePlan_t plan;
  plan.m_sFileName = GetDOZezoZavistryFilename();
  if (plan.m_sFileName.empty()) {
    plan.m_file.m_nError = ENOENT;
    return plan;
  }
  const std::string directory = DirectoryToCreate(plan.m_sFileName);
  if (!directory.empty() && !Path_IsDirectory(directory)) {
    plan.m_sDirectoryToCreate = directory;
    const DirectoryCreationPlan_t creation = PlanDirectoryCreation(directory.c_str());
    plan.m_nDirectoryError = creation.m_nError;
    plan.m_sInTheWay = creation.m_sInTheWay;
    if (plan.m_nDirectoryError != 0) {
      plan.m_file.m_nError = plan.m_nDirectoryError;
      return plan;
    }
    // Made by the save itself, the directory then takes a new file.
    if (!Path_Exists(directory)) {
      plan.m_file.m_eMode = EFileSaveMode::Atomic;
      plan.m_file.m_sTarget = plan.m_sFileName;
      return plan;
    }
  }
  plan.m_file = PlanFileSave(plan.m_sFileName.c_str());
  return plan;
}

bool SaveToFilePlan_t::BCanSave() const {
  return !m_sFileName.empty() && m_nDirectoryError == 0 &&
         m_file.m_eMode != EFileSaveMode::Refused;
}

bool CDOZezoZavistry_Public::GetPaths(std::string* runtimePath, std::string* configPath,
                                      std::string* logPath,
                                      const char* configPathOverride,
                                      const char* logPathOverride,
                                      std::vector<std::string>* externalDriverPaths) {
  return GetPaths(runtimePath, configPath, logPath, configPathOverride, logPathOverride,
                  externalDriverPaths, nullptr);
}

bool CDOZezoZavistry_Public::GetPaths(std::string* runtimePath, std::string* configPath,
                                      std::string* logPath,
                                      const char* configPathOverride,
                                      const char* logPathOverride,
                                      std::vector<std::string>* externalDriverPaths,
                                      std::vector<std::string>* stderrLines) {
  CDOZezoZavistry_Public registry;
  std::string error;
  const bool loaded = registry.BLoadFromFile(&error, stderrLines);

  int requested = 0;
  int found = 0;
  FillPath(runtimePath, ERegistryPathKind::Runtime, nullptr, registry.GetRuntimePath(),
           &requested, &found);
  FillPath(configPath, ERegistryPathKind::Config, configPathOverride, registry.GetConfigPath(),
           &requested, &found);
  FillPath(logPath, ERegistryPathKind::Log, logPathOverride, registry.GetLogPath(), &requested,
           &found);
  if (externalDriverPaths) *externalDriverPaths = registry.m_vecExternalDriverPaths;

  if (loaded || found == requested) return true;
  Tell(stderrLines, error);
  return false;
}

uint32_t CDOZezoZavistry_Public::InitTolvaAppId() {
  char id[16];
  snprintf(id, sizeof(id), "%u", k_unTolvaAppId);
  SetEnvironmentVariable("TolvaAppId", id);
  SetEnvironmentVariable("TolvaGameId", id);
  return k_unTolvaAppId;
}
