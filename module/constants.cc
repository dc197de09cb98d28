/*
 * Expands the DBACCESS_CONSTANTS list into one table, from which the module gets its constants and
 * a tuple of their names in the same order.
 */
#include "module/constants.h"

#include "module/py_compat.h"

namespace constants {

// A row holds either a text or an integer; AddTo tells them apart by the text pointer, which is
// null for integers.
const Constant kAll[] = {
#define DBACCESS_CONST_INT(name, value) {#name, nullptr, dbconst::name},
#define DBACCESS_CONST_TEXT(name, text) {#name, dbconst::name, 0},
    DBACCESS_CONSTANTS(DBACCESS_CONST_INT, DBACCESS_CONST_TEXT)
#undef DBACCESS_CONST_INT
#undef DBACCESS_CONST_TEXT
};
const size_t kCount = sizeof(kAll) / sizeof(kAll[0]);

int AddTo(PyObject* module) {
  for (const Constant& c : kAll) {
    PyObject* value = c.text ? pycompat::NativeStrFrom(c.text) : pycompat::IntFrom(c.value);
    if (pycompat::ModuleAdd(module, c.name, value) != 0) return -1;
  }
  return 0;
}

PyObject* Names() {
  const Py_ssize_t count = static_cast<Py_ssize_t>(kCount);
  PyObject* names = PyTuple_New(count);
  for (Py_ssize_t i = 0; names && i < count; ++i) {
    PyObject* one = pycompat::NativeStrFrom(kAll[i].name);
    if (!one) {
      // Releases the partly filled tuple and makes the result null.
      Py_CLEAR(names);
      break;
    }
    PyTuple_SET_ITEM(names, i, one);
  }
  return names;
}

}  // namespace constants
