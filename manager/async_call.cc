#include "manager/async_call.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "diag/log.h"
#include "manager/gil.h"
#include "manager/live_managers.h"
#include "manager/py_db_access_mgr.h"
#include "module/py_compat.h"

namespace {

// Records queued by SubmitTaskAsync and not yet completed. Python may name
// one by address (CallbackManger); anything else it names is refused.
std::mutex g_pendingMutex;
std::unordered_set<DBTaskRecord*> g_pending;

struct ShapeOps {
  AsyncConverter convert;
  AsyncOutputDeleter free;
};
ShapeOps g_shapes[6];

ShapeOps& OpsOf(AsyncOutputShape shape) { return g_shapes[static_cast<int>(shape)]; }

PyObject* ConvertIdList(void* output, const IdList*) {
  const auto* list = static_cast<const IdList*>(output);
  PyObject* result = PyList_New(static_cast<Py_ssize_t>(list->ids.size()));
  if (!result) return nullptr;
  for (size_t i = 0; i < list->ids.size(); ++i)
    PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i), pycompat::IntFrom(list->ids[i]));
  return result;
}

PyObject* ConvertAccessOrder(void* output, const IdList*) {
  const auto* list = static_cast<const AccessOrderList*>(output);
  PyObject* result = PyList_New(static_cast<Py_ssize_t>(list->pairs.size()));
  if (!result) return nullptr;
  for (size_t i = 0; i < list->pairs.size(); ++i) {
    PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i),
                    Py_BuildValue("ii", list->pairs[i].first, list->pairs[i].second));
  }
  return result;
}

struct BuiltinShapes {
  BuiltinShapes() {
    OpsOf(AsyncOutputShape::kIdList) = {&ConvertIdList,
                                        [](void* p) { delete static_cast<IdList*>(p); }};
    OpsOf(AsyncOutputShape::kAccessOrder) = {
        &ConvertAccessOrder, [](void* p) { delete static_cast<AccessOrderList*>(p); }};
  }
} g_builtinShapes;

// The value delivered under `key` for `call`: the converter of the key's own
// shape when the output has it, else the group's empty value.
PyObject* ValueFor(AsyncOutputShape wanted, bool empty_is_list, const AsyncCall* call) {
  void* output = call->args.output.p;
  const ShapeOps& ops = OpsOf(wanted);
  if (output && call->shape == wanted && ops.convert) {
    PyObject* value = ops.convert(output, &call->lists.first);
    if (value) return value;
    PyErr_Print();
  }
  if (empty_is_list) return PyList_New(0);
  Py_RETURN_NONE;
}

// The key of a result-group shape; 0 for the others.
int32_t KeyOfGroupShape(AsyncOutputShape shape) {
  switch (shape) {
    case AsyncOutputShape::kMetadata:
      return kAsyncKeyMetadata;
    case AsyncOutputShape::kTextTags:
      return kAsyncKeyTextTag;
    case AsyncOutputShape::kHistory:
      return kAsyncKeyHistory;
    case AsyncOutputShape::kAccessOrder:
      return kAsyncKeyAccessOrder;
    case AsyncOutputShape::kNone:
    case AsyncOutputShape::kIdList:
      break;
  }
  return 0;
}

void Deliver(PyDBAccessMgr* owner, const DBTaskRecord* record, int32_t key, PyObject* value) {
  if (!live_managers::IsLive(owner)) {
    Py_XDECREF(value);
    return;
  }
  if (!value) {
    PyErr_Print();
    return;
  }
  PyObject* dict = Py_BuildValue("{i:O}", key, value);
  Py_DECREF(value);
  if (!dict) {
    PyErr_Print();
    return;
  }
  owner->CallPyCallback("siiO", "Async function callback event", record->nCallbackParam1,
                        record->nCallbackParam2, dict);
  Py_DECREF(dict);
}

