/*
 * Checks and converts Python arguments into the native values that the module's functions take.
 * Each converter answers a kind check for overload dispatch and, in a separate call, stores the
 * value or sets a Python error and returns false. The integer kinds share the pycompat readers and
 * differ in range and exception. Byte kinds borrow the object's own memory, wide text fills a
 * buffer, and pointers hold a reference and a call mark that the destructor gives back.
 */
#include "module/arg_convert.h"

#include <climits>
#include <cstdio>

#include "manager/gil.h"
#include "module/py_compat.h"

namespace argconv {
namespace {

bool FitsInt32(PyObject* o, int32_t* out) {
  long long v = 0;
  // The range is tested on the 64-bit value before the cast: 2147483648 fails here instead of
  // turning into a negative number. On failure *out is not written.
  if (!pycompat::IntegerToInt64(o, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void RaiseArgError(PyObject* exception, const ArgRef& ref) {
  char message[256];
  // The type is a string_view and need not end in NUL, so its length is passed as the precision.
  // Text past 255 characters is cut.
  std::snprintf(message, sizeof(message), "in method '%s', argument %d of type '%.*s'",
                ref.function, ref.index, static_cast<int>(ref.type.size()), ref.type.data());
  PyErr_SetString(exception, message);
}

bool Int32Arg::Accepts(PyObject* o) {
  int32_t unused;
  return FitsInt32(o, &unused);
}

bool Int32Arg::Convert(PyObject* o, const ArgRef& ref) {
  if (FitsInt32(o, &value_)) return true;
  RaiseArgError(PyExc_TypeError, ref);
  return false;
}

bool BoolArg::Accepts(PyObject* o) { return PyBool_Check(o) || pycompat::IsInteger(o); }

bool BoolArg::Convert(PyObject* o, const ArgRef& ref) {
  if (!Accepts(o)) {
    RaiseArgError(PyExc_TypeError, ref);
    return false;
  }
  int truth = PyObject_IsTrue(o);
  // A negative result means the truth test itself raised; that error is kept rather than replaced
  // by the argument message.
  if (truth < 0) return false;
  value_ = truth != 0;
  return true;
}

bool Int64Arg::Accepts(PyObject* o) {
  long long unused;
  return pycompat::IntegerToInt64(o, &unused);
}

bool Int64Arg::Convert(PyObject* o, const ArgRef& ref) {
  long long v = 0;
  if (!pycompat::IntegerToInt64(o, &v)) {
    RaiseArgError(PyExc_TypeError, ref);
    return false;
  }
  value_ = v;
  return true;
}

bool UintPtrArg::Accepts(PyObject* o) {
  unsigned long long unused;
  bool negative;
  return pycompat::IntegerToUint64(o, &unused, &negative);
}

bool UintPtrArg::Convert(PyObject* o, const ArgRef& ref) {
  unsigned long long v = 0;
  bool negative = false;
  if (!pycompat::IntegerToUint64(o, &v, &negative)) {
    // The reader's flag separates the two failures: -1 gives OverflowError, a text gives
    // TypeError.
    RaiseArgError(negative ? PyExc_OverflowError : PyExc_TypeError, ref);
    return false;
  }
  value_ = static_cast<uintptr_t>(v);
  return true;
}

// Letting byte strings through means a variant is still chosen, so the caller gets the text
// message from Convert and not the overload's NotImplementedError.
bool WideTextArg::Accepts(PyObject* o) { return pycompat::IsUnicode(o) || pycompat::IsBytes(o); }

bool WideTextArg::Convert(PyObject* o, const ArgRef&) {
  if (!pycompat::IsUnicode(o)) {
    PyErr_SetString(PyExc_TypeError, "Unicode string expected");
    return false;
  }
  return pycompat::UnicodeToUtf16(o, &text_);
}

bool ByteTextArg::Convert(PyObject* o, const ArgRef& ref) {
  if (o == Py_None) {
    bytes_ = nullptr;
    return true;
  }
  if (!pycompat::IsBytes(o)) {
    RaiseArgError(PyExc_TypeError, ref);
    return false;
  }
  // No reference is taken, so the pointer is good only while the caller's argument tuple keeps the
  // object alive.
  bytes_ = pycompat::BytesData(o);
  return true;
}

bool ByteStringArg::Convert(PyObject* o, const ArgRef& ref) {
  if (o == Py_None) {
    value_ = {nullptr, 0};
    return true;
  }
  if (!pycompat::IsBytes(o)) {
    RaiseArgError(PyExc_TypeError, ref);
    return false;
  }
  value_ = {pycompat::BytesData(o), pycompat::BytesSize(o)};
  return true;
}

PointerArg::~PointerArg() {
  // A daemon thread that Python ends during its exit while it waits for the
  // lock unwinds through here without it: the object and the reference are
  // left alone then (see gil::BeginExit).
  if (gil::ExitBegun() && !gil::HeldByThisThread()) return;
  // Find may have filled target_ for an object that EnterCall then refused; in that case there is
  // no mark to give back, only the reference below.
  if (entered_) live_objects::LeaveCall(target_.address, target_.serial);
  Py_XDECREF(target_.pointer);
}

bool PointerArg::Accepts(PyObject* o, NativeType type, bool any_type, Mode) {
  // None passes even as the instance: the variant's conversion then refuses
  // it with the instance's own message.
  if (o == Py_None) return true;
  pointer_object::Target target;
  if (!pointer_object::Find(o, type, any_type, &target)) return false;
  bool live = live_objects::IsLive(target.address, target.type, target.serial);
  // Find hands over a reference even for this mere check, so it is dropped here. No call mark is
  // taken either: Convert has to look the object up again and enter it.
  Py_DECREF(target.pointer);
  return live;
}

bool PointerArg::Convert(PyObject* o, const ArgRef& ref, NativeType type, bool any_type,
                         Mode mode) {
  if (o == Py_None && mode == kNullable) return true;  // null
  if (o != Py_None && pointer_object::Find(o, type, any_type, &target_)) {
    entered_ = live_objects::EnterCall(target_.address, target_.type, target_.serial);
    if (entered_) return true;
  }
  RaiseArgError(PyExc_TypeError, ref);
  return false;
}

}  // namespace argconv
