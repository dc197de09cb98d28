// Scoped handling of the interpreter lock.
#pragma once

#include <Python.h>

#include <atomic>

#include "module/py_compat.h"

namespace gil {

// Interpreter exit. The module's exit hook runs while other threads may be
// inside calls with the lock released (daemon threads); stopping the
// managers completes their waits at once. A thread that then asks for the
// lock back sits in the interpreter's lock wait while the interpreter is
// torn down: Python 3.10 touches the freed interpreter there (a crash
// after the exit), and Python 3 ends such a thread by unwinding its
// stack, whose destructors (pointer arguments among them) would touch
// Python objects without the lock. So from the exit on, such a thread never
// takes the lock again: it stays where it is until the process ends (as
// Python 3.14 does with threads that want the lock during finalisation).
// The thread that runs the exit and the workers (whose deliveries the exit
// drains) are not concerned.
//
// Called by the exit hook on the thread that runs it.
void BeginExit();
namespace internal {
extern std::atomic<bool> g_exitBegun;
// True on a thread that must stay off the lock once the exit began.
bool StaysOffAfterExit();
// Never returns.
[[noreturn]] void StayOff();
}  // namespace internal
inline bool ExitBegun() { return internal::g_exitBegun.load(std::memory_order_acquire); }

// True when the calling thread holds the interpreter lock.
inline bool HeldByThisThread() {
  return Py_IsInitialized() && pycompat::ThisThreadHoldsLock();
}

// True when the interpreter has a thread state besides the calling
// thread's, so another thread may be waiting for the lock. Needs the lock.
inline bool OtherThreadStatesExist() {
  PyThreadState* self = PyThreadState_Get();
#if PY_VERSION_HEX >= 0x03090000
  PyInterpreterState* interp = PyThreadState_GetInterpreter(self);
#else
  PyInterpreterState* interp = self->interp;
#endif
  PyThreadState* head = PyInterpreterState_ThreadHead(interp);
  return head != self || PyThreadState_Next(head) != nullptr;
}

// Python 3's default switch interval.
constexpr double kDefaultSwitchIntervalSeconds = 0.005;

// The interpreter's switch interval (how long a thread waits for the lock
// before it asks the holder to let go); the default when it cannot be read.
// Needs the lock.
inline double SwitchIntervalSeconds() {
  double seconds = kDefaultSwitchIntervalSeconds;
  // Python 2 declares the name as char*.
  if (PyObject* get = PySys_GetObject(const_cast<char*>("getswitchinterval"))) {  // borrowed
    if (PyObject* value = PyObject_CallObject(get, nullptr)) {
      const double got = PyFloat_AsDouble(value);
      if (got > 0) seconds = got;
      Py_DECREF(value);
    }
  }
  if (PyErr_Occurred()) PyErr_Clear();
  return seconds;
}

// Releases the lock for the scope when this thread holds it; otherwise does
// nothing (callers may be plain C++ threads).
class Release {
 public:
  Release() {
    if (HeldByThisThread()) saved_ = PyEval_SaveThread();
  }
  // Not noexcept: during finalisation Python ends a daemon thread that asks
  // for the lock back with pthread_exit, whose forced unwinding must pass
  // through here (a noexcept frame would turn it into std::terminate).
  ~Release() noexcept(false) {
    if (!saved_) return;
    if (StaysOff()) internal::StayOff();
    PyEval_RestoreThread(saved_);
  }
  // True when this thread will not take the lock back at the end of the
  // scope (the exit began, see BeginExit): then it must not keep anything
  // others wait for. Decided once, at the first asking or at the end.
  bool StaysOff() {
    if (!decided_) {
      decided_ = true;
      stays_off_ = saved_ && ExitBegun() && internal::StaysOffAfterExit();
    }
    return stays_off_;
  }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  PyThreadState* saved_ = nullptr;
  bool decided_ = false;
  bool stays_off_ = false;
};

// Takes the lock for the scope from any thread, Python's or not.
class Acquire {
 public:
  Acquire() : active_(Py_IsInitialized() != 0) {
    if (active_) state_ = PyGILState_Ensure();
  }
  ~Acquire() {
    if (active_) PyGILState_Release(state_);
  }
  bool active() const { return active_; }
  Acquire(const Acquire&) = delete;
  Acquire& operator=(const Acquire&) = delete;

 private:
  bool active_;
  PyGILState_STATE state_{};
};

}  // namespace gil