// The queued task of an AsyncCall: its task function under the manager's
// task lock.
int32_t RunAsyncTask(TaskArgs* args) {
  auto* call = reinterpret_cast<AsyncCall*>(args);
  auto hold = PyDBAccessMgr::HoldTaskLock(*call->pTaskLock);
  int32_t status = call->task ? call->task(args) : 0;
  call->held.Drop();
  call->LeaveFlight();
  return status;
}

// Runs a pending record that Python named, on the worker, ahead of the queue.
int32_t RunNamedRecord(TaskArgs* args) {
  auto* record = static_cast<DBTaskRecord*>(args->pInput);
  if (record->pfnTask) {
    int32_t status = record->pfnTask(record->pArgs);
    if (status != 0)
      LogA("[DBTaskThread] Task(%s) fail, error code(0x%x)", record->szTaskName, status);
  }
  PyDBAccessMgr::CallbackManger(record);
  return 0;
}

}  // namespace

std::atomic<void (*)()> g_namedRecordTaken{nullptr};

void TEST_SetNamedRecordTakenHook(void (*hook)()) { g_namedRecordTaken = hook; }

std::vector<DBTaskRecord*> TEST_PendingAsyncRecords() {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  return {g_pending.begin(), g_pending.end()};
}

void RegisterAsyncShape(AsyncOutputShape shape, AsyncConverter convert, AsyncOutputDeleter free) {
  OpsOf(shape) = {convert, free};
}

void PyDBAccessMgr::SubmitTaskAsync(const char* name, int32_t param1, int32_t param2, TaskFn fn,
                                    TaskArgs* args) {
  // Every asynchronous TaskArgs is the head of an AsyncCall.
  auto* call = reinterpret_cast<AsyncCall*>(args);
  if (!m_pThreadMgr) {
    delete call;  // ours from the call on, queued or not
    return;
  }
  if (call) {
    call->task = fn;
    call->pTaskLock = &m_csTasks;
    call->held.Hold(args);
    call->pInFlight = &m_nTasksInFlight;
    m_nTasksInFlight.fetch_add(1, std::memory_order_relaxed);
  }
  auto* record = new DBTaskRecord{};
  std::strncpy(record->szTaskName, name, sizeof(record->szTaskName) - 1);
  record->pfnTask = call ? &RunAsyncTask : fn;
  record->pArgs = args;
  record->nPriority = kTaskPriorityNormal;
  record->bSync = false;
  record->pOwner = this;
  record->pfnOnComplete = &PyDBAccessMgr::CallbackManger;
  record->nCallbackParam1 = param1;
  record->nCallbackParam2 = param2;
  {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    g_pending.insert(record);
  }
  // With the interpreter lock held, as in SubmitTaskAndWait: AddTask only
  // takes the queue lock, and Destroy cannot delete the queue meanwhile.
  m_pThreadMgr->AddTask(record);
}

