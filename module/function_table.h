// The module's function table.
#pragma once

#include <Python.h>

namespace function_table {

// The functions in table order, ending with a null entry.
PyMethodDef* Methods();
// The module's `_FUNCTIONS`: for each function in table order, (name,
// variants), a variant being the native type names of its arguments (an
// instance first). New reference, or null with an error set.
PyObject* Describe();
// Tells the live-object registry how each class is destroyed from Python.
void InstallDestroyers();

}  // namespace function_table
