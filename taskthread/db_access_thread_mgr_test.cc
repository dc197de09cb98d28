#include "taskthread/db_access_thread_mgr_imp.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/log.h"
#include "platform/event.h"
#include "platform/status.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kSettle(50);

// Redirects the process's standard error (where trace lines go) into a
// temporary file for the lifetime of the object.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  // Everything written so far; capturing goes on.
  std::string Peek() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      ssize_t n = pread(fileno(file_), buffer, sizeof(buffer), offset);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return text;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = Peek();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  size_t Count(const std::string& fragment) const {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(fragment) != std::string::npos;
    return n;
  }
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// Trace lines on for the test, off afterwards.
class TaskThread : public testing::Test {
 protected:
  void SetUp() override { diag::TEST_SetSwitches(true, false); }
  void TearDown() override { diag::TEST_SetSwitches(false, false); }
};

bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Where the tasks of one test write down that they ran.
struct RunLog {
  void Add(const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(label);
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
  }
  std::mutex mutex;
  std::vector<std::string> order;
};

// What the test task function is handed instead of a real argument record.
struct Probe {
  RunLog* log = nullptr;
  std::string label;
  int32_t status = 0;
  platform::Event* started = nullptr;  // set when the task begins
  platform::Event* gate = nullptr;     // the task waits for it before finishing
  std::function<void()> action;
};

int32_t ProbeTask(TaskArgs* args) {
  auto* probe = reinterpret_cast<Probe*>(args);
  if (probe->started != nullptr) probe->started->Set();
  if (probe->gate != nullptr) probe->gate->Wait();
  if (probe->action) probe->action();
  if (probe->log != nullptr) probe->log->Add(probe->label);
  return probe->status;
}

// A synchronous task: a record, its done event and its probe.
struct SyncTask {
  SyncTask(const std::string& name, int32_t priority, RunLog* log = nullptr)
      : done(true, false) {
    std::snprintf(record.szTaskName, sizeof(record.szTaskName), "%s", name.c_str());
    record.bSync = true;
    record.nPriority = priority;
    record.hDoneEvent = &done;
    record.pfnTask = &ProbeTask;
    record.pArgs = reinterpret_cast<TaskArgs*>(&probe);
    probe.log = log;
    probe.label = name;
  }
  bool Finished(unsigned timeout_ms = 20000) { return done.WaitFor(timeout_ms); }

  DBTaskRecord record{};
  Probe probe;
  platform::Event done;
};

// An asynchronous task; its completion routine sets `completed`.
struct AsyncTask {
  AsyncTask(const std::string& name, int32_t priority, RunLog* log = nullptr)
      : completed(true, false) {
    std::snprintf(record.szTaskName, sizeof(record.szTaskName), "%s", name.c_str());
    record.bSync = false;
    record.nPriority = priority;
    record.pfnTask = &ProbeTask;
    record.pArgs = reinterpret_cast<TaskArgs*>(&probe);
    record.pfnOnComplete = &Complete;
    record.nCallbackParam1 = 7;
    record.nCallbackParam2 = -7;
    probe.log = log;
    probe.label = name;
  }
  static int32_t Complete(DBTaskRecord* record) {
    // The record is the first member, so this finds the whole task.
    auto* self = reinterpret_cast<AsyncTask*>(record);
    self->seen_params = record->nCallbackParam1 == 7 && record->nCallbackParam2 == -7;
    self->completed.Set();
    return 1;
  }

  DBTaskRecord record{};
  Probe probe;
  platform::Event completed;
  bool seen_params = false;
};

// A worker held inside a task until the test opens the gate.
struct BusyWorker {
  explicit BusyWorker(CDBAccessThreadMgrImp* mgr, RunLog* log = nullptr)
      : task("Busy Task", kTaskPriorityNormal, log), started(true, false), gate(true, false) {
    task.probe.started = &started;
    task.probe.gate = &gate;
    mgr->AddTask(&task.record);
    started.Wait();
  }
  void Release() { gate.Set(); }

  SyncTask task;
  platform::Event started;
  platform::Event gate;
};

