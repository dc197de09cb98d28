// Conversions between Python values and the records of the catalogue tasks.
// All need the interpreter lock.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>

#include "tasks/tasks.h"

// A byte-string argument: the caller's own bytes and their length, valid
// for the call only. None arrives as null data and size 0.
struct ByteString {
  const char* pData;
  Py_ssize_t nSize;

  // Whether a size the caller states for these bytes stays within them: a
  // larger or negative one refuses the call.
  bool Holds(int32_t size) const { return size >= 0 && static_cast<Py_ssize_t>(size) <= nSize; }
};

// One id per list item, in order; an item that does not convert with "i"
// contributes 0. Nothing is added unless `list` is a list.
void ListToIdList(PyObject* list, IdList* out);
// "(" + the ids joined by "," + ")"; "()" for an empty or missing list.
std::u16string ListToIdText(PyObject* list);

// Output conversions. Each takes over the output object and deletes it.
// TextValue* -> unicode, or None for null.
PyObject* TakeTextOutput(TextValue* value);
// IntValue* -> int, or `absent` for null.
PyObject* TakeIntOutput(IntValue* value, long absent);
// IdList* -> list of ints; the empty list for null.
PyObject* TakeIdListOutput(IdList* value);

// A list (or tuple) of the given new references, which it takes over; null,
// with every item released, when an item is null (its error set) or the
// container cannot be made.
PyObject* PackList(std::initializer_list<PyObject*> items);
PyObject* PackTuple(std::initializer_list<PyObject*> items);
