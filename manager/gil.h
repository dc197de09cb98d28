// Scoped handling of the interpreter lock.
#pragma once

#include <Python.h>

#include "module/py_compat.h"

namespace gil {

// True when the calling thread holds the interpreter lock.
inline bool HeldByThisThread() {
  return Py_IsInitialized() && pycompat::ThisThreadHoldsLock();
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
    if (saved_) PyEval_RestoreThread(saved_);
  }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  PyThreadState* saved_ = nullptr;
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
