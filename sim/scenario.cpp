/*
 * Turns a scenario's JSON text, given directly or read from a file, into a Scenario, or refuses it
 * with a one-line reason. ParseScenario parses with jsoncpp and checks that the top level is an
 * object. It then hands each member to ReadKey, which sends it to a typed reader that either
 * stores the value in a scratch Scenario or fails through Fail. Only after every member has passed
 * is the scratch copy moved into the caller's Scenario, so a refused text leaves the caller's
 * object at the defaults set on entry. LoadScenario reads the whole file into a string and then
 * takes the same path.
 */
#include "sim/scenario.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>

namespace sim {

namespace {

// The reason goes out as one line: line breaks from jsoncpp's report or from
// a key's own text become blanks.
bool Fail(std::string* error, const std::string& reason) {
  // With a null error pointer the reason is dropped, but the call still reports failure, so
  // callers may pass nullptr.
  if (!error) return false;
  *error = reason;
  // Replacing each break with a blank keeps the message on one line: a key "a\nb\r" reads as "a b
  // " inside its quotes. Trailing blanks, such as one left by a report that ends in a line break,
  // are then trimmed.
  for (char& c : *error) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!error->empty() && error->back() == ' ') error->pop_back();
  return false;
}

bool ReadBool(const Json::Value& value, const char* key, bool* out, std::string* error) {
  // Only JSON true or false pass; 1, "yes", null or an array are refused rather than converted.
  if (!value.isBool()) return Fail(error, std::string("\"") + key + "\" must be true or false");
  *out = value.asBool();
  return true;
}

bool ReadInt(const Json::Value& value, const char* key, int32_t* out, std::string* error) {
  // Values outside int32 range fail here, e.g. 4294967296, as do strings such as "143" and
  // fractions such as 1.5.
  if (!value.isInt()) return Fail(error, std::string("\"") + key + "\" must be a 32-bit integer");
  *out = value.asInt();
  return true;
}

// Takes the key as a std::string because event fields pass their whole path, e.g.
// "events"[1].type, to appear in the message.
bool ReadUInt(const Json::Value& value, const std::string& key, uint32_t* out,
              std::string* error) {
  // Negative values such as -1 fail, as do values above 4294967295.
  if (!value.isUInt()) {
    return Fail(error, "\"" + key + "\" must be an unsigned 32-bit integer");
  }
  *out = value.asUInt();
  return true;
}

// A process id written as a decimal string, as JSON object keys must be.
bool ParsePid(const std::string& text, uint32_t* pid) {
  // At most ten digits keeps the running value far from uint64 overflow, and the range check below
  // then refuses what a uint32 cannot hold: "4294967296" has ten digits but is one past the
  // maximum. Empty text, a sign or any non-digit ("-1", "12a") fails. Leading zeros are accepted,
  // so "007" gives 7.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<uint32_t>::max()) return false;
  *pid = static_cast<uint32_t>(value);
  return true;
}

bool ReadMissingInterfaces(const Json::Value& value, Scenario* scenario, std::string* error) {
  if (!value.isArray()) return Fail(error, "\"missing_interfaces\" must be an array of strings");
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    if (!value[i].isString()) {
      return Fail(error, "\"missing_interfaces\"[" + std::to_string(i) + "] must be a string");
    }
    // A repeated name is stored once, since insert into the set ignores it.
    scenario->missingInterfaces.insert(value[i].asString());
  }
  return true;
}

bool ReadProcessKeys(const Json::Value& value, Scenario* scenario, std::string* error) {
  if (!value.isObject()) return Fail(error, "\"process_keys\" must be an object");
  // Each key must be a pid in decimal, since JSON object keys can only be strings.
  for (const std::string& name : value.getMemberNames()) {
    uint32_t pid = 0;
    if (!ParsePid(name, &pid)) {
      return Fail(error, "\"process_keys\": \"" + name + "\" is not a decimal process id");
    }
    if (!value[name].isString()) {
      return Fail(error, "\"process_keys\".\"" + name + "\" must be a string");
    }
    // Assignment rather than insert, so when two keys name the same pid, e.g. "7" and "007", the
    // one read later replaces the other.
    scenario->processKeys[pid] = value[name].asString();
  }
  return true;
}

