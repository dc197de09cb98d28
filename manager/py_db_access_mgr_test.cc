// Manager core with an embedded Python 3: the submission paths and the
// asynchronous delivery protocol, driven by task functions of the test's own.
#include "manager/py_db_access_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "db/zn_tiny_db.h"
#include "diag/log.h"
#include "manager/async_call.h"
#include "manager/gil.h"
#include "manager/operations.h"
#include "manager/value_convert.h"
#include "platform/event.h"
#include "platform/testing/temp_dir.h"
#include "taskthread/db_access_thread_mgr_imp.h"
#include "tasks/field_value_set_testing.h"
#include "tasks/task_common.h"

namespace {

class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Py_InitializeEx(0);
    main_state_ = PyEval_SaveThread();  // tests take the lock themselves
  }
  void TearDown() override {
    PyEval_RestoreThread(main_state_);
    Py_FinalizeEx();
  }

 private:
  PyThreadState* main_state_ = nullptr;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

// Runs Python source in a fresh namespace and keeps the namespace.
class PyScope {
 public:
  explicit PyScope(const char* source) {
    globals_ = PyDict_New();
    PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String(source, Py_file_input, globals_, globals_);
    if (!r) PyErr_Print();
    Py_XDECREF(r);
  }
  ~PyScope() { Py_XDECREF(globals_); }
  PyObject* Get(const char* name) const { return PyDict_GetItemString(globals_, name); }
  std::string Repr(const char* name) const {
    PyObject* r = PyObject_Repr(Get(name));
    std::string s = r ? PyUnicode_AsUTF8(r) : "<error>";
    Py_XDECREF(r);
    return s;
  }

 private:
  PyObject* globals_ = nullptr;
};

const char* kCollector =
    "events = []\n"
    "def callback(*args):\n"
    "    events.append(args)\n"
    "def raising(*args):\n"
    "    events.append(args)\n"
    "    raise ValueError('callback failed on purpose')\n";

// An asynchronous call whose task yields the ids it was given, sorted.
AsyncCall* SortedIdsCall(std::initializer_list<int32_t> ids, uint32_t flags) {
  auto* call = new AsyncCall{};
  call->args.pInput = &call->lists;
  call->args.nFlags = flags;
  call->lists.first.ids = ids;
  call->shape = AsyncOutputShape::kIdList;
  return call;
}

int32_t SortIdsTask(TaskArgs* args) {
  auto* lists = static_cast<AsyncCall::IdListPair*>(args->pInput);
  auto* out = new IdList{lists->first.ids};
  std::sort(out->ids.begin(), out->ids.end());
  args->output.p = out;
  return 0;
}

int32_t NoopTask(TaskArgs*) { return 0; }

// Waits until every task queued before it has run.
void Drain(PyDBAccessMgr* mgr) {
  TaskArgs args{};
  mgr->SubmitTaskAndWait("Drain Task", -1000, &NoopTask, &args);
}

TEST(PyDBAccessMgr, DeliversAsynchronousResultsInQueueOrder) {
  gil::Acquire locked;
  PyScope py(kCollector);
  PyDBAccessMgr mgr(1);
  mgr.SetPyCallback(py.Get("callback"));
  mgr.SubmitTaskAsync("A Task", 7, 9, &SortIdsTask, &SortedIdsCall({3, 1, 2}, 0x2000)->args);
  mgr.SubmitTaskAsync("B Task", 8, 10, &SortIdsTask, &SortedIdsCall({5, 4}, 0x2000)->args);
  Drain(&mgr);
  EXPECT_EQ(py.Repr("events"),
            "[('Async function callback event', 7, 9, {516: [1, 2, 3]}), "
            "('Async function callback event', 8, 10, {516: [4, 5]})]");
  mgr.Destroy();
}

