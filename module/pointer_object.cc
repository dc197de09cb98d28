/*
 * Wraps native addresses as Python objects and turns Python arguments back into addresses.
 * InitType has to succeed before the first object is made, since New allocates from the shared
 * static type. FromNew and FromLent register an address with live_objects and store the serial
 * they get, and Find later hands that serial back with the address. The ownership flag only
 * matters at collection, when Dealloc destroys the native object if it is set. The class table
 * filled by RegisterProxyClass decides whether FromLent returns a bare pointer or a proxy
 * instance.
 */
#include "module/pointer_object.h"

#include <cstdio>

#include "module/py_compat.h"

namespace pointer_object {
namespace {

struct PointerObject {
  PyObject_HEAD
  void* address;
  live_objects::Serial serial;
  NativeType type;
  bool owned;
  PyObject* next;  // a further pointer object, from append()
};

// append() chains are short in practice (one link per base class); a bound
// keeps walking them and freeing them cheap.
constexpr int kMaxChain = 32;

PyTypeObject g_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
// Indexed by NativeType; each entry holds a reference, and null means no proxy class is recorded.
PyObject* g_classes[kNativeTypeCount] = {};

PointerObject* AsPointer(PyObject* o) { return reinterpret_cast<PointerObject*>(o); }

// Creates the attribute name once and keeps it for good. A failed attempt leaves the cache null,
// so the next call tries again.
PyObject* ThisName() {
  static PyObject* name = nullptr;
  if (!name) {
#if DBACCESS_PY3
    name = PyUnicode_InternFromString("this");
#else
    name = PyString_InternFromString("this");
#endif
  }
  return name;
}

void Dealloc(PyObject* self) {
  PointerObject* p = AsPointer(self);
  if (p->owned && p->address) {
    // The destructor may run Python code; keep any pending exception.
    pycompat::SavedError pending;
    live_objects::Destroy(p->address, p->type, p->serial);
  }
  // Dropping the link can free the rest of the chain, each node running this same function, so it
  // happens while this object's memory is still valid.
  Py_CLEAR(p->next);
  Py_TYPE(self)->tp_free(self);
}

PyObject* Repr(PyObject* self) {
  PointerObject* p = AsPointer(self);
  char text[128];
  int n = std::snprintf(text, sizeof(text), "<Swig Object of type '%s' at %p>",
                        NativeTypeName(p->type), p->address);
  return pycompat::NativeStrFromSize(text, n);
}

PyObject* ToInteger(PyObject* self) { return PyLong_FromVoidPtr(AsPointer(self)->address); }

// Hashes the address alone, matching RichCompare, so two pointer objects that compare equal share
// a dictionary slot even if their types or serials differ.
pycompat::HashValue Hash(PyObject* self) { return pycompat::HashPointer(AsPointer(self)->address); }

PyObject* RichCompare(PyObject* a, PyObject* b, int op) {
  if (!Check(a) || !Check(b) || (op != Py_EQ && op != Py_NE)) {
    Py_INCREF(Py_NotImplemented);
    return Py_NotImplemented;
  }
  bool same = AsPointer(a)->address == AsPointer(b)->address;
  // For != on different addresses, both sides are false, so the result is True.
  return PyBool_FromLong((op == Py_EQ) == same);
}

PyObject* Disown(PyObject* self, PyObject*) {
  AsPointer(self)->owned = false;
  Py_RETURN_NONE;
}

PyObject* Acquire(PyObject* self, PyObject*) {
  AsPointer(self)->owned = true;
  Py_RETURN_NONE;
}

// own() returns the flag; own(flag) sets it and returns the old one.
PyObject* Own(PyObject* self, PyObject* args) {
  PyObject* flag = nullptr;
  if (!PyArg_UnpackTuple(args, "own", 0, 1, &flag)) return nullptr;
  PointerObject* p = AsPointer(self);
  // Taken before the flag changes, so the caller gets the previous state.
  PyObject* old = PyBool_FromLong(p->owned);
  if (flag) {
    int truth = PyObject_IsTrue(flag);
    // The flag's truth test can raise; ownership then stays as it was.
    if (truth < 0) {
      Py_XDECREF(old);
      return nullptr;
    }
    p->owned = truth != 0;
  }
  return old;
}

PyObject* Append(PyObject* self, PyObject* other) {
  if (!Check(other)) {
    PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
    return nullptr;
  }
  // A chain through `self` would never end; a very long one is refused too.
  int length = 1;
  // The count starts at 1 for `self`, so `other` may bring at most 31 objects, giving 32 in all,
  // which is as far as Find walks.
  for (PyObject* q = other; q; q = AsPointer(q)->next, ++length) {
    if (q == self || length >= kMaxChain) {
      PyErr_SetString(PyExc_ValueError, "pointer chain too long or circular");
      return nullptr;
    }
  }
  PointerObject* p = AsPointer(self);
  Py_INCREF(other);
  // Stores the new link before releasing the old one, because that release may run Dealloc and,
  // through it, Python code.
  Py_XSETREF(p->next, other);
  Py_RETURN_NONE;
}

PyObject* Next(PyObject* self, PyObject*) {
  PyObject* next = AsPointer(self)->next;
  if (!next) Py_RETURN_NONE;
  Py_INCREF(next);
  return next;
}

PyMethodDef g_methods[] = {
    {"disown", &Disown, METH_NOARGS, "releases ownership of the pointer"},
    {"acquire", &Acquire, METH_NOARGS, "acquires ownership of the pointer"},
    {"own", &Own, METH_VARARGS, "returns/sets ownership of the pointer"},
    {"append", &Append, METH_O, "appends another 'this' object"},
    {"next", &Next, METH_NOARGS, "returns the next 'this' object"},
    {nullptr, nullptr, 0, nullptr}};

PyNumberMethods g_number = {};

}  // namespace

bool InitType() {
  // A repeated call leaves the readied type untouched.
  if (g_type.tp_flags & Py_TPFLAGS_READY) return true;
  g_type.tp_name = "SwigPyObject";
  g_type.tp_basicsize = sizeof(PointerObject);
  g_type.tp_dealloc = &Dealloc;
  g_type.tp_repr = &Repr;
  g_type.tp_hash = &Hash;
  g_type.tp_richcompare = &RichCompare;
  // Without the base-type flag Python cannot subclass this type, so the exact comparison in Check
  // is enough.
  g_type.tp_flags = Py_TPFLAGS_DEFAULT;
  g_type.tp_doc = "Swig object carries a C/C++ instance pointer";
  g_type.tp_methods = g_methods;
  pycompat::SetIntegerSlot(&g_number, &ToInteger);
  g_type.tp_as_number = &g_number;
  // No tp_new: Python cannot forge a pointer object.
  return PyType_Ready(&g_type) == 0;
}

bool Check(PyObject* o) { return Py_TYPE(o) == &g_type; }

PyObject* New(void* address, NativeType type, live_objects::Serial serial, bool owned) {
  // The allocation leaves the fields below the object header unset, so each must be assigned;
  // Dealloc reads `owned`, `address` and `next`.
  PointerObject* p = PyObject_New(PointerObject, &g_type);
  if (!p) return nullptr;
  p->address = address;
  p->serial = serial;
  p->type = type;
  p->owned = owned;
  p->next = nullptr;
  return reinterpret_cast<PyObject*>(p);
}

PyObject* FromNew(void* address, NativeType type) {
  if (!address) Py_RETURN_NONE;
  live_objects::Serial serial = live_objects::RegisterNew(address, type);
  PyObject* pointer = New(address, type, serial, true);
  // With no pointer object to own it, the new native object would leak, so it is destroyed here
  // and the Python error is passed on.
  if (!pointer) live_objects::Destroy(address, type, serial);
  return pointer;
}

PyObject* FromLent(void* address, NativeType type) {
  if (!address) Py_RETURN_NONE;
  PyObject* pointer = New(address, type, live_objects::Register(address, type), false);
  PyObject* cls = g_classes[static_cast<int>(type)];
  if (!pointer || !cls || !pycompat::IsClass(cls)) return pointer;
  PyObject* instance = pycompat::NewInstanceWithThis(cls, ThisName(), pointer);
  // The instance holds its own reference through `this`. If making it failed, this frees the
  // pointer object but not the native one, which it does not own.
  Py_DECREF(pointer);
  return instance;
}

bool Find(PyObject* o, NativeType type, bool any_type, Target* out) {
  PyObject* holder = nullptr;
  PyObject* p = o;
  if (!Check(o)) {
    // Runs ordinary attribute lookup, so a proxy may supply `this` from its instance or its class;
    // a failed lookup counts as not found.
    holder = PyObject_GetAttr(o, ThisName());
    if (!holder) {
      PyErr_Clear();
      return false;
    }
    if (!Check(holder)) {
      Py_DECREF(holder);
      return false;
    }
    p = holder;
  }
  bool found = false;
  int steps = 0;
  for (PyObject* q = p; q && steps < kMaxChain; q = AsPointer(q)->next, ++steps) {
    PointerObject* node = AsPointer(q);
    if (any_type || node->type == type) {
      // Taken before `holder` is released, as the matching node may be kept alive only through it.
      Py_INCREF(q);
      out->pointer = q;
      out->address = node->address;
      out->type = node->type;
      out->serial = node->serial;
      found = true;
      break;
    }
  }
  Py_XDECREF(holder);
  return found;
}

void Disown(PyObject* pointer) {
  if (pointer && Check(pointer)) AsPointer(pointer)->owned = false;
}

PyObject* RegisterProxyClass(NativeType type, PyObject* cls) {
  Py_INCREF(cls);
  Py_XSETREF(g_classes[static_cast<int>(type)], cls);
  Py_RETURN_NONE;
}

}  // namespace pointer_object
