#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/utf.h"

namespace platform {

namespace {

constexpr const char* kDefaultRoot = "/etc/registry/HKEY_LOCAL_MACHINE";

std::string RegistryRoot() {
  const char* root = std::getenv("DBACCESS_HKLM_ROOT");
  return (root != nullptr && *root != '\0') ? root : kDefaultRoot;
}

bool IsType(const std::string& path, mode_t type) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Finds the entry of `folder` whose name equals `name` without regard to
// (ASCII) case and has the wanted file type; the exact spelling is tried
// first so the usual case costs one stat.
bool FindEntry(const std::string& folder, const std::string& name, mode_t type, std::string* found) {
  std::string exact = folder + "/" + name;
  if (IsType(exact, type)) {
    *found = std::move(exact);
    return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool ok = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) != 0) continue;
    std::string candidate = folder + "/" + entry->d_name;
    if (IsType(candidate, type)) {
      *found = std::move(candidate);
      ok = true;
      break;
    }
  }
  ::closedir(dir);
  return ok;
}

// A registry name never maps to anything but one entry of its own folder.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Decimal or 0x-hexadecimal text, optionally surrounded by white space, that
// fits 32 bits; anything else is not a number.
bool ParseDword(const char* text, uint32_t* value) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  uint64_t v = 0;
  const char* digits = text;
  for (;; ++text) {
    int d;
    char c = *text;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  if (text == digits) return false;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  if (*text != '\0') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::unique_ptr<RegistryKey> RegistryKey::OpenLocalMachine(std::u16string_view key_path) {
  std::string path = Utf16ToUtf8(key_path);
  std::string folder = RegistryRoot();
  if (!IsType(folder, S_IFDIR)) return nullptr;
  size_t pos = 0;
  while (!path.empty()) {
    size_t end = path.find('\\', pos);
    std::string component = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!IsPlainName(component)) return nullptr;
    std::string next;
    if (!FindEntry(folder, component, S_IFDIR, &next)) return nullptr;
    folder = std::move(next);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return nullptr;
  return std::unique_ptr<RegistryKey>(new RegistryKey(std::move(folder)));
}

uint32_t RegistryKey::ReadDword(std::string_view value_name) const {
  std::string name(value_name);
  std::string file;
  if (!IsPlainName(name) || !FindEntry(folder_, name, S_IFREG, &file)) return 0;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  size_t used = 0;
  while (used < sizeof(text)) {
    ssize_t n = ::read(fd, text + used, sizeof(text) - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  // A value that does not fit the buffer holds no 32-bit number.
  if (used == sizeof(text)) return 0;
  text[used] = '\0';
  uint32_t value = 0;
  return ParseDword(text, &value) ? value : 0;
}

}  // namespace platform