TEST(PyDBAccessMgr, ResultGroupsOfAnotherShapeDeliverTheirEmptyValue) {
  gil::Acquire locked;
  PyScope py(kCollector);
  PyDBAccessMgr mgr(1);
  mgr.SetPyCallback(py.Get("callback"));
  // Metadata and access-order groups requested, but the output is an id list:
  // no converter may read it as another shape.
  mgr.SubmitTaskAsync("Mixed Task", 1, 2, &SortIdsTask, &SortedIdsCall({2, 1}, 0x1081)->args);
  Drain(&mgr);
  EXPECT_EQ(py.Repr("events"),
            "[('Async function callback event', 1, 2, {512: None}), "
            "('Async function callback event', 1, 2, {515: []})]");
  mgr.Destroy();
}

TEST(PyDBAccessMgr, RaisingCallbackIsPrintedAndLaterTasksStillRun) {
  gil::Acquire locked;
  PyScope py(kCollector);
  PyDBAccessMgr mgr(1);
  mgr.SetPyCallback(py.Get("raising"));
  testing::internal::CaptureStderr();
  mgr.SubmitTaskAsync("A Task", 1, 0, &SortIdsTask, &SortedIdsCall({1}, 0x2000)->args);
  mgr.SubmitTaskAsync("B Task", 2, 0, &SortIdsTask, &SortedIdsCall({2}, 0x2000)->args);
  Drain(&mgr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("callback failed on purpose"), std::string::npos) << err;
  EXPECT_EQ(PyList_Size(py.Get("events")), 2);
  EXPECT_FALSE(PyErr_Occurred());
  mgr.Destroy();
}

TEST(PyDBAccessMgr, ClearedCallbackReceivesNothing) {
  gil::Acquire locked;
  PyScope py(kCollector);
  PyDBAccessMgr mgr(1);
  mgr.SetPyCallback(py.Get("callback"));
  mgr.SetPyCallback(Py_None);
  mgr.SubmitTaskAsync("A Task", 1, 0, &SortIdsTask, &SortedIdsCall({1}, 0x2000)->args);
  Drain(&mgr);
  EXPECT_EQ(PyList_Size(py.Get("events")), 0);
  mgr.Destroy();
}

TEST(PyDBAccessMgr, FlagsWithoutResultGroupsDeliverNothing) {
  gil::Acquire locked;
  PyScope py(kCollector);
  PyDBAccessMgr mgr(1);
  mgr.SetPyCallback(py.Get("callback"));
  // 0x4f without 0x1000: the metadata group is only delivered with the
  // result bit.
  mgr.SubmitTaskAsync("A Task", 1, 0, &SortIdsTask, &SortedIdsCall({1}, 0x4f)->args);
  EXPECT_EQ(ops::Row<"AsyncSync">::Run(mgr), 1);
  Drain(&mgr);
  EXPECT_EQ(PyList_Size(py.Get("events")), 0);
  mgr.Destroy();
}

struct ReentryContext {
  PyDBAccessMgr* mgr;
  std::atomic<int> inner_runs{0};
};
ReentryContext* g_reentry = nullptr;

int32_t InnerTask(TaskArgs*) {
  g_reentry->inner_runs++;
  return 0;
}
int32_t ReenteringTask(TaskArgs*) {
  // A synchronous call made on the worker itself must not wait for itself.
  TaskArgs inner{};
  g_reentry->mgr->SubmitTaskAndWait("Inner Task", 1000, &InnerTask, &inner);
  return 0;
}
int32_t DestroyingTask(TaskArgs*) {
  g_reentry->mgr->Destroy();
  return 0;
}

// Stores its input value plus 1 as the IntValue output.
int32_t StoreNextIntTask(TaskArgs* args) {
  return StoreIntOutput(args, static_cast<IntValue*>(args->pInput)->nValue + 1);
}
// Stores the inner call's output value times 10, having made that call on
// its own record from the worker.
int32_t StoreInnerIntTask(TaskArgs* args) {
  IntValue in{static_cast<IntValue*>(args->pInput)->nValue};
  TaskArgs inner{};
  inner.pInput = &in;
  g_reentry->mgr->SubmitTaskAndWait("Inner Task", 1000, &StoreNextIntTask, &inner);
  auto* got = static_cast<IntValue*>(inner.output.p);
  const int32_t value = got ? got->nValue * 10 : -1;
  delete got;
  return StoreIntOutput(args, value);
}

