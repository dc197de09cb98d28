#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace platform {

namespace {

// Paths this process has seen listed in (or added to) their folder's
// ".hidden". Names are only ever added to the lists, so a remembered path
// stays true for the life of the process as far as this system is concerned.
class HiddenCache {
 public:
  bool Contains(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_.count(path) != 0;
  }
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.insert(path);
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> paths_;  // Protected by mutex_.
};

HiddenCache& Cache() {
  static HiddenCache* cache = new HiddenCache;  // never destroyed: used until exit
  return *cache;
}

// Splits "dir/name" into the list file "dir/.hidden" and "name".
bool SplitPath(const std::string& path, std::string* list, std::string* name) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name->empty() || *name == "." || *name == ".." || name->find('\n') != std::string::npos) return false;
  *list = JoinPath(folder, ".hidden");
  return true;
}

bool ReadAll(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ListHasName(std::string_view list, std::string_view name) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == name) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

HideResult HideFile(const std::string& path) {
  std::string list, name;
  if (!SplitPath(path, &list, &name)) return HideResult::kFailed;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return HideResult::kMissing;
  if (Cache().Contains(path)) return HideResult::kAlreadyHidden;

  std::string text;
  if (ReadAll(list, &text) && ListHasName(text, name)) {
    Cache().Add(path);
    return HideResult::kAlreadyHidden;
  }
  // One appending write, so lines of other processes are never split.
  std::string entry = (!text.empty() && text.back() != '\n') ? "\n" : "";
  entry += name;
  entry += '\n';
  int fd = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return HideResult::kFailed;
  ssize_t n;
  do {
    n = ::write(fd, entry.data(), entry.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(entry.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) return HideResult::kFailed;
  Cache().Add(path);
  return HideResult::kHidden;
}

bool IsFileHidden(const std::string& path) {
  if (Cache().Contains(path)) return true;
  std::string list, name, text;
  if (!SplitPath(path, &list, &name) || !ReadAll(list, &text) || !ListHasName(text, name)) return false;
  Cache().Add(path);
  return true;
}

namespace {

bool SyncPath(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The data and what reading it back needs (its size), as SQLite syncs.
  bool ok = ::fdatasync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool SyncFileAndFolder(const std::string& path) {
  if (!SyncPath(path, O_RDONLY)) return false;
  // The folder as SQLite syncs it after making a journal: where it cannot be
  // opened (a folder one may write but not read), the file alone.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  SyncPath(folder, O_RDONLY | O_DIRECTORY);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool GetFileSize(const std::string& path, int64_t* size) {
  // O_NONBLOCK: a FIFO must not stall the caller in open().
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  if (ok) *size = static_cast<int64_t>(st.st_size);
  return ok;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace platform
