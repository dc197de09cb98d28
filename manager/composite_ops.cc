// Export, split, library copy and clean-up on the manager's database pair.
//
// Every step is an ordinary task, submitted with the interpreter lock held
// and waited for with it released. The database objects are looked up
// again for each step under the lock: Destroy on another thread may take
// them away between steps, after which every step fails cleanly.
#include "manager/composite_ops.h"

#include <climits>
#include <memory>
#include <mutex>
#include <string>

#include "db/zn_tiny_db.h"
#include "diag/log.h"
#include "manager/gil.h"
#include "manager/py_db_access_mgr.h"
#include "module/py_compat.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/utf.h"
#include "tasks/tasks.h"

namespace {

constexpr int32_t kErrCannotPrepareVideoDB = 0x11000;  // ERR_CANNOT_PERPARE_VIDEO_DB
constexpr int32_t kErrCannotCloseDB = 0x11002;         // ERR_CANNOT_CLOSE_DB

std::u16string OrEmpty(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// <folder>/<name>; no "/" after an empty folder or one that ends in "/".
std::u16string JoinPath(const char16_t* folder, std::u16string_view name) {
  std::u16string path = OrEmpty(folder);
  if (!path.empty() && path.back() != u'/') path += u'/';
  path += name;
  return path;
}

}  // namespace

// The manager's internals the composites work on.
class CompositeOps {
 public:
  explicit CompositeOps(PyDBAccessMgr& manager) : m_manager(manager) {}

  bool Ready() const { return m_manager.IsReady(); }
  IZNTinyDB* Main() const { return m_manager.m_pDatabases ? m_manager.m_pDatabases->pMainDB : nullptr; }
  IZNTinyDB* Other() const { return m_manager.m_pDatabases ? m_manager.m_pDatabases->pOtherDB : nullptr; }

  // Runs one task; its status, or E_FAIL when it could not run.
  int32_t Run(const char* name, TaskFn fn, TaskArgs* args) {
    return m_manager.SubmitTaskAndWait(name, kTaskPriorityNormal, fn, args);
  }
  // A task on one database with an input record; the filled args.
  TaskArgs RunOn(IZNTinyDB* db, const char* name, TaskFn fn, void* input, int32_t* status = nullptr) {
    TaskArgs args{};
    args.pDB = db;
    args.pInput = input;
    int32_t result = Run(name, fn, &args);
    if (status) *status = result;
    return args;
  }
  // A copy from the project into the second database.
  int32_t Copy(const char* name, TaskFn fn, void* input, TaskArgs* out = nullptr) {
    TaskArgs args{};
    args.pDB = Main();
    args.pTargetDB = Other();
    args.pInput = input;
    int32_t status = Run(name, fn, &args);
    if (out) *out = args;
    return status;
  }

  // Creates a result catalogue (true) or opens one that passes its check
  // (true) on the second database.
  bool CreateOther(const std::u16string& path) {
    CreateDBInput in{path.c_str(), DB_KIND_CATALOGUE, true};
    int32_t status;
    TaskArgs args = RunOn(Other(), "CreateDB Task", &TaskCreateDB, &in, &status);
    return status == 0 && args.output.n == 0;
  }
  // A new catalogue filled under the temporary name of `target` (see
  // PendingFile): false when the final name is taken or the file cannot be
  // made. The name's lock may be held by another process's writer: waited
  // for without the interpreter lock.
  bool CreatePending(platform::PendingFile& target) {
    bool begun;
    {
      gil::Release unlocked;
      begun = target.Begin();
    }
    return begun && CreateOther(platform::Utf8ToUtf16(target.temp_path()));
  }
  bool OpenOther(const char16_t* path) {
    TextValue in{OrEmpty(path)};
    int32_t status;
    TaskArgs args = RunOn(Other(), "OpenDB Task", &TaskOpenDB, &in, &status);
    return status == 0 && args.output.n != 1;
  }
  // Commits what the project holds, so that it does not keep its file
  // locked while waiting to write another one: another process that holds
  // that file and waits to write this one (a copy the other way) would
  // wait for ever in turn. False when the commit failed.
  bool CommitMain() {
    int32_t status;
    TaskArgs args = RunOn(Main(), "Sync Task", &TaskSync, nullptr, &status);
    return status == 0 && args.output.n == 0;
  }
  // Commits and closes `db`; false when the commit or the close failed.
  bool Close(IZNTinyDB* db) {
    int32_t status;
    TaskArgs args = RunOn(db, "CloseDB Task", &TaskCloseDB, nullptr, &status);
    return status == 0 && args.output.n == 0;
  }
  void SetText(IZNTinyDB* db, const char* name, TaskFn fn, std::u16string text) {
    TextValue in{std::move(text)};
    RunOn(db, name, fn, &in);
  }
  // The ids an IdList getter delivers; null without a list.
  std::unique_ptr<IdList> Ids(IZNTinyDB* db, const char* name, TaskFn fn) {
    TaskArgs args = RunOn(db, name, fn, nullptr);
    return std::unique_ptr<IdList>(static_cast<IdList*>(args.output.p));
  }