TEST(PyDBAccessMgr, IntegerOutputsOfSynchronousCallsAreBlocksOfTheirOwn) {
  gil::Acquire locked;
  PyDBAccessMgr mgr(1);
  ReentryContext ctx{&mgr};
  g_reentry = &ctx;
  // Each output outlives the next call and is the caller's to delete.
  IntValue in{1};
  TaskArgs first{};
  first.pInput = &in;
  ASSERT_EQ(mgr.SubmitTaskAndWait("Int Task", 1000, &StoreNextIntTask, &first), 0);
  in.nValue = 5;
  TaskArgs second{};
  second.pInput = &in;
  ASSERT_EQ(mgr.SubmitTaskAndWait("Int Task", 1000, &StoreNextIntTask, &second), 0);
  // A task whose own call on the worker has an integer output too.
  TaskArgs nested{};
  nested.pInput = &in;
  ASSERT_EQ(mgr.SubmitTaskAndWait("Outer Task", 1000, &StoreInnerIntTask, &nested), 0);
  auto* a = static_cast<IntValue*>(first.output.p);
  auto* b = static_cast<IntValue*>(second.output.p);
  auto* c = static_cast<IntValue*>(nested.output.p);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->nValue, 2);
  EXPECT_EQ(b->nValue, 6);
  EXPECT_EQ(c->nValue, 60);
  delete a;
  delete b;
  delete c;
  mgr.Destroy();
}

TEST(PyDBAccessMgr, SynchronousCallFromAWorkerRunsInline) {
  gil::Acquire locked;
  PyDBAccessMgr mgr(1);
  ReentryContext ctx{&mgr};
  g_reentry = &ctx;
  TaskArgs args{};
  mgr.SubmitTaskAndWait("Reentering Task", 1000, &ReenteringTask, &args);
  EXPECT_EQ(ctx.inner_runs.load(), 1);
  mgr.Destroy();
}

struct InlineContext {
  PyDBAccessMgr* mgr;
  platform::Event inner_started{true, false};
  platform::Event gate{true, false};
  std::atomic<bool> inner_done{false};
};
InlineContext* g_inline = nullptr;

int32_t GatedInnerTask(TaskArgs*) {
  g_inline->inner_started.Set();
  g_inline->gate.Wait();
  g_inline->inner_done = true;
  return 0;
}
// A callback that calls back into its manager with a synchronous task.
PyObject* CallBackIn(PyObject*, PyObject*) {
  TaskArgs args{};
  g_inline->mgr->SubmitTaskAndWait("Inner Task", kTaskPriorityNormal, &GatedInnerTask, &args);
  Py_RETURN_NONE;
}
PyMethodDef g_callBackIn = {"call_back_in", &CallBackIn, METH_VARARGS, nullptr};

// The task a callback runs inline on its worker does not need the
// interpreter lock; other Python threads must not wait on the database.
TEST(PyDBAccessMgr, TaskRunInlineForACallbackLeavesTheInterpreterToOthers) {
  gil::Acquire locked;
  PyDBAccessMgr mgr(1);
  InlineContext ctx{&mgr};
  g_inline = &ctx;
  PyObject* callback = PyCFunction_New(&g_callBackIn, nullptr);
  mgr.SetPyCallback(callback);
  mgr.SubmitTaskAsync("A Task", 1, 0, &SortIdsTask, &SortedIdsCall({1}, 0x2000)->args);
  platform::Event main_ran(true, false);
  std::thread guard;
  {
    gil::Release unlocked;
    ctx.inner_started.Wait();
    // Opens the gate if this thread never gets the lock back meanwhile, so a
    // fault fails the test instead of hanging it.
    guard = std::thread([&] {
      if (!main_ran.WaitFor(10000)) ctx.gate.Set();
    });
  }
  const bool inner_done_when_main_ran = ctx.inner_done;
  main_ran.Set();
  ctx.gate.Set();
  guard.join();
  Drain(&mgr);
  EXPECT_FALSE(inner_done_when_main_ran);
  mgr.Destroy();
  Py_DECREF(callback);
}