int32_t PyDBAccessMgr::CallbackManger(DBTaskRecord* record) {
  if (!record) return 0;
  {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    g_pending.erase(record);
  }
  // Every asynchronous TaskArgs is the head of an AsyncCall (SubmitTaskAsync's
  // callers allocate them so).
  auto* call = reinterpret_cast<AsyncCall*>(record->pArgs);
  // Before the delivery, which may destroy the manager: when the task did
  // not run.
  if (call) call->LeaveFlight();
  const uint32_t flags = call ? call->args.nFlags : 0;
  PyDBAccessMgr* owner = record->pOwner;
  if (call && owner && (flags & (kAsyncResultBit | kAsyncSortedIdsBit))) {
    gil::Acquire locked;
    if (locked.active()) {
      const int32_t own_key = KeyOfGroupShape(call->shape);
      if (own_key != 0) {
        // The caller's mask may hold other group bits (AsyncGetMetadataEx
        // passes it on): one result, one conversion, under its own key.
        if (flags & kAsyncResultBit)
          Deliver(owner, record, own_key,
                  ValueFor(call->shape, call->shape == AsyncOutputShape::kAccessOrder, call));
      } else if (flags & kAsyncResultBit) {
        if (flags & kAsyncMetadataBits)
          Deliver(owner, record, kAsyncKeyMetadata,
                  ValueFor(AsyncOutputShape::kMetadata, false, call));
        if (flags & kAsyncTagBit)
          Deliver(owner, record, kAsyncKeyTextTag,
                  ValueFor(AsyncOutputShape::kTextTags, false, call));
        if (flags & kAsyncHistoryBit)
          Deliver(owner, record, kAsyncKeyHistory,
                  ValueFor(AsyncOutputShape::kHistory, false, call));
        if (flags & kAsyncAccessOrderBit)
          Deliver(owner, record, kAsyncKeyAccessOrder,
                  ValueFor(AsyncOutputShape::kAccessOrder, true, call));
      }
      if (own_key == 0 && (flags & kAsyncSortedIdsBit))
        Deliver(owner, record, kAsyncKeySortedImageId,
                ValueFor(AsyncOutputShape::kIdList, true, call));
    }
  }
  if (call) {
    if (call->args.output.p && OpsOf(call->shape).free) OpsOf(call->shape).free(call->args.output.p);
    call->held.Drop();  // when the task did not run
    delete call;
  }
  delete record;
  return 1;
}

int32_t PyDBAccessMgr::CallbackMangerFromAddress(uintptr_t address) {
  if (address == 0) return 0;
  auto* record = reinterpret_cast<DBTaskRecord*>(address);
  PyDBAccessMgr* owner = nullptr;
  {
    // Holding the lock keeps the record alive: its completion erases it here
    // first. Only the pointer value is compared until it is known pending.
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    if (g_pending.find(record) == g_pending.end()) return 0;
    owner = record->pOwner;
    if (!owner || !owner->m_pThreadMgr || !RemoveQueuedTask(owner->m_pThreadMgr, record)) return 0;
  }
  if (auto hook = g_namedRecordTaken.load()) hook();
  // The record is ours now. Run it on the database thread like every task,
  // so the database object keeps its single user. Its own task takes the
  // task lock; the delivery after it must not hold it.
  TaskArgs args{};
  args.pInput = record;
  owner->QueueAndWait(record->szTaskName, INT32_MAX, &RunNamedRecord, &args);
  return 1;
}

PyCallback::~PyCallback() {
  if (m_pyCallback) {
    gil::Acquire locked;
    if (locked.active()) Py_CLEAR(m_pyCallback);
  }
}

int32_t PyDBAccessMgr::SetPyCallback(PyObject* callback) {
  Py_CLEAR(m_pyCallback);
  if (callback && callback != Py_None) {
    Py_INCREF(callback);
    m_pyCallback = callback;
  }
  return 1;
}

void PyDBAccessMgr::CallPyCallback(const char* format, ...) {
  gil::Acquire locked;
  if (!locked.active() || !m_pyCallback || m_pyCallback == Py_None) return;
  // Hold our own reference: the callback may replace itself while it runs.
  PyObject* callback = m_pyCallback;
  Py_INCREF(callback);
  PyObject* tuple = nullptr;
  if (format && *format) {
    char wrapped[8];
    const char* fmt = format;
    if (std::strlen(format) == 1) {
      std::snprintf(wrapped, sizeof(wrapped), "(%c)", format[0]);
      fmt = wrapped;
    }
    va_list ap;
    va_start(ap, format);
    tuple = Py_VaBuildValue(fmt, ap);
    va_end(ap);
    if (!tuple) {
      PyErr_Print();
      Py_DECREF(callback);
      return;
    }
    if (!PyTuple_Check(tuple)) {
      PyObject* one = PyTuple_Pack(1, tuple);
      Py_DECREF(tuple);
      tuple = one;
    }
  }
  PyObject* result = PyObject_CallObject(callback, tuple);
  Py_XDECREF(tuple);
  Py_XDECREF(result);
  if (PyErr_Occurred()) PyErr_Print();
  Py_DECREF(callback);
}