  // The export registry. Register tests and inserts in one step, so two
  // exports of one id cannot both pass; false when the id is running.
  bool RegisterExport(int32_t id) {
    std::lock_guard<std::mutex> lock(m_manager.m_csExportStopFlags);
    return m_manager.m_ExportStopFlags.emplace(id, 0).second;
  }
  void StopExport(int32_t id) {
    std::lock_guard<std::mutex> lock(m_manager.m_csExportStopFlags);
    auto found = m_manager.m_ExportStopFlags.find(id);
    if (found != m_manager.m_ExportStopFlags.end()) found->second = 1;
  }
  // Removes the id; true when it was asked to stop.
  bool UnregisterExport(int32_t id) {
    std::lock_guard<std::mutex> lock(m_manager.m_csExportStopFlags);
    auto found = m_manager.m_ExportStopFlags.find(id);
    if (found == m_manager.m_ExportStopFlags.end()) return false;
    bool stopped = found->second == 1;
    m_manager.m_ExportStopFlags.erase(found);
    return stopped;
  }

  void SendExportEnded(int32_t id) {
    m_manager.CallPyCallback("siiO", "Export As Project Progress", id, 100, Py_None);
  }

  // The second database's turn, waited for with the interpreter lock
  // released. On one of the manager's own workers (a callback calling in)
  // waiting could wait for the very thread that must run the holder's
  // tasks, so there the turn is only taken when free.
  class OtherTurn {
   public:
    explicit OtherTurn(CompositeOps& ops) : m_lock(ops.m_manager.m_csOtherDB, std::defer_lock) {
      CDBAccessThreadMgr* threads = ops.m_manager.m_pThreadMgr;
      if (threads && IsWorkerOf(threads)) {
        m_lock.try_lock();
        return;
      }
      gil::Release unlocked;
      m_lock.lock();
      // Not kept by a thread that stays off the interpreter lock from the
      // exit on: a callback the exit drains may want it.
      if (unlocked.StaysOff()) m_lock.unlock();
    }
    bool held() const { return m_lock.owns_lock(); }

   private:
    std::unique_lock<std::mutex> m_lock;
  };

