// Argument conversion: one converter per native argument kind.
//
// Convert() turns a Python argument into its native value or raises the
// kind's exception and returns false. Accepts() is the overload dispatcher's
// kind check: it answers without converting and leaves no error behind.
// A converter keeps whatever its value needs (a text buffer, a reference to
// a pointer object, a call mark on a native object) until it is destroyed,
// which the function table does after the call.
//
// Messages name the argument as "in method '<function>', argument <n> of
// type '<type>'", n counted from 1 with the instance included; unicode
// texts say "Unicode string expected" instead.
//
// All need the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "manager/value_convert.h"
#include "module/live_objects.h"
#include "module/pointer_object.h"

namespace argconv {

struct ArgRef {
  const char* function;   // the function's name in the module
  int index;              // from 1
  std::string_view type;  // the native type as the table names it
};

// Raises `exception` with the argument's message.
void RaiseArgError(PyObject* exception, const ArgRef& ref);

// `int`, `INT`, `BOOL`, `SETTING_TYPE`: an integer (int or long, True and
// False included) that fits in 32 bits signed; else TypeError.
class Int32Arg {
 public:
  static bool Accepts(PyObject* o);
  bool Convert(PyObject* o, const ArgRef& ref);
  int32_t get() const { return value_; }

 private:
  int32_t value_ = 0;
};

// `bool`: True, False or an integer (nonzero is true); else TypeError.
class BoolArg {
 public:
  static bool Accepts(PyObject* o);
  bool Convert(PyObject* o, const ArgRef& ref);
  bool get() const { return value_; }

 private:
  bool value_ = false;
};

// `LONGLONG`: an integer that fits in 64 bits signed; else TypeError.
class Int64Arg {
 public:
  static bool Accepts(PyObject* o);
  bool Convert(PyObject* o, const ArgRef& ref);
  int64_t get() const { return value_; }

 private:
  int64_t value_ = 0;
};

// `ULONG_PTR` (pointer-sized, 64 bits here): a non-negative integer that
// fits; OverflowError for a negative integer, TypeError for anything else.
class UintPtrArg {
 public:
  static bool Accepts(PyObject* o);
  bool Convert(PyObject* o, const ArgRef& ref);
  uintptr_t get() const { return value_; }

 private:
  uintptr_t value_ = 0;
};

// Unicode text: a unicode object only, handed over as NUL-terminated UTF-16
// that lives as long as the converter. The dispatcher also lets byte strings
// through, which conversion then refuses.
class WideTextArg {
 public:
  static bool Accepts(PyObject* o);
  bool Convert(PyObject* o, const ArgRef& ref);
  const char16_t* get() const { return text_.c_str(); }

 private:
  std::u16string text_;
};

// `char *`: a byte string, handed over as the object's own NUL-terminated
// bytes (no copy, no length); None gives null; else TypeError.
class ByteTextArg {
 public:
  static bool Accepts(PyObject*) { return true; }
  bool Convert(PyObject* o, const ArgRef& ref);
  char* get() const { return bytes_; }

 private:
  char* bytes_ = nullptr;
};

// `char *` with its length: a byte string as its own bytes and size (no
// copy); None gives null data and size 0; else TypeError.
class ByteStringArg {
 public:
  static bool Accepts(PyObject*) { return true; }
  bool Convert(PyObject* o, const ArgRef& ref);
  ByteString get() const { return value_; }

 private:
  ByteString value_{nullptr, 0};
};

// Any object, passed on as it is (borrowed).
class ObjectArg {
 public:
  static bool Accepts(PyObject*) { return true; }
  bool Convert(PyObject* o, const ArgRef&) {
    object_ = o;
    return true;
  }
  PyObject* get() const { return object_; }

 private:
  PyObject* object_ = nullptr;
};

// A class pointer: a pointer object of the type or an object whose `this`
// holds one, naming a live native object; None gives null unless the
// argument is the instance. Else TypeError. The object is marked in use
// until the converter is destroyed (see live_objects.h). The kind check
// lets None through in both modes.
class PointerArg {
 public:
  enum Mode { kNullable, kInstance };
  PointerArg() = default;
  PointerArg(const PointerArg&) = delete;
  PointerArg& operator=(const PointerArg&) = delete;
  ~PointerArg();

  static bool Accepts(PyObject* o, NativeType type, bool any_type, Mode mode);
  bool Convert(PyObject* o, const ArgRef& ref, NativeType type, bool any_type, Mode mode);

  void* address() const { return target_.address; }
  live_objects::Serial serial() const { return target_.serial; }
  // Takes the object over from its pointer object (delete_*).
  void Disown() const { pointer_object::Disown(target_.pointer); }

 private:
  pointer_object::Target target_;
  bool entered_ = false;
};

// `T *` for a registered class.
template <typename T>
class ClassPointerArg : public PointerArg {
 public:
  static bool Accepts(PyObject* o) {
    return PointerArg::Accepts(o, NativeTypeOf<T>::value, false, kNullable);
  }
  bool Convert(PyObject* o, const ArgRef& ref) {
    return PointerArg::Convert(o, ref, NativeTypeOf<T>::value, false, kNullable);
  }
  T* get() const { return static_cast<T*>(address()); }
};

// `void *`: a pointer object of any registered class, or None.
class VoidPointerArg : public PointerArg {
 public:
  static bool Accepts(PyObject* o) {
    return PointerArg::Accepts(o, NativeType::kManager, true, kNullable);
  }
  bool Convert(PyObject* o, const ArgRef& ref) {
    return PointerArg::Convert(o, ref, NativeType::kManager, true, kNullable);
  }
  void* get() const { return address(); }
};

// The instance of a method: like `T *` but None is refused.
template <typename T>
class InstanceArg : public PointerArg {
 public:
  static bool Accepts(PyObject* o) {
    return PointerArg::Accepts(o, NativeTypeOf<T>::value, false, kInstance);
  }
  bool Convert(PyObject* o, const ArgRef& ref) {
    return PointerArg::Convert(o, ref, NativeTypeOf<T>::value, false, kInstance);
  }
  T& get() const { return *static_cast<T*>(address()); }
};

// What a destructor function receives: the object taken over from Python
// (null for None), to be destroyed through live_objects::Destroy.
template <typename T>
struct Disowned {
  T* object;
  live_objects::Serial serial;
};

template <typename T>
class DisownArg : public PointerArg {
 public:
  static bool Accepts(PyObject* o) { return ClassPointerArg<T>::Accepts(o); }
  bool Convert(PyObject* o, const ArgRef& ref) {
    if (!PointerArg::Convert(o, ref, NativeTypeOf<T>::value, false, kNullable)) return false;
    Disown();
    return true;
  }
  Disowned<T> get() const { return {static_cast<T*>(address()), serial()}; }
};

}  // namespace argconv