struct HeldWaitContext {
  platform::Event started{true, false};
  platform::Event gate{true, false};
};
HeldWaitContext* g_held = nullptr;

int32_t StartedThenGatedTask(TaskArgs*) {
  g_held->started.Set();
  g_held->gate.Wait();
  return 0;
}

// A synchronous call may wait a little for its task with the interpreter
// lock, but a task that takes longer must find the lock free: here the task
// ends only once another thread held the lock.
TEST(PyDBAccessMgr, SynchronousWaitLongerThanTheBoundLetsTheLockGo) {
  // The worker spins on the queue, so the task is taken at once.
  CDBAccessThreadMgrImp::TEST_SetWorkerSpinMicroseconds(60 * 1000 * 1000);
  gil::Acquire locked;
  PyDBAccessMgr mgr(1);
  HeldWaitContext ctx;
  g_held = &ctx;
  platform::Event lock_taken(true, false);
  std::atomic<bool> gate_forced{false};
  std::thread other([&] {
    ctx.started.Wait();
    {
      // Blocks while the caller keeps the lock; the time-out only keeps a
      // fault from hanging the test.
      std::thread guard([&] {
        if (!lock_taken.WaitFor(10000)) gate_forced = true;
        ctx.gate.Set();
      });
      {
        gil::Acquire other_locked;
        lock_taken.Set();
      }
      guard.join();
    }
    ctx.gate.Set();
  });
  TaskArgs args{};
  EXPECT_EQ(mgr.SubmitTaskAndWait("Gated Task", kTaskPriorityNormal, &StartedThenGatedTask, &args), 0);
  {
    gil::Release unlocked;
    other.join();
  }
  EXPECT_FALSE(gate_forced.load());
  mgr.Destroy();
  CDBAccessThreadMgrImp::TEST_SetWorkerSpinMicroseconds(0);
}

TEST(PyDBAccessMgr, DestroyFromAWorkerDoesNotWaitForItself) {
  gil::Acquire locked;
  auto* mgr = new PyDBAccessMgr(1);
  ReentryContext ctx{mgr};
  g_reentry = &ctx;
  TaskArgs args{};
  mgr->SubmitTaskAndWait("Destroying Task", 1000, &DestroyingTask, &args);
  EXPECT_FALSE(mgr->IsReady());
  EXPECT_EQ(mgr->Destroy(), 1);  // idempotent
  delete mgr;
}

struct DestroyOnWorkerContext {
  PyDBAccessMgr* mgr;
  platform::Event started{true, false};
  platform::Event gate{true, false};
  std::atomic<bool> destroy_returned{false};
  std::atomic<bool> probe_ran{false};
  std::atomic<bool> probe_saw_destroy_returned{false};
};
DestroyOnWorkerContext* g_destroy_ctx = nullptr;

int32_t GatedDestroyingTask(TaskArgs*) {
  g_destroy_ctx->started.Set();
  g_destroy_ctx->gate.Wait();
  g_destroy_ctx->mgr->Destroy();
  g_destroy_ctx->destroy_returned = true;
  return 0;
}
int32_t ProbeTask(TaskArgs*) {
  g_destroy_ctx->probe_saw_destroy_returned = g_destroy_ctx->destroy_returned.load();
  g_destroy_ctx->probe_ran = true;
  return 0;
}

// Destroy releases the database objects once it returns; with one worker,
// run by a task of its own (a callback destroying its manager), the tasks
// still queued behind must have run by then, not afterwards on that worker.
TEST(PyDBAccessMgr, DestroyOnItsOwnWorkerRunsTheRestOfTheQueueFirst) {
  gil::Acquire locked;
  auto* mgr = new PyDBAccessMgr(1);
  DestroyOnWorkerContext ctx{mgr};
  g_destroy_ctx = &ctx;
  std::thread submitter([&] {
    TaskArgs args{};
    mgr->SubmitTaskAndWait("Destroying Task", kTaskPriorityNormal, &GatedDestroyingTask, &args);
  });
  {
    gil::Release unlocked;
    ctx.started.Wait();
  }
  auto* probe = new AsyncCall{};
  probe->args.pInput = &probe->lists;
  mgr->SubmitTaskAsync("Probe Task", 0, 0, &ProbeTask, &probe->args);
  ctx.gate.Set();
  {
    gil::Release unlocked;  // Destroy on the worker takes the lock
    submitter.join();
  }
  EXPECT_TRUE(ctx.probe_ran.load());
  EXPECT_FALSE(ctx.probe_saw_destroy_returned.load());
  EXPECT_FALSE(mgr->IsReady());
  delete mgr;
}