 private:
  PyDBAccessMgr& m_manager;
};

namespace {

// --- ClearInvalidData's dictionaries ------------------------------------------

enum class Shape { kSkip, kOk, kMalformed };

bool ToInt32(PyObject* o, int32_t* out) {
  long long value = 0;
  if (!pycompat::IntegerToInt64(o, &value) || value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// Walks {int: dict} in the order of the key list; `inner` converts each
// value. Logs each position as the clean-up has always done.
template <typename Inner>
Shape WalkOuter(PyObject* dict, Inner&& inner) {
  if (!dict || !PyDict_Check(dict)) return Shape::kSkip;
  PyObject* keys = PyDict_Keys(dict);
  if (!keys) {
    PyErr_Clear();
    return Shape::kMalformed;
  }
  Shape shape = Shape::kOk;
  const Py_ssize_t count = PyList_GET_SIZE(keys);
  for (Py_ssize_t i = 0; i < count && shape == Shape::kOk; ++i) {
    LogW(u"[PyDBAccessMgr] ClearInvalidData() @@i=%d", static_cast<int>(i));
    PyObject* key = PyList_GET_ITEM(keys, i);
    PyObject* value = PyDict_GetItem(dict, key);  // borrowed
    int32_t clip = 0;
    if (!ToInt32(key, &clip) || !value || !PyDict_Check(value) || !inner(clip, value))
      shape = Shape::kMalformed;
  }
  Py_DECREF(keys);
  return shape;
}

// {clip id: {mask id: [id, ...]}}
Shape ToMaskTrackMap(PyObject* dict, MaskTrackMap* out) {
  return WalkOuter(dict, [out](int32_t clip, PyObject* masks) {
    std::map<int32_t, IdList>& clip_masks = (*out)[clip];
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(masks, &position, &key, &value)) {
      int32_t mask = 0;
      if (!ToInt32(key, &mask) || !PyList_Check(value)) return false;
      IdList& ids = clip_masks[mask];
      const Py_ssize_t count = PyList_GET_SIZE(value);
      ids.ids.reserve(static_cast<size_t>(count));
      for (Py_ssize_t i = 0; i < count; ++i) {
        int32_t id = 0;
        if (!ToInt32(PyList_GET_ITEM(value, i), &id)) return false;
        ids.ids.push_back(id);
      }
    }
    return true;
  });
}

// {clip id: {key: selection mask id}}
Shape ToMaskUseMap(PyObject* dict, MaskUseMap* out) {
  return WalkOuter(dict, [out](int32_t clip, PyObject* masks) {
    std::map<int32_t, int32_t>& in_use = (*out)[clip];
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(masks, &position, &key, &value)) {
      int32_t k = 0;
      int32_t id = 0;
      if (!ToInt32(key, &k) || !ToInt32(value, &id)) return false;
      in_use[k] = id;
    }
    return true;
  });
}

}  // namespace

// --- The operations -------------------------------------------------------------

int32_t ExportWholeDB(PyDBAccessMgr& manager, const char16_t* pwzFolder, const char16_t* pwzFileName,
                      int32_t nExportID) {
  CompositeOps ops(manager);
  if (!ops.Ready()) return E_FAIL;
  if (!ops.RegisterExport(nExportID)) return E_FAIL;
  int32_t result = 0;
  bool ended_early = false;
  {
    CompositeOps::OtherTurn turn(ops);
    if (!turn.held()) {
      ops.UnregisterExport(nExportID);
      return E_FAIL;
    }
    platform::PendingFile target(platform::Utf16ToUtf8(JoinPath(pwzFolder, OrEmpty(pwzFileName))));
    if (!ops.CreatePending(target)) {
      ops.UnregisterExport(nExportID);
      result = kErrCannotPrepareVideoDB;
      ended_early = true;
    } else {
      // The task's status is the copy's outcome; it leaves `output` alone.
      if (ops.Copy("CopyAllTables Task", &TaskCopyAllTables, nullptr) != 0) result = E_FAIL;
      ended_early = ops.UnregisterExport(nExportID);
      if (!ops.Close(ops.Other()))
        result = kErrCannotCloseDB;
      else if (result == 0 && !target.Publish())
        result = kErrCannotCloseDB;
      // A failed copy is discarded with the target: no partial export.
    }
  }
  // After the turn is given back: the callback may start another export.
  if (ended_early) ops.SendExportEnded(nExportID);
  return result;
}

int32_t StopExportDB(PyDBAccessMgr& manager, int32_t nExportID) {
  CompositeOps(manager).StopExport(nExportID);
  return 1;
}

int32_t ExportEffectDB(PyDBAccessMgr& manager, const char16_t* pwzFolder, const char16_t* pwzFileName,
                       const char16_t* pwzProductVersion, int32_t nVideoID) {
  CompositeOps ops(manager);
  if (!ops.Ready()) return 0;
  CompositeOps::OtherTurn turn(ops);
  if (!turn.held()) return 0;
  platform::PendingFile target(platform::Utf16ToUtf8(JoinPath(pwzFolder, OrEmpty(pwzFileName))));
  if (!ops.CreatePending(target)) return 0;
  IntValue clip{nVideoID};
  ops.Copy("CopyEffectTables Task", &TaskCopyEffectTables, &clip);
  ops.SetText(ops.Other(), "SetProductVersion Task", &TaskSetProductVersion,
              OrEmpty(pwzProductVersion));
  return ops.Close(ops.Other()) && target.Publish() ? 1 : 0;
}

int32_t SeparateDBByClip(PyDBAccessMgr& manager, const char16_t* pwzFolder, const char16_t* pwzExtension,
                         const char16_t* pwzProductVersion) {
  LogA("PyDBAccessMgr::SeparateDBByClip() enter\n");
  CompositeOps ops(manager);
  if (!ops.Ready()) return 0;
  CompositeOps::OtherTurn turn(ops);
  if (!turn.held()) return 0;
  std::unique_ptr<IdList> clips = ops.Ids(ops.Main(), "GetAllVideoID Task", &TaskGetAllVideoID);
  if (!clips) return 0;
  int32_t result = 1;
  for (int32_t clip : clips->ids) {
    std::u16string name = u"interop_";
    FormatInt(clip, &name);
    name += u'.';
    name += OrEmpty(pwzExtension);
    const std::u16string path = JoinPath(pwzFolder, name);
    // A clip whose file cannot be made is skipped, not run against a
    // database that is not open.
    platform::PendingFile target(platform::Utf16ToUtf8(path));
    if (!ops.CreatePending(target)) {
      LogW(u"[PyDBAccessMgr] SeparateDBByClip() cannot create db path=%s", path.c_str());
      result = 0;
      continue;
    }
    IdList one{{clip}};
    TaskArgs copied{};
    ops.Copy("CopyTableByImageIDs Task", &TaskCopyTableByImageIDs, &one, &copied);
    std::unique_ptr<VideoCopyResultList> outcome(static_cast<VideoCopyResultList*>(copied.output.p));
    if (!outcome) result = 0;
    for (const VideoCopyResult& each : outcome ? outcome->results : std::vector<VideoCopyResult>())
      if (each.nStatus != 0) result = 0;
    std::u16string order = u"[";
    FormatInt(clip, &order);
    order += u']';
    ops.SetText(ops.Other(), "SetPlaylistOrderList Task", &TaskSetPlaylistOrderList, std::move(order));
    IntValue focus{clip};
    ops.RunOn(ops.Other(), "SetPlaylistFocusID Task", &TaskSetPlaylistFocusID, &focus);
    ops.SetText(ops.Other(), "SetProductVersion Task", &TaskSetProductVersion, OrEmpty(pwzProductVersion));
    ops.Copy("CopySettingsTable Task", &TaskCopySettingsTable, nullptr);
    if (!ops.Close(ops.Other()) || !target.Publish()) result = 0;
    LogW(u"[PyDBAccessMgr] SeparateDBByClip() save db path=%s", path.c_str());
  }
  LogA("PyDBAccessMgr::SeparateDBByClip() end\n");
  return result;
}

int32_t CopyLibrayVideoDB(PyDBAccessMgr& manager, const char16_t* pwzPath) {
  CompositeOps ops(manager);
  if (!ops.Ready() || !pwzPath) return 0;
  // Opening would create a missing file, and the copy would then "succeed"
  // into a database without tables.
  if (!platform::FileExists(platform::Utf16ToUtf8(pwzPath))) return 0;
  CompositeOps::OtherTurn turn(ops);
  if (!turn.held() || !ops.CommitMain()) return 0;
  if (!ops.OpenOther(pwzPath)) return 0;
  int32_t valid = ops.RunOn(ops.Other(), "CheckDBValid Task", &TaskCheckDBValid, nullptr).output.n;
  int32_t status = valid == kDBValid
                       ? ops.Copy("CopyLibraryVideoTable Task", &TaskCopyLibraryVideoTable, nullptr)
                       : E_FAIL;
  bool closed = ops.Close(ops.Other());
  return status == 0 && closed ? 1 : 0;
}

int32_t ClearInvalidData(PyDBAccessMgr& manager, PyObject* pyTrackingIDData,
                         PyObject* pyMagicSelectIDData, PyObject* pySelectionMaskIDData,
                         const char16_t* pwzDBFile) {
  LogA("PyDBAccessMgr::ClearInvalidData() enter\n");
  CompositeOps ops(manager);
  if (!ops.Ready()) return 0;
  if (!pyTrackingIDData) {
    LogW(u"[PyDBAccessMgr] ClearInvalidData() pyTrackingIDData is NULL");
    return 0;
  }
  if (!pyMagicSelectIDData) {
    LogW(u"[PyDBAccessMgr] ClearInvalidData() pyMagicSelectIDData is NULL");
    return 0;
  }
  if (!pySelectionMaskIDData) {
    LogW(u"[PyDBAccessMgr] ClearInvalidData() pySelectionMaskIDData is NULL");
    return 0;
  }
  // Every map is read before anything is deleted: a map of the wrong shape
  // would make masks in use look unused.
  MaskTrackMap tracking;
  MaskTrackMap magic;
  MaskUseMap selection;
  const Shape tracking_shape = ToMaskTrackMap(pyTrackingIDData, &tracking);
  const Shape magic_shape = ToMaskTrackMap(pyMagicSelectIDData, &magic);
  const Shape selection_shape = ToMaskUseMap(pySelectionMaskIDData, &selection);
  if (tracking_shape == Shape::kMalformed || magic_shape == Shape::kMalformed ||
      selection_shape == Shape::kMalformed) {
    LogW(u"[PyDBAccessMgr] ClearInvalidData() a dictionary is not of the expected shape");
    return 0;
  }

  std::unique_ptr<CompositeOps::OtherTurn> turn;
  auto db = [&] { return pwzDBFile ? ops.Other() : ops.Main(); };
  if (pwzDBFile) {
    LogW(u"[PyDBAccessMgr] ClearInvalidData() pwzDBFile=%s", pwzDBFile);
    if (!platform::FileExists(platform::Utf16ToUtf8(pwzDBFile))) return 0;
    turn = std::make_unique<CompositeOps::OtherTurn>(ops);
    if (!turn->held() || !ops.CommitMain()) return 0;
    if (!ops.OpenOther(pwzDBFile)) return 0;
  }
  if (auto invalid = ops.Ids(db(), "GetAllInvalidVideoID Task", &TaskGetAllInvalidVideoID))
    ops.RunOn(db(), "DeleteVideoList Task", &TaskDeleteVideoList, invalid.get());
  if (auto clips = ops.Ids(db(), "GetAllVideoID Task", &TaskGetAllVideoID))
    ops.RunOn(db(), "DeleteUndoHistory Task", &TaskDeleteUndoHistory, clips.get());
  if (tracking_shape == Shape::kOk)
    ops.RunOn(db(), "DeleteUnusingTrackResult Task", &TaskDeleteUnusingTrackResult, &tracking);
  if (magic_shape == Shape::kOk) {
    ops.RunOn(db(), "DeleteUnusingMagicMask Task", &TaskDeleteUnusingMagicMask, &magic);
    ops.RunOn(db(), "DeleteUnusingTrackHistoryStream Task", &TaskDeleteUnusingTrackHistoryStream,
              &magic);
  }
  if (selection_shape == Shape::kOk)
    ops.RunOn(db(), "DeleteUnusingSelectionMask Task", &TaskDeleteUnusingSelectionMask, &selection);
  // The other file's deletions are made only by its commit.
  const bool closed = !pwzDBFile || ops.Close(db());
  LogA("PyDBAccessMgr::ClearInvalidData() end\n");
  return closed ? 1 : 0;
}