// With three normal tasks queued behind a busy worker, a high-priority task
// still goes first, and equal priorities keep their submission order.
TEST_F(TaskThread, HighPriorityOvertakesQueuedNormalTasks) {
  RunLog log;
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(1), 0);
  BusyWorker busy(&mgr, &log);
  SyncTask a("a", kTaskPriorityNormal, &log);
  SyncTask b("b", kTaskPriorityNormal, &log);
  SyncTask c("c", kTaskPriorityNormal, &log);
  SyncTask high("high", kTaskPriorityHigh, &log);
  for (SyncTask* t : {&a, &b, &c, &high}) ASSERT_EQ(mgr.AddTask(&t->record), 0);
  busy.Release();
  for (SyncTask* t : {&a, &b, &c, &high}) ASSERT_TRUE(t->Finished());
  EXPECT_EQ(log.Order(), (std::vector<std::string>{"Busy Task", "high", "a", "b", "c"}));
}

// Without workers the test drives RunNextTask itself: the queue runs in
// descending signed priority, submission order within one priority.
TEST_F(TaskThread, QueueRunsInDescendingSignedPriority) {
  const int32_t priorities[] = {0, -1, 1000, INT32_MIN, 1002, 0, -1, INT32_MAX, 1000, -1000};
  RunLog log;
  CDBAccessThreadMgrImp mgr;
  std::deque<SyncTask> tasks;
  for (size_t i = 0; i < std::size(priorities); ++i) {
    tasks.emplace_back("t" + std::to_string(i), priorities[i], &log);
    ASSERT_EQ(mgr.AddTask(&tasks.back().record), 0);
  }
  std::vector<size_t> expected(std::size(priorities));
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  std::stable_sort(expected.begin(), expected.end(),
                   [&](size_t x, size_t y) { return priorities[x] > priorities[y]; });
  std::vector<std::string> expected_labels;
  for (size_t i : expected) expected_labels.push_back("t" + std::to_string(i));

  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(mgr.RunNextTask(), 0);
  EXPECT_EQ(mgr.RunNextTask(), 1);
  EXPECT_EQ(log.Order(), expected_labels);
  for (SyncTask& t : tasks) EXPECT_TRUE(t.done.TryWait());
}

TEST_F(TaskThread, QueueDumpMarksSyncAndAsyncAndOnlyWhenNotEmpty) {
  CDBAccessThreadMgrImp mgr;
  SyncTask sync("Sync Task", kTaskPriorityNormal);
  AsyncTask async("Async Task", kTaskPriorityHigh);
  mgr.AddTask(&sync.record);
  mgr.AddTask(&async.record);
  {
    StderrCapture capture;
    ASSERT_EQ(mgr.RunNextTask(), 0);
    capture.Restore();
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{
                  "[DBAccess] [CDBAccessThreadMgr] ************ Task Queue (Front) ************",
                  "[DBAccess] [CDBAccessThreadMgr] [A][P:1002] TaskName - Async Task",
                  "[DBAccess] [CDBAccessThreadMgr] [S][P:1000] TaskName - Sync Task",
                  "[DBAccess] [CDBAccessThreadMgr] ************ Task Queue (End) ************",
              }));
    EXPECT_TRUE(async.completed.TryWait());
    EXPECT_TRUE(async.seen_params);
  }
  {
    StderrCapture capture;
    ASSERT_EQ(mgr.RunNextTask(), 0);
    capture.Restore();
    char done_line[160];
    std::snprintf(done_line, sizeof(done_line),
                  "[DBAccess] [DBTaskThread] Task(Sync Task) Done, SetEvent(0x%x)",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&sync.done)));
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{
                  "[DBAccess] [CDBAccessThreadMgr] ************ Task Queue (Front) ************",
                  "[DBAccess] [CDBAccessThreadMgr] [S][P:1000] TaskName - Sync Task",
                  "[DBAccess] [CDBAccessThreadMgr] ************ Task Queue (End) ************",
                  done_line,
              }));
    EXPECT_TRUE(sync.done.TryWait());
  }
  {
    StderrCapture capture;
    EXPECT_EQ(mgr.RunNextTask(), 1);
    capture.Restore();
    EXPECT_EQ(capture.Peek(), "");
  }
}