struct OverlapContext {
  platform::Event first_started{true, false};
  platform::Event gate{true, false};
  platform::Event second_started{true, false};
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_saw_first_done{false};
};
OverlapContext* g_overlap = nullptr;

int32_t FirstTask(TaskArgs*) {
  g_overlap->first_started.Set();
  g_overlap->gate.Wait();
  g_overlap->first_done = true;
  return 0;
}
int32_t SecondTask(TaskArgs*) {
  g_overlap->second_saw_first_done = g_overlap->first_done.load();
  g_overlap->second_started.Set();
  return 0;
}

// A task reads and then writes in several statements; two of one manager
// must not interleave on its workers, synchronous or not.
TEST(PyDBAccessMgr, TasksOfOneManagerRunOneAtATimeOnSeveralWorkers) {
  gil::Acquire locked;
  PyDBAccessMgr mgr(2);
  for (bool second_is_sync : {false, true}) {
    SCOPED_TRACE(second_is_sync);
    OverlapContext ctx;
    g_overlap = &ctx;
    auto* first = new AsyncCall{};
    first->args.pInput = &first->lists;
    mgr.SubmitTaskAsync("First Task", 0, 0, &FirstTask, &first->args);
    std::thread second_submitter;
    {
      gil::Release unlocked;
      ctx.first_started.Wait();
      second_submitter = std::thread([&] {
        if (second_is_sync) {
          TaskArgs args{};
          mgr.SubmitTaskAndWait("Second Task", kTaskPriorityNormal, &SecondTask, &args);
        } else {
          gil::Acquire in_python;
          auto* second = new AsyncCall{};
          second->args.pInput = &second->lists;
          mgr.SubmitTaskAsync("Second Task", 0, 0, &SecondTask, &second->args);
        }
      });
      // The idle worker would start the second task at once if it could;
      // give it the chance before the first one ends.
      ctx.second_started.WaitFor(200);
      ctx.gate.Set();
      ctx.second_started.Wait();
      second_submitter.join();
    }
    EXPECT_TRUE(ctx.second_saw_first_done.load());
  }
  Drain(&mgr);
  mgr.Destroy();
}

struct ReplacedDBContext {
  platform::Event gate{true, false};
  std::u16string path_seen;
  HRESULT path_status = E_FAIL;
};
ReplacedDBContext* g_replaced = nullptr;

int32_t GatedPathTask(TaskArgs* args) {
  g_replaced->gate.Wait();
  char16_t path[512] = {};
  g_replaced->path_status = args->pDB->GetDatabasePath(path, 512);
  g_replaced->path_seen = path;
  return 0;
}

// A task keeps the database object it was queued with: replacing the main
// database on another thread meanwhile must not free it under the task.
TEST(PyDBAccessMgr, QueuedTaskKeepsItsDatabaseWhenTheManagerReplacesIt) {
  gil::Acquire locked;
  test_support::TempDir folder("dbaccess-mgr-test");
  const std::u16string wide_path = folder.WFile("replaced.db");
  PyDBAccessMgr mgr(1);
  ASSERT_EQ(ops::Row<"CreateDB">::Run(mgr, wide_path.c_str(), int32_t{0}), 1);
  ReplacedDBContext ctx;
  g_replaced = &ctx;
  auto* call = new AsyncCall{};
  call->args.pInput = &call->lists;
  call->args.pDB = mgr.GetIZNTinyDB();
  mgr.SubmitTaskAsync("Path Task", 0, 0, &GatedPathTask, &call->args);
  mgr.CreateNewIZNTinyDB();
  ctx.gate.Set();
  Drain(&mgr);
  EXPECT_EQ(ctx.path_status, S_OK);
  EXPECT_EQ(ctx.path_seen, wide_path);
  mgr.Destroy();
}

