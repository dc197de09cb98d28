// The synchronous round trip of a task that does nothing through the task
// thread (a record with a done event, AddTask, Wait), beside a plain
// blocking hand-off measured in the same run: a mutex + condition variable
// queue with one worker thread and a fresh mutex + condition variable + flag
// completion object per call. Goal: the task thread's p50 at most 0.5x the
// plain hand-off's.
//
//   bench_roundtrip [--python | --plain-only] [--iterations N]
//
// --python prints only the lines of the format shared with the Python
// benchmarks ("name p50_us p99_us"); --plain-only prints just the
// plain_handoff line. No Python is involved in either.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "taskthread/db_access_thread_mgr_imp.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Percentiles {
  double p50_us;
  double p99_us;
};

Percentiles Summarise(std::vector<double> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  const size_t n = samples_us.size();
  return {samples_us[n / 2], samples_us[std::min(n - 1, n * 99 / 100)]};
}

// The line format the Python benchmarks read.
void PrintShared(const char* name, const Percentiles& p) {
  std::printf("%s %.3f %.3f\n", name, p.p50_us, p.p99_us);
}

void PrintHuman(const char* name, const Percentiles& p) {
  std::printf("%-44s p50 %8.2f us   p99 %8.2f us\n", name, p.p50_us, p.p99_us);
}

template <typename Call>
void Measure(Call& call, int iterations, std::vector<double>* samples_us) {
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    call();
    samples_us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

int32_t NothingTask(TaskArgs*) { return 0; }

// One synchronous task through the task thread, as the manager submits it.
class ModuleRoundTrip {
 public:
  ModuleRoundTrip() { m_mgr.CreateDBThread(1); }
  void operator()() {
    platform::Event done(/*manual_reset=*/true, /*initially_set=*/false);
    DBTaskRecord record{};
    std::strcpy(record.szTaskName, "Nothing Task");
    record.bSync = true;
    record.nPriority = kTaskPriorityNormal;
    record.hDoneEvent = &done;
    record.pfnTask = &NothingTask;
    m_mgr.AddTask(&record);
    done.Wait();
  }

 private:
  CDBAccessThreadMgrImp m_mgr;
};

// The usual blocking hand-off, for comparison.
class PlainHandOff {
 public:
  PlainHandOff() : m_worker([this] { Loop(); }) {}
  ~PlainHandOff() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cond.notify_one();
    m_worker.join();
  }
  void operator()() {
    Completion done;
    Job job{&NothingTask, nullptr, &done};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jobs.push_back(&job);
    }
    m_cond.notify_one();
    std::unique_lock<std::mutex> lock(done.mutex);
    done.cond.wait(lock, [&done] { return done.flag; });
  }

 private:
  struct Completion {
    std::mutex mutex;
    std::condition_variable cond;
    bool flag = false;
  };
  struct Job {
    TaskFn fn;
    TaskArgs* args;
    Completion* done;
  };

  void Loop() {
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        job = m_jobs.front();
        m_jobs.pop_front();
      }
      job->fn(job->args);
      // Notified under the lock: the waiter destroys the completion object
      // as soon as it sees the flag.
      std::lock_guard<std::mutex> lock(job->done->mutex);
      job->done->flag = true;
      job->done->cond.notify_one();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<Job*> m_jobs;
  bool m_stop = false;
  std::thread m_worker;
};

}  // namespace

int main(int argc, char** argv) {
  bool python = false;
  bool plain_only = false;
  int iterations = 20000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--python") == 0) {
      python = true;
    } else if (std::strcmp(argv[i], "--plain-only") == 0) {
      plain_only = true;
    } else if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      iterations = std::max(100, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--python | --plain-only] [--iterations N]\n", argv[0]);
      return 2;
    }
  }

  // Alternating blocks, so that both see the same state of the machine.
  constexpr int kBlocks = 10;
  const int per_block = iterations / kBlocks;
  std::vector<double> module_us, plain_us;
  module_us.reserve(iterations);
  plain_us.reserve(iterations);
  ModuleRoundTrip module;
  PlainHandOff plain;
  std::vector<double> warmup;
  Measure(plain, 2000, &warmup);
  if (!plain_only) Measure(module, 2000, &warmup);
  for (int b = 0; b < kBlocks; ++b) {
    Measure(plain, per_block, &plain_us);
    if (!plain_only) Measure(module, per_block, &module_us);
  }

  const Percentiles plain_p = Summarise(plain_us);
  if (plain_only) {
    PrintShared("plain_handoff", plain_p);
    return 0;
  }
  const Percentiles module_p = Summarise(module_us);
  if (python) {
    PrintShared("module_roundtrip", module_p);
    PrintShared("plain_handoff", plain_p);
    return 0;
  }
  PrintHuman("task thread round trip (C++)", module_p);
  PrintHuman("plain blocking hand-off (C++)", plain_p);
  std::printf("ratio p50 %.2fx (goal <= 0.5x)\n", module_p.p50_us / plain_p.p50_us);
  return 0;
}