// A task name that fills the whole field is logged without reading past it.
TEST_F(TaskThread, UnterminatedTaskNameIsCutAtTheField) {
  CDBAccessThreadMgrImp mgr;
  SyncTask task("x", kTaskPriorityNormal);
  std::memset(task.record.szTaskName, 'N', sizeof(task.record.szTaskName));
  task.probe.status = 1;
  mgr.AddTask(&task.record);
  StderrCapture capture;
  ASSERT_EQ(mgr.RunNextTask(), 0);
  capture.Restore();
  const std::string name(63, 'N');
  EXPECT_EQ(capture.Count("TaskName - " + name), 1u);
  EXPECT_EQ(capture.Count("[DBTaskThread] Task(" + name + ") fail, error code(0x1)"), 1u);
}

TEST_F(TaskThread, FailingTaskIsLoggedAndSubmitterStillReleased) {
  struct Case {
    int32_t status;
    const char* fail_line;  // null: no fail line
  };
  const Case cases[] = {
      {E_FAIL, "[DBAccess] [DBTaskThread] Task(Probe Task) fail, error code(0x80004005)"},
      {1, "[DBAccess] [DBTaskThread] Task(Probe Task) fail, error code(0x1)"},
      {2, "[DBAccess] [DBTaskThread] Task(Probe Task) fail, error code(0x2)"},
      {0, nullptr},
  };
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    StderrCapture capture;
    SyncTask task("Probe Task", kTaskPriorityNormal);
    task.probe.status = c.status;
    mgr.AddTask(&task.record);
    ASSERT_TRUE(task.Finished());
    capture.Restore();
    EXPECT_EQ(capture.Count("fail, error code"), c.fail_line ? 1u : 0u);
    if (c.fail_line != nullptr) {
      std::vector<std::string> lines = capture.Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.fail_line), lines.end());
    }
    EXPECT_EQ(capture.Count("[DBTaskThread] Task(Probe Task) Done, SetEvent(0x"), 1u);
  }
  // An asynchronous task that fails still gets its completion routine.
  AsyncTask async("Async Probe Task", kTaskPriorityNormal);
  async.probe.status = E_FAIL;
  mgr.AddTask(&async.record);
  EXPECT_TRUE(async.completed.WaitFor(20000));
}

TEST_F(TaskThread, RecordWithoutTaskFunctionStillCompletes) {
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(1), 0);
  SyncTask sync("Empty Task", kTaskPriorityNormal);
  sync.record.pfnTask = nullptr;
  AsyncTask async("Empty Async Task", kTaskPriorityNormal);
  async.record.pfnTask = nullptr;
  // A synchronous record without an event runs, and nobody is signalled.
  platform::Event ran(true, false);
  SyncTask unsignalled("No Event Task", kTaskPriorityNormal);
  unsignalled.record.hDoneEvent = nullptr;
  unsignalled.probe.started = &ran;
  mgr.AddTask(&sync.record);
  mgr.AddTask(&async.record);
  mgr.AddTask(&unsignalled.record);
  EXPECT_TRUE(sync.Finished());
  EXPECT_TRUE(async.completed.WaitFor(20000));
  EXPECT_TRUE(ran.WaitFor(20000));
  EXPECT_FALSE(unsignalled.done.TryWait());
  EXPECT_EQ(mgr.AddTask(nullptr), E_POINTER);
}

TEST_F(TaskThread, TerminationRunsEveryQueuedTaskFirst) {
  RunLog log;
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(1), 0);
  BusyWorker busy(&mgr, &log);
  SyncTask one("one", kTaskPriorityNormal, &log);
  AsyncTask two("two", kTaskPriorityNormal, &log);
  SyncTask three("three", kTaskPriorityNormal, &log);
  mgr.AddTask(&one.record);
  mgr.AddTask(&two.record);
  mgr.AddTask(&three.record);

  StderrCapture capture;
  std::thread terminator([&] { EXPECT_EQ(mgr.TerminateDBThread(), 0); });
  ASSERT_TRUE(Eventually([&] { return mgr.IsTerminating() != 0; }));
  busy.Release();
  terminator.join();
  capture.Restore();

  EXPECT_EQ(log.Order(), (std::vector<std::string>{"Busy Task", "one", "two", "three"}));
  EXPECT_TRUE(one.done.TryWait());
  EXPECT_TRUE(two.completed.TryWait());
  EXPECT_TRUE(three.done.TryWait());
  // The worker leaves only after the last queued task, and the terminate
  // call returns only after that.
  std::vector<std::string> lines = capture.Lines();
  auto find = [&](const std::string& fragment) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
  };
  auto three_done = find("Task(three) Done");
  auto exit_line = find("[DBTaskThread] DBTaskThread Exit");
  auto end_line = find("CDBAccessThreadMgrImp::TerminateDBThread() end");
  ASSERT_NE(three_done, lines.end());
  ASSERT_NE(exit_line, lines.end());
  ASSERT_NE(end_line, lines.end());
  EXPECT_LT(three_done, exit_line);
  EXPECT_LT(exit_line, end_line);
  EXPECT_NE(find("CDBAccessThreadMgrImp::TerminateDBThread() enter"), lines.end());
}

