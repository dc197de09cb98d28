#include "platform/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/named_rwlock.h"
#include "platform/utf.h"

namespace platform {

namespace {

// What SQLite may keep beside a database file.
constexpr const char* kCompanions[] = {"", "-journal", "-wal", "-shm"};

// True when nothing is left at `path`.
bool RemoveIfThere(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool RemoveWithCompanions(const std::string& path) {
  bool removed = true;
  for (const char* suffix : kCompanions) removed = RemoveIfThere(path + suffix) && removed;
  return removed;
}

// True when `path` is free for a new file: missing, or an empty regular
// file (which a new database would have filled as well).
bool NameIsFree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename reaches the disk with the folder.
void SyncFolder(const std::string& path) {
  int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string PendingPathOf(const std::string& final_path) {
  size_t slash = final_path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  return folder + "." + name + ".partial";
}

PendingFile::PendingFile(std::string final_path)
    : m_final(std::move(final_path)), m_temp(PendingPathOf(m_final)) {}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Begin() {
  if (m_held) return true;
  // A "/" keeps this name apart from every database's own lock name.
  size_t slash = m_temp.rfind('/');
  std::string name = "pending/" + (slash == std::string::npos ? m_temp : m_temp.substr(slash + 1));
  m_lock = NamedRWLock::Open(Utf8ToUtf16(name));
  if (!m_lock) return false;
  m_lock->LockExclusive();
  m_held = true;
  // Anything under the temporary name now is a dead writer's.
  if (!NameIsFree(m_final) || !RemoveWithCompanions(m_temp)) {
    Release();
    return false;
  }
  return true;
}

bool PendingFile::Publish() {
  if (!m_held) return false;
  bool moved = false;
  if (::link(m_temp.c_str(), m_final.c_str()) == 0) {
    moved = true;
  } else if (errno == EEXIST || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ||
             errno == EMLINK) {
    // An empty file under the final name, or a file system without hard
    // links: the checked rename (other writers of this name wait for the lock).
    moved = NameIsFree(m_final) && ::rename(m_temp.c_str(), m_final.c_str()) == 0;
  }
  if (moved) SyncFolder(m_final);
  Discard();
  return moved;
}

void PendingFile::Discard() {
  if (!m_held) return;
  RemoveWithCompanions(m_temp);
  Release();
}

void PendingFile::Release() {
  if (m_held) m_lock->UnlockExclusive();
  m_held = false;
  m_lock.reset();
}

}  // namespace platform