struct StartedGate {
  platform::Event started{true, false};
  platform::Event gate{true, false};
};
StartedGate* g_started_gate = nullptr;

int32_t StartedGatedPathTask(TaskArgs* args) {
  g_started_gate->started.Set();
  return GatedPathTask(args);
}

// The same for a synchronous task, whose references are given back on the
// calling thread: the last one, after the replacement, closes the old
// object there once the task has run.
TEST(PyDBAccessMgr, SynchronousTaskKeepsItsDatabaseWhenTheManagerReplacesIt) {
  gil::Acquire locked;
  test_support::TempDir folder("dbaccess-mgr-test");
  const std::u16string wide_path = folder.WFile("replaced-sync.db");
  PyDBAccessMgr mgr(1);
  ASSERT_EQ(ops::Row<"CreateDB">::Run(mgr, wide_path.c_str(), int32_t{0}), 1);
  ReplacedDBContext ctx;
  g_replaced = &ctx;
  StartedGate started;
  g_started_gate = &started;
  std::thread other([&] {
    started.started.Wait();
    {
      gil::Acquire other_locked;
      mgr.CreateNewIZNTinyDB();
    }
    ctx.gate.Set();
  });
  TaskArgs args{};
  args.pDB = mgr.GetIZNTinyDB();
  EXPECT_EQ(mgr.SubmitTaskAndWait("Path Task", kTaskPriorityNormal, &StartedGatedPathTask, &args), 0);
  {
    gil::Release unlocked;
    other.join();
  }
  EXPECT_EQ(ctx.path_status, S_OK);
  EXPECT_EQ(ctx.path_seen, wide_path);
  // The new object is another one, unopened.
  EXPECT_NE(mgr.GetIZNTinyDB(), args.pDB);
  mgr.Destroy();
}

