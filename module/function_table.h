// The module's function table.
#pragma once

#include <Python.h>

namespace function_table {

// The functions in table order, ending with a null entry.
PyMethodDef* Methods();
// Tells the live-object registry how each class is destroyed from Python.
void InstallDestroyers();

}  // namespace function_table