bool ReadEvents(const Json::Value& value, Scenario* scenario, std::string* error) {
  if (!value.isArray()) return Fail(error, "\"events\" must be an array of objects");
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    const std::string where = "\"events\"[" + std::to_string(i) + "]";
    const Json::Value& item = value[i];
    if (!item.isObject()) return Fail(error, where + " must be an object");
    // Only type is required; a missing device, pid or after_polls keeps the ScenarioEvent default,
    // which the tests check is 0.
    if (!item.isMember("type")) return Fail(error, where + " needs \"type\"");
    ScenarioEvent event;
    for (const std::string& name : item.getMemberNames()) {
      // Maps each allowed key to the event field it fills; any other key yields null and is
      // refused, so a misspelt field such as "delay" cannot be silently ignored.
      uint32_t* field = name == "type"          ? &event.type
                        : name == "device"      ? &event.device
                        : name == "pid"         ? &event.pid
                        : name == "after_polls" ? &event.afterPolls
                                                : nullptr;
      if (!field) return Fail(error, where + ": unknown key \"" + name + "\"");
      // The path passed as the key, e.g. "events"[0].after_polls, lets the message say which entry
      // and which field was bad.
      if (!ReadUInt(item[name], where + "." + name, field, error)) return false;
    }
    // Events are stored in array order, which is the order the session queue is later built in.
    scenario->events.push_back(event);
  }
  return true;
}

bool ReadKey(const std::string& name, const Json::Value& value, Scenario* s,
             std::string* error) {
  const char* key = name.c_str();
  // Each known key goes to exactly one reader; the first failure ends the whole parse in
  // ParseScenario.
  if (name == "init_error") return ReadInt(value, key, &s->initError, error);
  if (name == "background_init_error") return ReadInt(value, key, &s->backgroundInitError, error);
  if (name == "system_interface_valid") return ReadBool(value, key, &s->systemInterfaceValid, error);
  if (name == "missing_interfaces") return ReadMissingInterfaces(value, s, error);
  if (name == "hmd_present") return ReadBool(value, key, &s->hmdPresent, error);
  if (name == "enable_home_app") return ReadBool(value, key, &s->enableHomeApp, error);
  if (name == "process_keys") return ReadProcessKeys(value, s, error);
  if (name == "events") return ReadEvents(value, s, error);
  if (name == "launch_connects") return ReadBool(value, key, &s->launchConnects, error);
  if (name == "init_token_changes") return ReadBool(value, key, &s->initTokenChanges, error);
  if (name == "quit_posts_event") return ReadBool(value, key, &s->quitPostsEvent, error);
  if (name == "quit_ends_server") return ReadBool(value, key, &s->quitEndsServer, error);
  // A misspelt key would otherwise silently leave its default in place.
  return Fail(error, "unknown key \"" + name + "\"");
}

}  // namespace

// Resets the output first, so every refusal, including text that is not JSON at all, leaves the
// defaults behind.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error) {
  *scenario = Scenario();
  Json::CharReaderBuilder builder;
  // Comments in the text are not kept on the parsed values.
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string parseErrors;
  bool bParsed = false;
  try {
    bParsed = reader->parse(text.data(), text.data() + text.size(), &root, &parseErrors);
  } catch (const std::exception& e) {
    // The reader throws instead of reporting, e.g. on nesting past its limit.
    parseErrors = e.what();
  }
  // The reader's report may span several lines; Fail flattens it into one.
  if (!bParsed) return Fail(error, "not valid JSON: " + parseErrors);
  if (!root.isObject()) return Fail(error, "the top level must be a JSON object");

  // Parsing into a local and moving only on success keeps a half-read scenario from reaching the
  // caller: with {"hmd_present": false, "x": 1} the parse fails on "x" and the caller still sees
  // the default hmdPresent.
  Scenario parsed;
  for (const std::string& name : root.getMemberNames()) {
    if (!ReadKey(name, root[name], &parsed, error)) return false;
  }
  *scenario = std::move(parsed);
  return true;
}

bool LoadScenario(const std::string& path, Scenario* scenario, std::string* error) {
  *scenario = Scenario();
  // "rb" takes the bytes unchanged; the "e" flag asks glibc to open the file close-on-exec.
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) return Fail(error, std::string("cannot be read: ") + strerror(errno));
  std::string text;
  char buffer[4096];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, count);
  const bool readFailed = ferror(file) != 0;
  // errno is saved before fclose, which may overwrite it.
  const int savedErrno = errno;
  fclose(file);
  // This is where a path that opens but cannot be read, such as a directory, is refused.
  if (readFailed) return Fail(error, std::string("cannot be read: ") + strerror(savedErrno));
  // The file's bytes go through the same parser, so a bad file gets the message ParseScenario
  // gives the same text.
  return ParseScenario(text, scenario, error);
}

}  // namespace sim
