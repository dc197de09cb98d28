// The common frame of the manager's catalogue methods: fill a TaskArgs for the
// main database, run the task synchronously, hand back the TaskArgs so the
// method converts `output`.
#pragma once

#include "manager/py_db_access_mgr.h"
#include "tasks/tasks.h"

namespace methods {

inline TaskArgs RunOnMain(PyDBAccessMgr* manager, const char* task_name, TaskFn fn,
                          void* input = nullptr, int32_t priority = kTaskPriorityNormal) {
  TaskArgs args{};
  args.pDB = manager->GetIZNTinyDB();
  args.pInput = input;
  manager->SubmitTaskAndWait(task_name, priority, fn, &args);
  return args;
}

template <typename T>
inline T* OutputAs(const TaskArgs& args) {
  return static_cast<T*>(args.output.p);
}

}  // namespace methods

// The failure value of a method that returns an object.
#define DBACCESS_RETURN_NONE_UNLESS_READY() \
  do {                                      \
    if (!IsReady()) Py_RETURN_NONE;         \
  } while (0)
