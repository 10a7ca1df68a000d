#include "base/path_utils.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

char SeparatorOrDefault(char slash) { return slash ? slash : Path_GetSlash(); }

bool IsAnySlash(char c) { return c == '/' || c == '\\'; }

FILE* OpenFile(const std::string& path, const char* mode) {
  FILE* f;
  do {
    f = fopen(path.c_str(), mode);
  } while (!f && errno == EINTR);
  return f;
}

// Size of an open stream, or -1 when it cannot be had or does not fit.
int32_t StreamSize(FILE* f) {
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  long end = ftell(f);
  if (end < 0 || end > INT32_MAX) return -1;
  return static_cast<int32_t>(end);
}

// Whether the loaded object is the program itself rather than a library.
bool BIsMainProgram(const link_map* module) {
  void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (!program) return false;
  link_map* programMap = nullptr;
  const bool found = dlinfo(program, RTLD_DI_LINKMAP, &programMap) == 0;
  dlclose(program);
  return found && module == programMap;
}

}  // namespace

std::string Path_GetExecutablePath() {
  char buffer[1024];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string Path_GetThisModulePath() {
  Dl_info info;
  link_map* module = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&Path_GetThisModulePath), &info,
              reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
      !info.dli_fname) {
    return std::string();
  }
  // For the main program the loader names argv[0]: relative when started as
  // ./lark or through PATH, the link's name when started through one.
  if (BIsMainProgram(module)) return Path_GetExecutablePath();
  return info.dli_fname;
}

std::string Path_GetExecutableName() {
  return Path_StripExtension(Path_StripDirectory(Path_GetExecutablePath()));
}

std::string Path_GetExecutableDirectory() {
  return Path_StripFilename(Path_GetExecutablePath());
}

char Path_GetSlash() { return '/'; }

std::string Path_FixSlashes(const std::string& path, char slash) {
  const char sep = SeparatorOrDefault(slash);
  std::string result = path;
  for (char& c : result) {
    if (IsAnySlash(c)) c = sep;
  }
  return result;
}

std::string Path_Join(const std::string& first, const std::string& second,
                      char slash) {
  if (first.empty()) return second;
  std::string result = first;
  if (IsAnySlash(result.back())) result.pop_back();
  result += SeparatorOrDefault(slash);
  result += second;
  return result;
}

std::string Path_Join(const std::string& first, const std::string& second,
                      const std::string& third, char slash) {
  return Path_Join(Path_Join(first, second, slash), third, slash);
}

std::string Path_Join(const std::string& first, const std::string& second,
                      const std::string& third, const std::string& fourth,
                      char slash) {
  return Path_Join(Path_Join(first, second, third, slash), fourth, slash);
}

std::string Path_RemoveTrailingSlash(const std::string& path, char slash) {
  const char sep = SeparatorOrDefault(slash);
  size_t end = path.size();
  // Index 0 is never looked at: a lone root separator stays.
  while (end > 1 && path[end - 1] == sep) --end;
  return path.substr(0, end);
}

std::string Path_Compact(const std::string& path, char slash) {
  const char sep = SeparatorOrDefault(slash);
  std::string s = Path_FixSlashes(path, slash);

  // "/./" -> "/". A triple ending at the last byte is left alone on purpose:
  // callers rely on "a/./" and "/./" coming back unchanged.
  for (size_t pos = 0; pos + 3 < s.size();) {
    if (s[pos] == sep && s[pos + 1] == '.' && s[pos + 2] == sep) {
      s.erase(pos + 1, 2);
    } else {
      ++pos;
    }
  }

  // A final "/." loses the dot, a leading "./" goes. Separators doubled
  // after that "./" go with it: left in front they would turn a relative
  // path into an absolute one. With nothing after them it all stays.
  if (s.size() > 2 && s[s.size() - 2] == sep && s.back() == '.') s.pop_back();
  if (s.size() > 2 && s[0] == '.' && s[1] == sep) {
    const size_t rest = s.find_first_not_of(sep, 2);
    if (rest != std::string::npos) s.erase(0, rest);
  }

  // Each ".." cancels the component before it; an empty component (a
  // doubled separator) is none.
  for (size_t i = 1; i + 1 < s.size();) {
    const bool isDotDot = s[i] == '.' && s[i + 1] == '.' && s[i - 1] == sep &&
                          (i + 2 == s.size() || s[i + 2] == sep);
    if (!isDotDot) {
      ++i;
      continue;
    }
    size_t end = i - 1;  // one past the component before
    while (end > 0 && s[end - 1] == sep) --end;
    if (end == 0) return std::string();  // only the root before it: climbs above it

    size_t start = end;
    while (start > 0 && s[start - 1] != sep) --start;
    // A ".." before it has nothing left to cancel, so both stay: otherwise
    // "../../a" would turn into "a".
    if (s.compare(start, end - start, "..") == 0) {
      ++i;
      continue;
    }
    // The component goes up to and with the separator after the "..". At
    // the front of a relative path, separators doubled after it go too, or
    // the rest would read as absolute.
    size_t cut = i + 3;
    if (start == 0) {
      while (cut < s.size() && s[cut] == sep) ++cut;
    }
    s.erase(start, cut - start);
    if (s.empty()) break;
    i = 1;
  }
  return s;
}