TEST_F(TaskThread, TerminationWakesAParkedWorker) {
  StderrCapture capture;
  auto mgr = std::make_unique<CDBAccessThreadMgrImp>();
  ASSERT_EQ(mgr->CreateDBThread(1), 0);
  ASSERT_TRUE(Eventually([&] { return mgr->TEST_ParkedWorkers() == 1; }));
  std::this_thread::sleep_for(kSettle);  // well past the spin: really asleep
  mgr.reset();
  capture.Restore();
  EXPECT_EQ(capture.Count("[DBAccess] [DBTaskThread] DBTaskThread enter"), 1u);
  EXPECT_EQ(capture.Count("[DBAccess] [DBTaskThread] DBTaskThread Exit"), 1u);
  EXPECT_EQ(capture.Count(") was signaled."), 1u);
  EXPECT_EQ(capture.Count("CDBAccessThreadMgrImp::~CDBAccessThreadMgrImp() enter"), 1u);
  EXPECT_EQ(capture.Count("CDBAccessThreadMgrImp::~CDBAccessThreadMgrImp() end"), 1u);
}

// A task added just before termination wakes a parked worker, which may see
// the termination flag before it looks at the queue again; it must still run
// the task before leaving, or its submitter would wait for ever.
TEST_F(TaskThread, TaskQueuedJustBeforeTerminationStillRuns) {
  diag::TEST_SetSwitches(false, false);
  for (uint32_t workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    for (int round = 0; round < 5; ++round) {
      auto mgr = std::make_unique<CDBAccessThreadMgrImp>();
      ASSERT_EQ(mgr->CreateDBThread(workers), 0);
      ASSERT_TRUE(Eventually([&] { return mgr->TEST_ParkedWorkers() == workers; }));
      std::this_thread::sleep_for(kSettle);  // past the spin: really asleep
      SyncTask late("late", kTaskPriorityNormal);
      mgr->AddTask(&late.record);
      mgr.reset();
      EXPECT_TRUE(late.done.TryWait()) << "round " << round;
    }
  }
}

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

TEST_F(TaskThread, IdleWorkersUseNoProcessorTime) {
  diag::TEST_SetSwitches(false, false);
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(4), 0);
  ASSERT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 4; }));
  const double before = ProcessCpuMs();
  std::this_thread::sleep_for(milliseconds(300));
  // Four spinning workers would burn over a second in that time.
  EXPECT_LT(ProcessCpuMs() - before, 40.0);
}

TEST_F(TaskThread, EachTaskWakesExactlyOneParkedWorker) {
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(3), 0);
  ASSERT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 3; }));
  std::this_thread::sleep_for(kSettle);

  BusyWorker first(&mgr);
  EXPECT_EQ(mgr.TEST_ParkedWorkers(), 2u);
  std::this_thread::sleep_for(kSettle);
  // A second worker woken for nothing would have parked again by now.
  EXPECT_EQ(mgr.TEST_ParkedWorkers(), 2u);

  BusyWorker second(&mgr);  // returns once it runs, beside the first
  EXPECT_EQ(mgr.TEST_ParkedWorkers(), 1u);
  first.Release();
  second.Release();
  EXPECT_TRUE(first.task.Finished());
  EXPECT_TRUE(second.task.Finished());
  EXPECT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 3; }));
}

// Idle workers spin for as long as the test needs, so what wakes whom does
// not depend on the machine's speed.
class LongSpin {
 public:
  LongSpin() { CDBAccessThreadMgrImp::TEST_SetWorkerSpinMicroseconds(60 * 1000 * 1000); }
  ~LongSpin() { CDBAccessThreadMgrImp::TEST_SetWorkerSpinMicroseconds(0); }
};

