// PyDBAccessMgr: the object through which the editor's Python code reaches
// its project database.
//
// Every method becomes a named task on the manager's database task thread.
// A synchronous method releases the interpreter lock, queues its task, waits
// for it and converts the task's outputs into a Python value (methods that
// return PyObject* return a new reference). An asynchronous method queues its
// task and returns at once; CallbackManger then delivers the result through
// the callback registered with SetPyCallback, as the tuple
// ("Async function callback event", param1, param2, {key: result}).
//
// All methods are called with the interpreter lock held. After Destroy every
// task method returns its failure value (0, None or -1) without queueing.
// The catalogue methods are declared one row each in manager/operations_*.h.
#pragma once

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "taskthread/db_access_thread_mgr.h"

namespace manager_internal {
class CallerTurns;
}  // namespace manager_internal

class IZNTinyDB;
struct TaskArgs;
class FieldValueSet;

// Holds the registered Python callable (a strong reference) or null.
class PyCallback {
 public:
  virtual ~PyCallback();

 protected:
  PyObject* m_pyCallback = nullptr;
};

// The manager's two database objects, each one counted reference.
struct DatabasePair {
  IZNTinyDB* pMainDB;   // the open project
  IZNTinyDB* pOtherDB;  // a second file opened by the composite operations
};

// The database objects of a task (TaskArgs::pDB and pTargetDB), each held
// with a reference of its own from submission until the task has run:
// CreateNewIZNTinyDB or Destroy on another thread may release the
// manager's references meanwhile.
struct TaskDatabases {
  IZNTinyDB* pDB = nullptr;
  IZNTinyDB* pTargetDB = nullptr;
  void Hold(const TaskArgs* args);
  // Releases what is held; nothing the second time.
  void Drop();
};

class PyDBAccessMgr : public PyCallback {
 public:
  // Reads the diagnostic switches under pwzRegistryKey (null: the built-in
  // key), sets the SQLite library path, starts nThreadCount workers (capped
  // into 1..16) and creates the two unopened database objects.
  explicit PyDBAccessMgr(int32_t nThreadCount = 1, const char16_t* pwzSQLiteDllPath = nullptr,
                         const char16_t* pwzRegistryKey = nullptr);
  ~PyDBAccessMgr() override;

  PyDBAccessMgr(const PyDBAccessMgr&) = delete;
  PyDBAccessMgr& operator=(const PyDBAccessMgr&) = delete;

  // --- Core -----------------------------------------------------------------
  // Replaces the registered callback; None or null clears it. Returns 1.
  int32_t SetPyCallback(PyObject* callback);
  // Closes the project database, stops the task thread, releases both
  // database objects, clears the callback. Idempotent; returns 1.
  int32_t Destroy();
  // The manager keeps ownership of what these return (null after Destroy).
  IZNTinyDB* GetIZNTinyDB();
  CDBAccessThreadMgr* getDBAccessThreadMgr();
  // Replaces the main database object by a new, unopened one.
  void CreateNewIZNTinyDB();

  // The asynchronous completion routine (runs on a worker). Returns 1, or 0
  // for a null record.
  static int32_t CallbackManger(DBTaskRecord* record);
  // Python's entry to CallbackManger: honoured only for an asynchronous
  // record this process queued and no worker has taken yet (it then runs
  // here, task and delivery); any other address returns 0 and touches nothing.
  static int32_t CallbackMangerFromAddress(uintptr_t address);

  // The catalogue methods are not members: each is one row of
  // manager/operations_<area>.h (see manager/operation.h).

  // --- Submission paths (used by the method catalogue) -----------------------
  // Runs `fn` on a worker and waits with the interpreter lock released. On
  // one of this manager's own workers the task runs inline instead.
  // Task functions of one manager run one at a time (see m_csTasks).
  // Returns the task's status, or E_FAIL when it could not run (no task
  // thread any more).
  int32_t SubmitTaskAndWait(const char* name, int32_t priority, TaskFn fn, TaskArgs* args);
  // Queues `fn` at priority 1000. `args` must head a heap AsyncCall, which
  // belongs to this call from then on (CallbackManger frees it; freed at
  // once when nothing can be queued).
  void SubmitTaskAsync(const char* name, int32_t param1, int32_t param2, TaskFn fn,
                       TaskArgs* args);
  // Calls the registered callback with the tuple Py_BuildValue(format, ...)
  // builds; takes the interpreter lock itself.
  void CallPyCallback(const char* format, ...);

  // Takes a manager's task lock (m_csTasks) for the scope. Tasks last
  // microseconds, so a worker that finds it taken looks again for a little
  // while before it sleeps on it.
  static std::unique_lock<std::recursive_mutex> HoldTaskLock(std::recursive_mutex& lock);

  // True while the task thread and the database pair exist.
  bool IsReady() const { return m_pThreadMgr != nullptr && m_pDatabases != nullptr; }

  // True when a Sync now would change nothing and write no log line: no
  // logging, no task of this manager queued or running, and the main
  // database's transaction untouched (see CommitWouldChangeNothing). Not on
  // the manager's own workers.
  bool SyncWouldChangeNothing();

