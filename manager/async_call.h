// The heap record of one asynchronous call and the delivery of its result.
//
// An asynchronous method allocates an AsyncCall (its TaskArgs first, so the
// task function sees an ordinary argument record), queues it through
// PyDBAccessMgr::SubmitTaskAsync and returns. On the worker, CallbackManger
// delivers one {key: value} dictionary per result group the flags select,
// then frees the output, the input lists, the AsyncCall and the task record.
#pragma once

#include <Python.h>

#include <cstdint>
#include <atomic>
#include <mutex>
#include <utility>

#include "manager/py_db_access_mgr.h"
#include "tasks/tasks.h"

// Bits of TaskArgs::nFlags that select deliveries.
constexpr uint32_t kAsyncMetadataBits = 0x4f;
constexpr uint32_t kAsyncTagBit = 0x10;
constexpr uint32_t kAsyncHistoryBit = 0x20;
constexpr uint32_t kAsyncAccessOrderBit = 0x80;
constexpr uint32_t kAsyncResultBit = 0x1000;
constexpr uint32_t kAsyncSortedIdsBit = 0x2000;

// Keys of the delivered dictionaries.
constexpr int32_t kAsyncKeyMetadata = 512;
constexpr int32_t kAsyncKeyTextTag = 513;
constexpr int32_t kAsyncKeyHistory = 514;
constexpr int32_t kAsyncKeyAccessOrder = 515;
constexpr int32_t kAsyncKeySortedImageId = 516;

// The shape of the object a task left in TaskArgs::output. A converter is
// applied only to an output of its own shape; any other delivery carries the
// group's empty value (None, or [] for the list groups). An output of one of
// the four result-group shapes (keys 512 to 515) is delivered once, under its
// own key, whatever group bits the flags hold besides 0x1000.
enum class AsyncOutputShape {
  kNone,
  kMetadata,     // per-clip field maps (key 512)
  kTextTags,     // id -> ordered number -> text (key 513)
  kHistory,      // per-clip, per-step field maps (key 514)
  kAccessOrder,  // AccessOrderList (key 515)
  kIdList,       // IdList (key 516)
};

// Output of the access-order group: pairs of 32-bit integers.
struct AccessOrderList {
  std::vector<std::pair<int32_t, int32_t>> pairs;
};

// Turns an output of one shape into its Python value (new reference; may
// return null with an error set, which is printed and delivered as None).
// `ids` is the first input list. Registered by the code that produces
// the shape.
typedef PyObject* (*AsyncConverter)(void* output, const IdList* ids);
// Frees an output of one shape.
typedef void (*AsyncOutputDeleter)(void* output);

struct AsyncCall {
  TaskArgs args;  // first member: the task function's argument record
  // The input pair of id lists (args.pInput points at `lists`), the input
  // record of the Ex reads.
  using IdListPair = ::IdListPair;
  IdListPair lists;
  AsyncOutputShape shape;
  // Filled by SubmitTaskAsync: the task function, the manager's task lock
  // it runs under (the queued record runs a wrapper) and the references
  // held on its databases until it has run.
  TaskFn task;
  std::recursive_mutex* pTaskLock;
  TaskDatabases held;
  // The manager's count of tasks in flight, until this one has run.
  std::atomic<int32_t>* pInFlight = nullptr;
  // Gives the count back, once.
  void LeaveFlight() {
    if (std::atomic<int32_t>* count = std::exchange(pInFlight, nullptr))
      count->fetch_sub(1, std::memory_order_release);
  }
};

// Test hook: the records queued by SubmitTaskAsync and not yet completed.
std::vector<DBTaskRecord*> TEST_PendingAsyncRecords();
// Test hook: called by CallbackMangerFromAddress once it has taken a named
// record out of the queue, before it waits for the record to run; null
// removes it.
void TEST_SetNamedRecordTakenHook(void (*hook)());

// Converters and deleters by shape; the manager fills the ones it knows.
void RegisterAsyncShape(AsyncOutputShape shape, AsyncConverter convert, AsyncOutputDeleter free);
