// Pointer objects: how a native object travels through Python.
//
// A pointer object carries the object's address, its registered type, the
// registration serial (see live_objects.h) and an ownership flag. An owned
// pointer object destroys its object when it is collected; one that is not
// owned never does. Its type is named "SwigPyObject" and it answers own(),
// own(flag), disown(), acquire(), append(other) and next(), so proxy modules
// of the usual generated shape work unchanged.
//
// Proxy classes: a class recorded with RegisterProxyClass is built around a
// pointer of its type whenever an operation returns one (an instance made
// without __init__, its `this` holding the pointer object).
//
// All functions need the interpreter lock.
#pragma once

#include <Python.h>

#include "module/live_objects.h"

namespace pointer_object {

// Readies the pointer type; false with a Python error set on failure.
bool InitType();
bool Check(PyObject* o);

// A new pointer object (new reference, or null with MemoryError).
PyObject* New(void* address, NativeType type, live_objects::Serial serial, bool owned);

// A native object a constructor just made: an owned pointer object (never a
// proxy instance: the proxy's __init__ stores it). None for null.
PyObject* FromNew(void* address, NativeType type);
// A native object an operation lends to Python: not owned; a proxy instance
// when a class is recorded for the type. None for null.
PyObject* FromLent(void* address, NativeType type);

// What an argument names.
struct Target {
  PyObject* pointer = nullptr;  // new reference to the pointer object found
  void* address = nullptr;
  NativeType type = NativeType::kManager;
  live_objects::Serial serial = 0;
};
// Finds the live pointer of `type` in `o`: `o` itself when it is a pointer
// object, else its `this` attribute; the chain built with append() is
// searched for the type. `any_type` accepts the first live pointer of any
// type (for `void *`). Whether the object is still live is the caller's
// question (live_objects). False when no pointer of the type is found (no
// Python error left behind); on true the caller releases out->pointer.
bool Find(PyObject* o, NativeType type, bool any_type, Target* out);

// Clears the ownership flag (the object is taken over from Python).
void Disown(PyObject* pointer);

// Records the proxy class for `type` (a new reference is kept for the life
// of the process). Returns None.
PyObject* RegisterProxyClass(NativeType type, PyObject* cls);

}  // namespace pointer_object