// A caller that submits one task at a time to many workers is served by the
// one spinning worker: nobody else is woken, and only one ever spins.
TEST_F(TaskThread, OneSpinningWorkerServesASequentialCallerWithoutWakes) {
  diag::TEST_SetSwitches(false, false);
  LongSpin spin;
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(16), 0);
  ASSERT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 15 && mgr.TEST_SpinningWorkers() == 1; }));
  const uint64_t wakes = mgr.TEST_Wakes();
  for (int i = 0; i < 1000; ++i) {
    SyncTask task("Step Task", kTaskPriorityNormal);
    mgr.AddTask(&task.record);
    ASSERT_TRUE(task.Finished());
  }
  EXPECT_EQ(mgr.TEST_Wakes(), wakes);
  EXPECT_EQ(mgr.TEST_MostSpinning(), 1u);
  EXPECT_EQ(mgr.TEST_ParkedWorkers(), 15u);
}

// A submitter that said it steps away finds a worker still up when it is
// back, so its next task needs no wake: the one worker that would have
// parked spins instead, and the others stay parked. Without that word the
// worker parks.
TEST_F(TaskThread, OneWorkerStaysUpForASubmitterDueBack) {
  diag::TEST_SetSwitches(false, false);
  // Idle spins of a microsecond: a worker seen spinning later stays up for
  // the submitter and for nothing else.
  CDBAccessThreadMgrImp::TEST_SetWorkerSpinMicroseconds(1);
  struct RestoreSpin {
    ~RestoreSpin() { CDBAccessThreadMgrImp::TEST_SetWorkerSpinMicroseconds(0); }
  } restore;
  for (bool due_back : {true, false}) {
    SCOPED_TRACE(due_back ? "due back" : "not due back");
    CDBAccessThreadMgrImp mgr;
    ASSERT_EQ(mgr.CreateDBThread(3), 0);
    ASSERT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 3; }));
    if (due_back) ExpectSubmitterBack(&mgr, std::chrono::seconds(60));
    const uint64_t spins = mgr.TEST_Spins();
    {
      SyncTask task("Before Task", kTaskPriorityNormal);
      mgr.AddTask(&task.record);
      ASSERT_TRUE(task.Finished());
    }
    if (!due_back) {
      EXPECT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 3; }));
      continue;
    }
    // The spin after the task, then the one that waits for the submitter.
    ASSERT_TRUE(Eventually([&] { return mgr.TEST_Spins() >= spins + 2; }));
    EXPECT_EQ(mgr.TEST_SpinningWorkers(), 1u);
    EXPECT_EQ(mgr.TEST_ParkedWorkers(), 2u);
    const uint64_t wakes = mgr.TEST_Wakes();
    SyncTask task("Back Task", kTaskPriorityNormal);
    mgr.AddTask(&task.record);
    ASSERT_TRUE(task.Finished());
    EXPECT_EQ(mgr.TEST_Wakes(), wakes);
    // Destroying the manager stops the worker that still waits.
  }
}

// Work that one worker cannot take on its own wakes parked ones, one per
// task beyond the spinner; with several submitters at once there is still
// never more than one worker spinning.
TEST_F(TaskThread, BusyWorkersWakeParkedOnesAndAtMostOneSpins) {
  diag::TEST_SetSwitches(false, false);
  LongSpin spin;
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(4), 0);
  ASSERT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 3 && mgr.TEST_SpinningWorkers() == 1; }));
  const uint64_t wakes = mgr.TEST_Wakes();
  // The spinner takes the first busy task; each later one needs a wake.
  BusyWorker first(&mgr);
  EXPECT_EQ(mgr.TEST_Wakes(), wakes);
  BusyWorker second(&mgr);
  EXPECT_EQ(mgr.TEST_Wakes(), wakes + 1);
  BusyWorker third(&mgr);
  EXPECT_EQ(mgr.TEST_Wakes(), wakes + 2);
  first.Release();
  second.Release();
  third.Release();
  ASSERT_TRUE(first.task.Finished() && second.task.Finished() && third.task.Finished());

  std::vector<std::thread> submitters;
  for (int t = 0; t < 6; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        SyncTask task("Burst Task", kTaskPriorityNormal);
        mgr.AddTask(&task.record);
        EXPECT_TRUE(task.Finished());
      }
    });
  }
  for (std::thread& t : submitters) t.join();
  EXPECT_EQ(mgr.TEST_MostSpinning(), 1u);
  // Every wake went to a task nobody else was there for: never more wakes
  // than tasks.
  EXPECT_LE(mgr.TEST_Wakes() - wakes, 3u + 6u * 300u);
  EXPECT_TRUE(Eventually([&] { return mgr.TEST_ParkedWorkers() == 3; }));
}

