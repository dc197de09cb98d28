// The SQLite library: where it lives, loading it per database object, its
// thread mode, and the one mapping of its result codes to statuses.
#include <mutex>
#include <string>

#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace {

// Paths of this length or more do not fit the path buffer of the format.
constexpr size_t kDllPathCapacity = 260;

constexpr char kLibraryName[] = "libsqlite3.so.0";
constexpr char kBundledRelative[] = "Vesk/libsqlite3.so.0";

// Set rarely, read by every constructor; a lock keeps a late set from
// tearing a constructor's read.
std::mutex g_dllPathMutex;
std::u16string g_wstrSQLiteDllPath;

// <folder of the host executable>/Vesk/libsqlite3.so.0 when present, else
// the bare name for the dynamic loader to resolve.
std::u16string DefaultDllPath() {
  std::string exe = platform::HostExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    std::string bundled = exe.substr(0, slash + 1) + kBundledRelative;
    if (platform::FileExists(bundled)) return platform::Utf8ToUtf16(bundled);
  }
  return platform::Utf8ToUtf16(kLibraryName);
}

}  // namespace

void InitSQLiteDllPath(const char16_t* path) {
  std::u16string chosen;
  if (path) {
    size_t length = platform::WStrLen(path);
    if (length >= kDllPathCapacity) {
      LogA("[InitSQLiteDllPath] Error!! path of %d characters is too long, SQLiteDllPath unchanged",
           static_cast<int>(length));
      return;
    }
    chosen.assign(path, length);
  } else {
    chosen = DefaultDllPath();
  }
  {
    std::lock_guard<std::mutex> guard(g_dllPathMutex);
    g_wstrSQLiteDllPath = chosen;
  }
  LogW(u"[InitSQLiteDllPath] SQLiteDllPath=\"%s\", set from UI(%s)", chosen.c_str(),
       path ? u"True" : u"False");
}

std::u16string GetSQLiteDllPath() {
  std::lock_guard<std::mutex> guard(g_dllPathMutex);
  return g_wstrSQLiteDllPath;
}

void SQLiteEntryPoints::Load(const std::u16string& path) {
  Unload();
  // dlopen("") would hand back the main program; an empty path is no library.
  void* module = path.empty() ? nullptr : platform::LoadSharedLibrary(platform::Utf16ToUtf8(path));
  if (!module) {
    LogA("[CZNTinyDB] Error!! Sqlite3Init LoadLibraryEx(%S) fail", path.c_str());
    return;
  }
  hModule = module;
#define ZN_SQLITE_RESOLVE(name, label) \
  m_p##name = reinterpret_cast<decltype(m_p##name)>(platform::FindSymbol(module, #name));
  ZN_SQLITE_ENTRY_POINTS(ZN_SQLITE_RESOLVE)
#undef ZN_SQLITE_RESOLVE
}

void SQLiteEntryPoints::Unload() {
  if (hModule) platform::UnloadSharedLibrary(hModule);
  *this = SQLiteEntryPoints{};
}

void CZNTinyDB::ConfigureThreadMode() {
  if (!m_sqlite.m_psqlite3_threadsafe) {
    LogA(sqlite_missing::sqlite3_threadsafe);
    return;
  }
  if (m_sqlite.m_psqlite3_threadsafe() == 0) return;
  // SQLite takes configuration only before it initialises itself, so every
  // open after the first in this process lands in the failure line.
  if (SQLITE_CALL(m_sqlite, sqlite3_config, SQLITE_CONFIG_SERIALIZED) != SQLITE_OK)
    LogA("[CZNTinyDB] Error!! Enable multiple thread access failure");
}

HRESULT MapSQLiteResult(int rc) {
  switch (rc) {
    case SQLITE_OK:
      return S_OK;
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
      LogA("[CZNTinyDB] SQLITE unknown problems (err = %d)!!", rc);
      return E_FAIL;
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND:
    case SQLITE_SCHEMA:
    case SQLITE_TOOBIG:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
      LogA("[CZNTinyDB] SQLITE syntax may be wrong (err = %d)!!", rc);
      return E_UNEXPECTED;
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
    case SQLITE_NOTADB:
      LogA("[CZNTinyDB] SQLITE Access or I/O problems (err = %d)!!", rc);
      return E_ACCESSDENIED;
    case SQLITE_NOMEM:
      LogA("[CZNTinyDB] SQLITE memory problems (err = %d)!!", rc);
      return E_OUTOFMEMORY;
    case SQLITE_FULL:
      LogA("[CZNTinyDB] SQLITE disk full problems (err = %d)!!", rc);
      return E_ACCESSDENIED;
    default:
      return E_FAIL;
  }
}
