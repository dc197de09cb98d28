// The database task thread: one queue of named task records ordered by
// priority (larger first, submission order within a priority) and the worker
// threads that run them. A synchronous record's event is set after its task
// ran; an asynchronous record's completion routine is called instead and
// frees the record. The queue never frees a record.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/event.h"

struct TaskArgs;
class PyDBAccessMgr;

// Runs one operation; 0 on success, any other value is logged as a failure.
typedef int32_t (*TaskFn)(TaskArgs* args);

struct DBTaskRecord;
typedef int32_t (*TaskCompletionFn)(DBTaskRecord* record);

// One queued unit of work; zero-fill before use.
struct DBTaskRecord {
  char szTaskName[64];  // "<Operation> Task", for log lines
  bool bSync;
  int32_t nPriority;             // 1000 normal, 1002 import and LUT work
  platform::Event* hDoneEvent;   // synchronous: set when the task has run
  TaskFn pfnTask;                // may be null: nothing runs, completion still happens
  TaskArgs* pArgs;
  PyDBAccessMgr* pOwner;         // asynchronous: the submitting manager
  TaskCompletionFn pfnOnComplete;  // asynchronous: delivers and frees
  int32_t nCallbackParam1;
  int32_t nCallbackParam2;
};

constexpr int32_t kTaskPriorityNormal = 1000;
constexpr int32_t kTaskPriorityHigh = 1002;
constexpr uint32_t kMaxDBThreads = 16;

class CDBAccessThreadMgr {
 public:
  virtual ~CDBAccessThreadMgr() = default;
  // Starts the workers; counts outside 1..16 are capped into that range.
  virtual int32_t CreateDBThread(uint32_t thread_count) = 0;
  // Lets the workers drain the queue, then stops them. Run by the destructor.
  virtual int32_t TerminateDBThread() = 0;
  // Queues `record` by priority and wakes one parked worker.
  virtual int32_t AddTask(DBTaskRecord* record) = 0;
  virtual int32_t IsTerminating() = 0;
  // Worker step: 0 when a task ran, 1 when the queue was empty.
  virtual int32_t RunNextTask() = 0;
};

// Creates the implementation (no workers until CreateDBThread).
CDBAccessThreadMgr* CreateDBAccessThreadMgr();

// AddTask that also says (in *pbTakenAtOnce) whether the queue was empty,
// so that `record` goes to a worker at once: the spinning one, or a parked
// one woken for it. It may still lose that worker to another submitter.
int32_t AddTaskNotingTakeUp(CDBAccessThreadMgr* manager, DBTaskRecord* record,
                            bool* pbTakenAtOnce);

// A synchronous submitter steps away and expects to submit again in about
// `within` (0: forget an earlier time). One worker that would park
// meanwhile spins for its task instead (yielding the processor), until a
// little after that time.
void ExpectSubmitterBack(CDBAccessThreadMgr* manager, std::chrono::microseconds within);

// Removes `record` if it is still queued (not yet taken by a worker).
bool RemoveQueuedTask(CDBAccessThreadMgr* manager, DBTaskRecord* record);

// True when the calling thread is one of `manager`'s workers: a synchronous
// submission from there must run inline instead of waiting for itself.
bool IsWorkerOf(const CDBAccessThreadMgr* manager);
// True when the calling thread is a worker of any thread manager.
bool IsAnyWorker();