// Sync answers without a task only when it would change nothing: an open
// transaction that has neither read nor written, nothing of the manager's
// queued or running, logging off.
TEST(PyDBAccessMgr, SyncIsAnsweredWithoutATaskOnlyWhenItWouldChangeNothing) {
  gil::Acquire locked;
  test_support::TempDir folder("dbaccess-mgr-test");
  const std::u16string wide_path = folder.WFile("shortcut.db");
  PyDBAccessMgr mgr(1);
  EXPECT_FALSE(mgr.SyncWouldChangeNothing());  // nothing open
  ASSERT_EQ(ops::Row<"CreateDB">::Run(mgr, wide_path.c_str(), int32_t{0}), 1);
  ASSERT_EQ(ops::Row<"Sync">::Run(mgr), 1);
  EXPECT_TRUE(mgr.SyncWouldChangeNothing());

  auto write = [&](const char* sql) {
    TaskArgs args{};
    args.pDB = mgr.GetIZNTinyDB();
    args.pInput = const_cast<char*>(sql);
    mgr.SubmitTaskAndWait("Write Task", kTaskPriorityNormal, [](TaskArgs* a) -> int32_t {
      return a->pDB->WriteSQLCommand(static_cast<const char*>(a->pInput));
    }, &args);
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    bool untouched;  // the transaction has still neither read nor written
  };
  const Step steps[] = {
      {"a read", [&] { Py_XDECREF(ops::Row<"GetPlaylistFocusID">::Run(mgr)); }, false},
      {"a write", [&] { EXPECT_EQ(ops::Row<"SetPlaylistFocusID">::Run(mgr, int32_t{4}), 1); }, false},
      {"a refused write", [&] { write("INSERT INTO VariableTable (id_local) VALUES (1)"); }, false},
      {"a statement that does not compile", [&] { write("INSERT INTO NoSuchTable VALUES (1)"); }, true},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(mgr.SyncWouldChangeNothing(), step.untouched) << "after " << step.what;
    EXPECT_EQ(ops::Row<"Sync">::Run(mgr), 1) << step.what;
    EXPECT_TRUE(mgr.SyncWouldChangeNothing()) << "synced after " << step.what;
  }

  // Queued or running work of the manager comes first, even a task that
  // has not touched the file yet.
  ReplacedDBContext ctx;
  g_replaced = &ctx;
  auto* call = new AsyncCall{};
  call->args.pInput = &call->lists;
  call->args.pDB = mgr.GetIZNTinyDB();
  mgr.SubmitTaskAsync("Path Task", 0, 0, &GatedPathTask, &call->args);
  EXPECT_FALSE(mgr.SyncWouldChangeNothing());
  ctx.gate.Set();
  Drain(&mgr);
  EXPECT_TRUE(mgr.SyncWouldChangeNothing());

  // Its log lines are part of a Sync.
  diag::TEST_SetSwitches(true, false);
  EXPECT_FALSE(mgr.SyncWouldChangeNothing());
  diag::TEST_SetSwitches(false, false);
  EXPECT_TRUE(mgr.SyncWouldChangeNothing());

  // What was written is in the file after each Sync, shortcut or not.
  ASSERT_EQ(ops::Row<"SetPlaylistFocusID">::Run(mgr, int32_t{9}), 1);
  ASSERT_EQ(ops::Row<"Sync">::Run(mgr), 1);
  ASSERT_EQ(ops::Row<"Sync">::Run(mgr), 1);
  IZNTinyDB* reader = CreateZNTinyDB();
  ASSERT_EQ(reader->OpenDatabase(wide_path.c_str()), S_OK);
  std::string focus;
  reader->ReadSQLCommand("SELECT FocusID FROM PlaylistOrder", [](void* out, int, char** values, char**) {
    *static_cast<std::string*>(out) = values[0] ? values[0] : "NULL";
    return 0;
  }, &focus);
  EXPECT_EQ(focus, "9");
  reader->CloseDatabase();
  reader->Release();

  ASSERT_EQ(ops::Row<"CloseDB">::Run(mgr), 1);
  EXPECT_FALSE(mgr.SyncWouldChangeNothing());
  mgr.Destroy();
  EXPECT_FALSE(mgr.SyncWouldChangeNothing());
}

TEST(PyDBAccessMgr, MethodsAfterDestroyReturnFailureValuesWithoutBlocking) {
  gil::Acquire locked;
  PyDBAccessMgr mgr(1);
  EXPECT_EQ(mgr.Destroy(), 1);
  EXPECT_EQ(mgr.Destroy(), 1);
  EXPECT_EQ(mgr.GetIZNTinyDB(), nullptr);
  EXPECT_EQ(mgr.getDBAccessThreadMgr(), nullptr);
  EXPECT_EQ(ops::Row<"Sync">::Run(mgr), 0);
  EXPECT_EQ(ops::Row<"AsyncSync">::Run(mgr), 0);
  // Nothing can be queued: the call record is freed (a leak check build
  // reports it otherwise) and no record stays pending.
  mgr.SubmitTaskAsync("Late Task", 0, 0, &NoopTask, &(new AsyncCall{})->args);
  EXPECT_TRUE(TEST_PendingAsyncRecords().empty());
  PyObject* guid = ops::Row<"GetDBGUID">::Run(mgr);
  EXPECT_EQ(guid, Py_None);
  Py_XDECREF(guid);
  PyObject* focus = ops::Row<"GetPlaylistFocusID">::Run(mgr);
  EXPECT_EQ(PyLong_AsLong(focus), -1);
  Py_XDECREF(focus);
}

TEST(PyDBAccessMgr, CallbackMangerRefusesAddressesThatAreNotPending) {
  gil::Acquire locked;
  EXPECT_EQ(PyDBAccessMgr::CallbackManger(nullptr), 0);
  EXPECT_EQ(PyDBAccessMgr::CallbackMangerFromAddress(0), 0);
  DBTaskRecord stray{};
  EXPECT_EQ(PyDBAccessMgr::CallbackMangerFromAddress(reinterpret_cast<uintptr_t>(&stray)), 0);
  EXPECT_EQ(PyDBAccessMgr::CallbackMangerFromAddress(0xdeadbeef), 0);
}