std::string Path_MakeAbsolute(const std::string& relativePath,
                              const std::string& basePath) {
  auto isAbsolute = [](const std::string& p) {
    return !p.empty() && IsAnySlash(p[0]);
  };
  if (isAbsolute(relativePath)) return Path_Compact(relativePath, 0);
  if (!isAbsolute(basePath)) return std::string();
  std::string result = Path_Compact(Path_Join(basePath, relativePath, 0), 0);
  return isAbsolute(result) ? result : std::string();
}

bool Path_IsSamePath(const std::string& pathA, const std::string& pathB) {
  return Path_Compact(pathA, 0) == Path_Compact(pathB, 0);
}

std::string Path_StripFilename(const std::string& path, char slash) {
  size_t pos = path.rfind(SeparatorOrDefault(slash));
  if (pos == std::string::npos) return path;
  return path.substr(0, pos);
}

std::string Path_StripDirectory(const std::string& path, char slash) {
  size_t pos = path.rfind(SeparatorOrDefault(slash));
  if (pos == std::string::npos) return path;
  return path.substr(pos + 1);
}

std::string Path_StripExtension(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsAnySlash(path[i])) break;
    if (path[i] == '.') return path.substr(0, i);
  }
  return path;
}

bool Path_IsDirectory(const std::string& path) {
  std::string fixed = Path_FixSlashes(path, 0);
  if (fixed.empty()) return false;
  if (fixed.back() == '/') fixed.pop_back();
  struct stat st;
  if (Path_Stat(fixed.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool Path_Exists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return Path_Stat(Path_FixSlashes(path, 0).c_str(), &st) == 0;
}

int Path_Stat(const char* path, struct stat* st) {
  if (!path) return EINVAL;
  int rc;
  do {
    rc = stat(path, st);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

unsigned char* Path_ReadBinaryFile(const std::string& path, int32_t* size) {
  FILE* f = OpenFile(path, "rbe");
  if (!f) return nullptr;

  // A directory opens for reading, and some file systems report a huge end
  // position for it; it has no bytes to give.
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(f);
    return nullptr;
  }

  unsigned char* buffer = nullptr;
  const int32_t fileSize = StreamSize(f);
  if (fileSize > 0 && fseek(f, 0, SEEK_SET) == 0) {
    buffer = new unsigned char[fileSize];
    if (fread(buffer, static_cast<size_t>(fileSize), 1, f) == 1) {
      if (size) *size = fileSize;
    } else {
      delete[] buffer;
      buffer = nullptr;
    }
  }
  fclose(f);
  return buffer;
}

std::string Path_ReadTextFile(const std::string& path) {
  int32_t size = 0;
  unsigned char* bytes = Path_ReadBinaryFile(path, &size);
  if (!bytes) return std::string();

  int32_t start = 0;
  if (size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    start = 3;
  }
  std::string text;
  text.reserve(static_cast<size_t>(size - start));
  for (int32_t i = start; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    // The CR was the last byte appended; the LF takes its place.
    if (c == '\n' && i > 0 && bytes[i - 1] == '\r' && !text.empty()) {
      text.back() = '\n';
    } else {
      text += c;
    }
  }
  delete[] bytes;
  return text;
}

bool Path_WriteStringToTextFile(const std::string& path, const char* text) {
  if (!text) return false;
  FILE* f = OpenFile(path, "we");
  if (!f) return false;
  const bool written = fputs(text, f) >= 0;
  // Buffered text reaches the file only at close; a failure there loses it.
  const bool closed = fclose(f) == 0;
  return written && closed;
}
