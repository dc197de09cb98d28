// Assembles the module _PyDBAccessMgr: pointer type, function table,
// constants, and the hooks that tie native lifetimes to the interpreter's.
#pragma once

#include <Python.h>

namespace dbaccess_module {

// Creates and fills the module (new reference; null with a Python error set).
PyObject* Init();

}  // namespace dbaccess_module