// Submitters racing each other, the spinning worker's hand-over and the
// removal of what they just queued: every record either runs exactly once
// or is reported removed and never runs, and nothing is left waiting.
TEST_F(TaskThread, EveryRecordRunsOnceOrIsRemovedUnderRacingSubmitters) {
  diag::TEST_SetSwitches(false, false);
  for (uint32_t workers : {1u, 3u}) {
    constexpr int kSubmitters = 4;
    constexpr int kEach = 1500;
    struct Tracked {
      Tracked() : task("Race Task", kTaskPriorityNormal) {}
      SyncTask task;
      std::atomic<int> runs{0};
      bool removed = false;
    };
    std::vector<std::deque<Tracked>> tracked(kSubmitters);
    std::atomic<int> unfinished{0};
    {
      CDBAccessThreadMgrImp mgr;
      ASSERT_EQ(mgr.CreateDBThread(workers), 0);
      std::vector<std::thread> submitters;
      for (int t = 0; t < kSubmitters; ++t) {
        submitters.emplace_back([&, t] {
          for (int i = 0; i < kEach; ++i) {
            Tracked& one = tracked[t].emplace_back();
            one.task.record.nPriority += i % 3;
            one.task.probe.action = [&one] { one.runs.fetch_add(1); };
            mgr.AddTask(&one.task.record);
            // Every other record is taken back at once, when still possible.
            one.removed = (i + t) % 2 == 0 && RemoveQueuedTask(&mgr, &one.task.record);
            if (!one.removed && !one.task.Finished()) unfinished.fetch_add(1);
          }
        });
      }
      for (std::thread& t : submitters) t.join();
    }  // the workers drain the queue and stop
    EXPECT_EQ(unfinished.load(), 0) << workers << " workers";
    int wrong = 0, removed = 0;
    for (auto& list : tracked) {
      for (Tracked& one : list) {
        removed += one.removed;
        if (one.runs.load() != (one.removed ? 0 : 1) || one.task.done.TryWait() == one.removed)
          ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << workers << " workers, " << removed << " removed";
  }
}

TEST_F(TaskThread, WorkersRunTasksConcurrently) {
  constexpr int kWorkers = 4;
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(kWorkers), 0);
  // Every task waits until all of them are running at once.
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  std::deque<SyncTask> tasks;
  for (int i = 0; i < kWorkers; ++i) {
    tasks.emplace_back("Meet Task", kTaskPriorityNormal);
    tasks.back().probe.action = [&] {
      arrived.fetch_add(1);
      if (Eventually([&] { return arrived.load() == kWorkers; })) met.fetch_add(1);
    };
  }
  for (SyncTask& t : tasks) mgr.AddTask(&t.record);
  for (SyncTask& t : tasks) ASSERT_TRUE(t.Finished(60000));
  EXPECT_EQ(met.load(), kWorkers);
}

TEST_F(TaskThread, RemoveQueuedTaskOnlyWhileStillQueued) {
  RunLog log;
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(1), 0);
  BusyWorker busy(&mgr, &log);
  SyncTask removed("removed", kTaskPriorityNormal, &log);
  SyncTask kept("kept", kTaskPriorityNormal, &log);
  mgr.AddTask(&removed.record);
  mgr.AddTask(&kept.record);

  EXPECT_TRUE(RemoveQueuedTask(&mgr, &removed.record));
  EXPECT_FALSE(RemoveQueuedTask(&mgr, &removed.record));     // gone already
  EXPECT_FALSE(RemoveQueuedTask(&mgr, &busy.task.record));   // taken by the worker
  EXPECT_FALSE(RemoveQueuedTask(&mgr, nullptr));
  EXPECT_FALSE(RemoveQueuedTask(nullptr, &kept.record));
  busy.Release();
  ASSERT_TRUE(kept.Finished());
  EXPECT_FALSE(removed.done.WaitFor(50));
  EXPECT_EQ(log.Order(), (std::vector<std::string>{"Busy Task", "kept"}));
  // A removed record can be queued again.
  mgr.AddTask(&removed.record);
  EXPECT_TRUE(removed.Finished());
}