 private:
  // SubmitTaskAndWait without m_csTasks around `fn`. With
  // `bMayHoldInterpreter` (only for functions that never take the
  // interpreter lock) a task that a worker takes at once is waited for up to
  // kHeldWaitMicroseconds with the lock still held; any longer wait, and
  // every wait without the flag, runs with the lock released.
  void QueueAndWait(const char* name, int32_t priority, TaskFn fn, TaskArgs* args,
                    bool bMayHoldInterpreter = false);
  // The record, its event and the task's own block of one call.
  struct SyncCall;
  void QueueAndWait(SyncCall& call, const char* name, int32_t priority, TaskFn fn,
                    TaskArgs* args, bool bMayHoldInterpreter);
  // The turns of all callers of the process at the interpreter lock, and
  // this thread's name there.
  static manager_internal::CallerTurns& CallerTurnsOfProcess();
  static const void* ThisCallerKey();
  static constexpr unsigned kHeldWaitMicroseconds = 20;
  // How long a thread's calls may keep the interpreter lock one after
  // another through such waits before one lets it go.
  static constexpr unsigned kHeldTurnMicroseconds = 1000;
  // How long a thread that ends its turn stays off the interpreter lock so
  // that a waiting thread can wake and take it, and the longest a turn
  // grows while such hand-overs find nobody waiting.
  static constexpr unsigned kHandOverMicroseconds = 100;
  static constexpr unsigned kLongestHeldTurnMicroseconds = 64000;
  // Where the interpreter shows who holds its lock (Python 2), the longest
  // a hand-over waits for somebody to take it: a parked thread's wake-up.
  static constexpr unsigned kLongestHandOverMicroseconds = 500;
  // A turn among callers lasts twice the interpreter's switch interval and
  // this much more; a caller in line waits that much longer again before it
  // turns to the lock itself. A thread waiting for the lock itself asks the
  // holder to let go only after a whole switch interval in which the lock
  // did not change hands: turns of one interval, passed on from caller to
  // caller, kept such a thread (the main thread back from a 1 ms sleep)
  // waiting for seconds beside eight callers.
  static constexpr unsigned kCallerTurnExtraMicroseconds = 2000;
  static constexpr unsigned kCallerTurnSlackMicroseconds = 2000;
  // The length of a turn among callers for a switch interval; capped, so
  // that a huge interval cannot overflow the counts that use it.
  static constexpr unsigned CallerTurnFor(double switch_interval_seconds) {
    const double interval_us = std::min(switch_interval_seconds * 1e6, 1e7);
    return 2 * static_cast<unsigned>(interval_us) + kCallerTurnExtraMicroseconds;
  }
  // The length of a turn among callers, from the switch interval last read
  // (RefreshCallerTurn; until then from the default interval).
  static unsigned CallerTurnMicroseconds();
  // Reads the switch interval again (a user may change it) and sets the
  // turns' lengths from it. Needs the interpreter lock; once per turn.
  static void RefreshCallerTurn();
  static std::atomic<unsigned> s_nCallerTurnMicroseconds;
  // A turn whose caller made no call for this long holds no line: a caller
  // that went on to other work after a call (an idle interface thread)
  // keeps another waiting no longer. Calls one after another come a few
  // microseconds apart.
  static constexpr unsigned kLiveTurnMicroseconds = 200;
  // A caller joins the line only behind one that called within this long:
  // one that the interpreter took the lock from in the middle of its calls.
  // A caller that went idle after its last call has been idle longer by the
  // time another thread has woken and called.
  static constexpr unsigned kJoinTurnMicroseconds = kHeldWaitMicroseconds;
  static constexpr unsigned kTaskLockSpinMicroseconds = 20;
  // How long a waiting caller spins, the lock released, before it blocks.
  // A processor that sits idle for a few hundred microseconds halts, and
  // waking it again costs tens to hundreds of microseconds: a task of up to
  // a millisecond is cheaper waited for awake (the spin yields, so a busy
  // processor loses little to it).
  static constexpr unsigned kAwakeWaitMicroseconds = 1000;

  CDBAccessThreadMgr* m_pThreadMgr = nullptr;
  DatabasePair* m_pDatabases = nullptr;
  // Tasks submitted and not yet run to their end (synchronous ones until
  // their submitter has stopped waiting).
  std::atomic<int32_t> m_nTasksInFlight{0};
  std::map<int32_t, int32_t> m_ExportStopFlags;
  std::mutex m_csExportStopFlags;
  // Held by a composite operation for as long as it uses pOtherDB: two of
  // them at once would create, fill and close each other's files. Taken
  // only with the interpreter lock released.
  std::mutex m_csOtherDB;

  // Export, split, library copy and clean-up (manager/composite_ops.cc)
  // work on the database pair and the export registry.
  friend class CompositeOps;
  // Held while a task function of this manager runs. A task reads and then
  // writes the catalogue in several statements; with more than one worker
  // two tasks would interleave (a value inserted twice, another lost).
  // Never held while a result is delivered to Python, nor by a thread
  // waiting for the interpreter lock. Recursive: a task may run another
  // inline. A task function must therefore not destroy its own manager when
  // there are other workers (callbacks may: they run outside it).
  std::recursive_mutex m_csTasks;
};

// *out becomes the FieldValueSet of a Python dictionary; left as it is
// unless `dict` is exactly a dict; keys must be byte or unicode
// strings; values by exact type (int, long, bool -> ints; float -> floats;
// bytes -> narrow texts; unicode -> wide texts); other values are skipped.
// Needs the interpreter lock.
void DictToFieldValueSet(PyObject* dict, FieldValueSet* out);
