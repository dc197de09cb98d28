#include "module/module.h"

#include "diag/log.h"
#include "manager/gil.h"
#include "manager/live_managers.h"
#include "module/constants.h"
#include "module/function_table.h"
#include "module/live_objects.h"
#include "module/pointer_object.h"
#include "module/py_compat.h"

namespace dbaccess_module {
namespace {

// Runs when the interpreter may already be gone (2.7): no Python objects.
void OnUnload() { diag::ShutdownDiagnostics(); }

// Managers are stopped while the interpreter is still whole: a worker that
// delivers a result must not meet a finalising interpreter.
PyObject* StopManagers(PyObject*, PyObject*) {
  gil::BeginExit();
  live_managers::DestroyAll();
  Py_RETURN_NONE;
}
PyMethodDef g_stopManagers = {"_stop_managers", &StopManagers, METH_NOARGS,
                              "Stops every manager; registered to run at exit."};

int RegisterAtExit(PyObject* module) {
  PyObject* atexit = PyImport_ImportModule("atexit");
  if (!atexit) return -1;
  PyObject* fn = PyCFunction_NewEx(&g_stopManagers, nullptr, nullptr);
  PyObject* r = fn ? PyObject_CallMethod(atexit, const_cast<char*>("register"),
                                         const_cast<char*>("O"), fn)
                   : nullptr;
  Py_XDECREF(r);
  Py_XDECREF(fn);
  Py_DECREF(atexit);
  return r ? 0 : -1;
}

}  // namespace

PyObject* Init() {
  if (!pointer_object::InitType()) return nullptr;
  function_table::InstallDestroyers();
  // The manager forgets what it lent (its database, its thread manager)
  // before destroying or replacing it; pointer objects naming it then fail.
  live_managers::SetForgetHook([](void* object) { live_objects::Unregister(object); });

  PyObject* module = pycompat::CreateModule("_PyDBAccessMgr", function_table::Methods(), &OnUnload);
  if (!module) return nullptr;
  if (pycompat::ModuleAdd(module, "_FUNCTIONS", function_table::Describe()) != 0 ||
      pycompat::ModuleAdd(module, "_CONSTANTS", constants::Names()) != 0 ||
      constants::AddTo(module) != 0 || RegisterAtExit(module) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace dbaccess_module