TEST_F(TaskThread, IsWorkerOfOnlyOnThatManagersWorkers) {
  CDBAccessThreadMgrImp first;
  CDBAccessThreadMgrImp second;
  ASSERT_EQ(first.CreateDBThread(2), 0);
  ASSERT_EQ(second.CreateDBThread(1), 0);
  EXPECT_FALSE(IsWorkerOf(&first));
  EXPECT_FALSE(IsWorkerOf(&second));
  EXPECT_FALSE(IsWorkerOf(nullptr));

  bool on_first = false;
  bool on_second = true;
  bool on_null = true;
  SyncTask task("Who Task", kTaskPriorityNormal);
  task.probe.action = [&] {
    on_first = IsWorkerOf(&first);
    on_second = IsWorkerOf(&second);
    on_null = IsWorkerOf(nullptr);
  };
  first.AddTask(&task.record);
  ASSERT_TRUE(task.Finished());
  EXPECT_TRUE(on_first);
  EXPECT_FALSE(on_second);
  EXPECT_FALSE(on_null);
}

// A callback running on a worker may destroy the manager that owns that
// worker: the destructor must not wait for its own thread, tasks still
// queued must run, and every worker must leave without touching freed
// memory (run under a sanitizer to see the latter).
TEST_F(TaskThread, DestroyFromOwnWorkerDrainsAndLeaves) {
  for (uint32_t workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    StderrCapture capture;
    RunLog log;
    auto* mgr = new CDBAccessThreadMgrImp();
    ASSERT_EQ(mgr->CreateDBThread(workers), 0);

    platform::Event gate(true, false);
    bool was_worker = false;
    SyncTask destroyer("destroyer", kTaskPriorityHigh, &log);
    destroyer.probe.gate = &gate;
    destroyer.probe.action = [&] {
      was_worker = IsWorkerOf(mgr);
      delete mgr;
    };
    mgr->AddTask(&destroyer.record);
    std::deque<SyncTask> after;
    for (int i = 0; i < 3; ++i) {
      after.emplace_back("after" + std::to_string(i), kTaskPriorityNormal, &log);
    }
    // With one worker these are still queued when the manager goes; with
    // more, the others may run them while the destroyer waits for them.
    for (SyncTask& t : after) mgr->AddTask(&t.record);
    gate.Set();
    ASSERT_TRUE(destroyer.Finished());
    for (SyncTask& t : after) ASSERT_TRUE(t.Finished());
    EXPECT_TRUE(was_worker);
    EXPECT_TRUE(Eventually([&] { return capture.Count("DBTaskThread Exit") == workers; }));
    capture.Restore();
    EXPECT_EQ(capture.Count("~CDBAccessThreadMgrImp() end"), 1u);
    EXPECT_EQ(capture.Count(") was signaled."), workers - 1);
    EXPECT_EQ(log.Order().size(), 4u);
  }
}

// The owner frees what its tasks use right after the destructor returns, so
// a destructor run on one of the workers returns only once every task still
// queued has run (with one worker, on that very thread).
TEST_F(TaskThread, DestroyFromOwnWorkerReturnsAfterTheQueueRan) {
  diag::TEST_SetSwitches(false, false);
  for (uint32_t workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    RunLog log;
    auto* mgr = new CDBAccessThreadMgrImp();
    ASSERT_EQ(mgr->CreateDBThread(workers), 0);
    platform::Event gate(true, false);
    std::vector<std::string> ran_before_return;
    SyncTask destroyer("destroyer", kTaskPriorityHigh);
    destroyer.probe.gate = &gate;
    destroyer.probe.action = [&] {
      delete mgr;
      ran_before_return = log.Order();
    };
    mgr->AddTask(&destroyer.record);
    std::deque<SyncTask> after;
    for (int i = 0; i < 3; ++i) after.emplace_back("after" + std::to_string(i), kTaskPriorityNormal, &log);
    for (SyncTask& t : after) mgr->AddTask(&t.record);
    gate.Set();
    ASSERT_TRUE(destroyer.Finished());
    std::sort(ran_before_return.begin(), ran_before_return.end());
    EXPECT_EQ(ran_before_return, (std::vector<std::string>{"after0", "after1", "after2"}));
  }
}

