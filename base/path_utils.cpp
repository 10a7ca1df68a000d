#include "base/path_utils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/eintr.h"

namespace {

char SeparatorOrDefault(char slash) { return slash ? slash : Path_GetSlash(); }

bool BIsAnySlash(char c) { return c == '/' || c == '\\'; }

// The path the kernel ran, from the auxiliary vector, made absolute against
// the working directory and resolved; neither step needs /proc. "" when it
// cannot be had.
std::string ExecutablePathFromAuxVector() {
  const char* ran = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!ran || !*ran) return std::string();
  std::string path = ran;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return std::string();
    path = std::string(cwd) + "/" + path;
  }
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return std::string();
  return resolved;
}

// Turns the raw bytes of a text file into its text: a UTF-8 byte-order mark
// dropped, CR LF made LF.
std::string TextFromBytes(const std::string& bytes) {
  const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string text;
  text.reserve(bytes.size() - start);
  for (size_t i = start; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // The CR was the last byte appended; the LF takes its place.
    if (c == '\n' && i > 0 && bytes[i - 1] == '\r' && !text.empty()) {
      text.back() = '\n';
    } else {
      text += c;
    }
  }
  return text;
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
  // Without /proc the kernel's own record of what it ran still tells.
  if (n <= 0) return ExecutablePathFromAuxVector();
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
    if (BIsAnySlash(c)) c = sep;
  }
  return result;
}

std::string Path_Join(const std::string& first, const std::string& second,
                      char slash) {
  if (first.empty()) return second;
  std::string result = first;
  if (BIsAnySlash(result.back())) result.pop_back();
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
    return !p.empty() && BIsAnySlash(p[0]);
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
    if (BIsAnySlash(path[i])) break;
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
  return RetryOnEintr([&] { return stat(path, st); }) == 0 ? 0 : errno;
}

EFileRead Path_ReadRegularFile(const std::string& path, std::string* bytes, int* error) {
  bytes->clear();
  auto fail = [error](EFileRead result, int number) {
    if (error) *error = number;
    return result;
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
  const int fd = RetryOnEintr(
      [&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) {
    const int number = errno;
    // A name below something that is no directory cannot be there either.
    const bool missing = number == ENOENT || number == ENOTDIR;
    return fail(missing ? EFileRead::Missing : EFileRead::Failed, number);
  }
  struct stat st;
  EFileRead result = EFileRead::Read;
  int number = 0;
  if (fstat(fd, &st) != 0) {
    result = EFileRead::Failed;
    number = errno;
  } else if (!S_ISREG(st.st_mode)) {
    result = EFileRead::NotRegularFile;
  } else if (st.st_size >= INT32_MAX) {
    result = EFileRead::Failed;
    number = EFBIG;
  } else {
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = RetryOnEintr([&] { return read(fd, buffer, sizeof(buffer)); });
      if (n < 0) {
        result = EFileRead::Failed;
        number = errno;
        break;
      }
      if (n == 0) break;
      bytes->append(buffer, static_cast<size_t>(n));
      // A file that grows while it is read must still fit the limit.
      if (bytes->size() >= INT32_MAX) {
        result = EFileRead::Failed;
        number = EFBIG;
        break;
      }
    }
  }
  close(fd);
  if (result != EFileRead::Read) bytes->clear();
  return fail(result, number);
}

EFileRead Path_ReadTextFile(const std::string& path, std::string* text, int* error) {
  std::string bytes;
  const EFileRead result = Path_ReadRegularFile(path, &bytes, error);
  *text = TextFromBytes(bytes);
  return result;
}

unsigned char* Path_ReadBinaryFile(const std::string& path, int32_t* size) {
  std::string bytes;
  if (Path_ReadRegularFile(path, &bytes, nullptr) != EFileRead::Read || bytes.empty()) {
    return nullptr;
  }
  unsigned char* buffer = new unsigned char[bytes.size()];
  std::copy(bytes.begin(), bytes.end(), buffer);
  if (size) *size = static_cast<int32_t>(bytes.size());
  return buffer;
}

std::string Path_ReadTextFile(const std::string& path) {
  std::string text;
  Path_ReadTextFile(path, &text, nullptr);
  return text;
}

bool Path_WriteStringToTextFile(const std::string& path, const char* text) {
  if (!text) return false;
  const int fd = RetryOnEintr([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  });
  if (fd < 0) return false;
  // Straight to the descriptor, going on after an interrupted or short
  // write: a signal must not cost the file its text.
  const bool written = BWriteAll(fd, text, strlen(text));
  // A failed close may mean lost data (on network file systems).
  const bool closed = close(fd) == 0;
  return written && closed;
}