platform::Event* g_gate = nullptr;
int32_t GatedTask(TaskArgs*) {
  g_gate->Wait();
  return 0;
}

TEST(PyDBAccessMgr, CallbackMangerRunsANamedPendingRecordOnceOnTheWorker) {
  gil::Acquire locked;
  PyScope py(kCollector);
  PyDBAccessMgr mgr(1);
  mgr.SetPyCallback(py.Get("callback"));
  platform::Event gate(true, false);
  g_gate = &gate;
  auto* blocker = new AsyncCall{};
  blocker->args.pInput = &blocker->lists;
  mgr.SubmitTaskAsync("Gate Task", 0, 0, &GatedTask, &blocker->args);
  mgr.SubmitTaskAsync("Named Task", 4, 5, &SortIdsTask, &SortedIdsCall({9, 8}, 0x2000)->args);
  DBTaskRecord* named = nullptr;
  for (DBTaskRecord* r : TEST_PendingAsyncRecords())
    if (std::string(r->szTaskName) == "Named Task") named = r;
  ASSERT_NE(named, nullptr);
  // The worker stays in the gate until the named record is out of the queue.
  TEST_SetNamedRecordTakenHook([] { g_gate->Set(); });
  EXPECT_EQ(PyDBAccessMgr::CallbackMangerFromAddress(reinterpret_cast<uintptr_t>(named)), 1);
  TEST_SetNamedRecordTakenHook(nullptr);
  // Completed and freed: the same address is refused now.
  EXPECT_EQ(PyDBAccessMgr::CallbackMangerFromAddress(reinterpret_cast<uintptr_t>(named)), 0);
  Drain(&mgr);
  EXPECT_EQ(py.Repr("events"), "[('Async function callback event', 4, 5, {516: [8, 9]})]");
  mgr.Destroy();
}

TEST(DictToFieldValueSet, FillsTheMapOfEachValueType) {
  gil::Acquire locked;
  PyScope py(
      "class F(float): pass\n"
      "class I(int): pass\n"
      "d = {1: 5, 'Rating': 3, 'A': True, 'B': 2.5, 'C': None, b'N': b'narrow',\n"
      "     'W': u'wide \\u00e9\\U0001F3AC', 'F': F(1.25), 'Sub': I(4), 'Big': 2**32 + 7,\n"
      "     'L': [1]}\n"
      "not_a_dict = [('Rating', 1)]\n");
  FieldValueSet set;
  DictToFieldValueSet(py.Get("d"), &set);
  using field_testing::Listed;
  using field_testing::Listing;
  EXPECT_EQ(Listed(set.ints()), (Listing<int32_t>{{"A", 1}, {"Big", 7}, {"Rating", 3}}));
  EXPECT_EQ(Listed(set.floats()), (Listing<float>{{"B", 2.5f}, {"F", 1.25f}}));
  EXPECT_EQ(Listed(set.narrowTexts()), (Listing<std::string_view>{{"N", "narrow"}}));
  EXPECT_EQ(Listed(set.wideTexts()),
            (Listing<std::u16string_view>{{"W", u"wide \u00e9\U0001F3AC"}}));

  FieldValueSet none;
  DictToFieldValueSet(py.Get("not_a_dict"), &none);
  EXPECT_TRUE(none.empty());
}

TEST(ListToIdText, RendersItemsAndZeroForUnconvertible) {
  gil::Acquire locked;
  PyScope py("a = [3, 4]\nb = []\nc = [1, 'x', 2**40, 5]\n");
  EXPECT_EQ(ListToIdText(py.Get("a")), u"(3,4)");
  EXPECT_EQ(ListToIdText(py.Get("b")), u"()");
  EXPECT_EQ(ListToIdText(py.Get("c")), u"(1,0,0,5)");
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