TEST_F(TaskThread, WorkerCountIsCappedIntoOneToSixteen) {
  struct Case {
    uint32_t asked;
    size_t started;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {3, 3}, {16, 16}, {17, 16}, {4096, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    StderrCapture capture;
    auto mgr = std::make_unique<CDBAccessThreadMgrImp>();
    ASSERT_EQ(mgr->CreateDBThread(c.asked), 0);
    EXPECT_EQ(mgr->CreateDBThread(1), E_FAIL);  // workers already running
    SyncTask task("Count Task", kTaskPriorityNormal);
    mgr->AddTask(&task.record);
    ASSERT_TRUE(task.Finished());
    mgr.reset();
    capture.Restore();

    std::set<std::string> created, signaled;
    for (const std::string& line : capture.Lines()) {
      const std::string create = "[CDBAccessThreadMgr] Create one DBThread, ThreadID: ";
      const std::string sig = "[CDBAccessThreadMgr] ThreadID(";
      if (line.find(create) != std::string::npos) {
        created.insert(line.substr(line.find(create) + create.size()));
      } else if (line.find(sig) != std::string::npos) {
        std::string rest = line.substr(line.find(sig) + sig.size());
        EXPECT_EQ(rest.substr(rest.find(')')), ") was signaled.");
        signaled.insert(rest.substr(0, rest.find(')')));
      }
    }
    EXPECT_EQ(created.size(), c.started);  // distinct thread ids
    EXPECT_EQ(signaled, created);
    EXPECT_EQ(capture.Count("DBTaskThread Exit"), c.started);
  }
}

TEST_F(TaskThread, RestartsAfterTermination) {
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(2), 0);
  ASSERT_EQ(mgr.TerminateDBThread(), 0);
  EXPECT_EQ(mgr.IsTerminating(), 1);
  ASSERT_EQ(mgr.CreateDBThread(2), 0);
  EXPECT_EQ(mgr.IsTerminating(), 0);
  SyncTask task("Again Task", kTaskPriorityNormal);
  mgr.AddTask(&task.record);
  EXPECT_TRUE(task.Finished());
}

// Many submitters, records on their stacks, two workers: every task runs
// once and every submitter is released (the record and its event die the
// moment the wait returns).
TEST_F(TaskThread, ManySubmittersEachReleasedOnce) {
  diag::TEST_SetSwitches(false, false);
  constexpr int kSubmitters = 6;
  constexpr int kPerSubmitter = 2000;
  CDBAccessThreadMgrImp mgr;
  ASSERT_EQ(mgr.CreateDBThread(2), 0);
  std::atomic<int> ran{0};
  std::atomic<int> completed{0};
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kPerSubmitter; ++i) {
        if (i % 10 == 9) {
          // Asynchronous: the completion routine owns and frees the task.
          auto* task = new AsyncTask("Async", kTaskPriorityNormal);
          task->probe.action = [&] { ran.fetch_add(1); };
          task->record.pfnOnComplete = [](DBTaskRecord* record) -> int32_t {
            delete reinterpret_cast<AsyncTask*>(record);
            return 1;
          };
          mgr.AddTask(&task->record);
          completed.fetch_add(1);
          continue;
        }
        SyncTask task("Sync", (s + i) % 3 == 0 ? kTaskPriorityHigh : kTaskPriorityNormal);
        task.probe.action = [&] { ran.fetch_add(1); };
        mgr.AddTask(&task.record);
        task.done.Wait();
        completed.fetch_add(1);
      }
    });
  }
  for (auto& t : submitters) t.join();
  ASSERT_TRUE(Eventually([&] { return ran.load() == kSubmitters * kPerSubmitter; }));
  EXPECT_EQ(completed.load(), kSubmitters * kPerSubmitter);
}

// A wait that fails while terminating ends the process with exit code 0
// after the error line. Run in a fresh copy of this test binary.
TEST(TaskThreadDeathTest, FailedTerminationWaitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        diag::TEST_SetSwitches(true, false);
        CDBAccessThreadMgrImp mgr;
        mgr.CreateDBThread(1);
        CDBAccessThreadMgrImp::TEST_FailNextTerminationWait(5);
        mgr.TerminateDBThread();
        std::fprintf(stderr, "TerminateDBThread returned\n");
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "\\[DBAccess\\] \\[CDBAccessThreadMgr\\] Wait error: 5");
}

}  // namespace
