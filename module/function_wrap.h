// The one mechanism behind every function of the module.
//
// A function is described once, by its module name, the native types of its
// arguments as the messages and prototypes name them, and the C++ callable:
//
//   Function<"PyDBAccessMgr_OpenDB", "WCHAR *", &PyDBAccessMgr::OpenDB>
//
// The C++ parameter types are deduced from the callable and pick each
// argument's converter (arg_convert.h); the type list only supplies the names
// ('int' or 'INT' or 'BOOL' or 'SETTING_TYPE' for an int32_t, ...) and is
// checked against the deduced types at compile time. A method's instance is
// its first argument and is not listed; a callable that is not a member
// function takes the instance as a `T&` first parameter. The result is
// converted by its C++ type: int32_t -> int, void -> None, PyObject* -> as
// built, T* -> a pointer Python does not own, Owned<T> -> one it owns.
//
// An overloaded function lists its variants, dispatched by argument count
// and kind checks, with the prototype name used in its NotImplementedError:
//
//   Overloaded<"PyDBAccessMgr_CreateDB", "CreateDB",
//              Variant<"WCHAR *,int", &PyDBAccessMgr::CreateDB>,
//              Variant<"WCHAR *", +[](PyDBAccessMgr& m, const char16_t* p) { ... }>>
//
// Def<F>() makes the PyMethodDef of either.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "manager/operation.h"
#include "module/arg_convert.h"
#include "module/live_objects.h"
#include "module/pointer_object.h"
#include "module/py_compat.h"

namespace fnwrap {

// A constructor's result: a new object that Python owns.
template <typename T>
struct Owned {
  T* object;
};

template <typename T, typename... A>
Owned<T> New(A... args) {
  return {new (std::nothrow) T(args...)};
}

// A destructor function: destroys the object taken over from Python, once
// the calls using it have returned. None does nothing.
template <typename T>
void Delete(argconv::Disowned<T> p) {
  if (p.object) live_objects::Destroy(p.object, NativeTypeOf<T>::value, p.serial);
}

// Records the proxy class built around returned pointers of type T.
template <NativeType T>
PyObject* RegisterClass(PyObject* cls) {
  return pointer_object::RegisterProxyClass(T, cls);
}

// --- Argument kinds, by C++ parameter type --------------------------------

template <typename T>
concept Registered = requires { NativeTypeOf<std::remove_cv_t<T>>::value; };

constexpr bool OneOf(std::string_view name, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (a == name) return true;
  return false;
}

// "PyDBAccessMgr" for PyDBAccessMgr (its native type name without " *").
template <typename T>
constexpr std::string_view ClassName() {
  std::string_view name = NativeTypeOf<T>::kName;
  while (!name.empty() && (name.back() == '*' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

template <typename P>
struct ArgKind;  // no converter for this parameter type

template <>
struct ArgKind<int32_t> {
  using Converter = argconv::Int32Arg;
  static constexpr bool Allows(std::string_view n) {
    return OneOf(n, {"int", "INT", "BOOL", "SETTING_TYPE"});
  }
};
template <>
struct ArgKind<bool> {
  using Converter = argconv::BoolArg;
  static constexpr bool Allows(std::string_view n) { return n == "bool"; }
};
template <>
struct ArgKind<long> {
  using Converter = argconv::Int64Arg;
  static constexpr bool Allows(std::string_view n) { return n == "LONGLONG"; }
};
template <>
struct ArgKind<long long> : ArgKind<long> {};
template <>
struct ArgKind<unsigned long> {
  static_assert(sizeof(unsigned long) == sizeof(void*), "ULONG_PTR is pointer-sized");
  using Converter = argconv::UintPtrArg;
  static constexpr bool Allows(std::string_view n) { return n == "ULONG_PTR"; }
};
template <>
struct ArgKind<const char16_t*> {
  using Converter = argconv::WideTextArg;
  static constexpr bool Allows(std::string_view n) { return OneOf(n, {"WCHAR *", "WCHAR const *"}); }
};
template <>
struct ArgKind<char*> {
  using Converter = argconv::ByteTextArg;
  static constexpr bool Allows(std::string_view n) { return n == "char *"; }
};
template <>
struct ArgKind<const char*> : ArgKind<char*> {};
// A byte string with its length.
template <>
struct ArgKind<ByteString> {
  using Converter = argconv::ByteStringArg;
  static constexpr bool Allows(std::string_view n) { return n == "char *"; }
};
template <>
struct ArgKind<PyObject*> {
  using Converter = argconv::ObjectArg;
  static constexpr bool Allows(std::string_view n) { return n == "PyObject *"; }
};
template <>
struct ArgKind<void*> {
  using Converter = argconv::VoidPointerArg;
  static constexpr bool Allows(std::string_view n) { return n == "void *"; }
};
template <Registered T>
struct ArgKind<T*> {
  using Converter = argconv::ClassPointerArg<T>;
  static constexpr bool Allows(std::string_view n) { return n == NativeTypeOf<T>::kName; }
};
template <Registered T>
struct ArgKind<argconv::Disowned<T>> {
  using Converter = argconv::DisownArg<T>;
  static constexpr bool Allows(std::string_view n) { return n == NativeTypeOf<T>::kName; }
};
// The instance: never listed, its name is its class's.
template <Registered T>
struct ArgKind<T&> {
  using Converter = argconv::InstanceArg<T>;
  static constexpr bool kInstance = true;
  static constexpr std::string_view kName = NativeTypeOf<T>::kName;
};

template <typename P>
constexpr bool IsInstance() {
  if constexpr (requires { ArgKind<P>::kInstance; }) {
    return ArgKind<P>::kInstance;
  } else {
    return false;
  }
}

// --- Results -----------------------------------------------------------------

inline PyObject* ToPython(int32_t value) { return pycompat::IntFrom(value); }
inline PyObject* ToPython(PyObject* value) {
  if (value || PyErr_Occurred()) return value;
  Py_RETURN_NONE;
}
template <Registered T>
PyObject* ToPython(T* value) {
  return pointer_object::FromLent(value, NativeTypeOf<T>::value);
}
template <Registered T>
PyObject* ToPython(Owned<T> value) {
  if (!value.object) return PyErr_NoMemory();
  return pointer_object::FromNew(value.object, NativeTypeOf<T>::value);
}

// --- Callables ---------------------------------------------------------------

template <auto Fn>
struct Callable;
template <typename R, typename C, typename... A, R (C::*F)(A...)>
struct Callable<F> {
  using Result = R;
  using Params = std::tuple<C&, A...>;
  static R Call(C& self, A... args) { return (self.*F)(args...); }
};
template <typename R, typename C, typename... A, R (C::*F)(A...) const>
struct Callable<F> {
  using Result = R;
  using Params = std::tuple<C&, A...>;
  static R Call(C& self, A... args) { return (self.*F)(args...); }
};
template <typename R, typename... A, R (*F)(A...)>
struct Callable<F> {
  using Result = R;
  using Params = std::tuple<A...>;
  static R Call(A... args) { return F(args...); }
};

// --- Type lists --------------------------------------------------------------

// "WCHAR *,int" -> {"WCHAR *", "int"}; "" -> {}.
constexpr size_t CountTypes(std::string_view list) {
  if (list.empty()) return 0;
  size_t n = 1;
  for (char c : list) n += c == ',';
  return n;
}
// One entry of a type list: its native type and, when given, the argument's
// name after it ("int kind", "WCHAR * pwzPath", "WCHAR *pwzPath"). A type
// of one word or ending in '*' alone has no name ("int", "WCHAR const *").
struct ListedArg {
  std::string_view type;
  std::string_view name;
};

constexpr bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr ListedArg SplitEntry(std::string_view entry) {
  size_t begin = 0, end = entry.size();
  while (begin < end && entry[begin] == ' ') ++begin;
  while (end > begin && entry[end - 1] == ' ') --end;
  size_t word = end;
  while (word > begin && IsNameChar(entry[word - 1])) --word;
  if (word == end || word == begin || (entry[word - 1] != ' ' && entry[word - 1] != '*'))
    return {entry.substr(begin, end - begin), {}};
  size_t type_end = word;
  while (type_end > begin && entry[type_end - 1] == ' ') --type_end;
  return {entry.substr(begin, type_end - begin), entry.substr(word, end - word)};
}

template <ops::Name List>
constexpr auto SplitTypes() {
  constexpr std::string_view list = List.view();
  std::array<ListedArg, CountTypes(list)> entries{};
  size_t start = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A plain scan: GCC 12 cannot evaluate string_view::find at compile
    // time when built with -fsanitize=undefined.
    size_t end = start;
    while (end < list.size() && list[end] != ',') ++end;
    entries[i] = SplitEntry(list.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

template <typename Params, ops::Name List>
struct ArgNames {
  static constexpr size_t kArity = std::tuple_size_v<Params>;
  static constexpr auto kListed = SplitTypes<List>();

  template <size_t... I>
  static constexpr size_t CountListed(std::index_sequence<I...>) {
    return (size_t{0} + ... + (IsInstance<std::tuple_element_t<I, Params>>() ? 0 : 1));
  }
  static constexpr bool kCountMatches =
      CountListed(std::make_index_sequence<kArity>()) == kListed.size();

  // Every argument's type name (the instance's from its class, the others
  // listed) and argument name ("self" for the instance, "" when unnamed).
  template <size_t... I>
  static constexpr auto Build(std::index_sequence<I...>, bool arguments) {
    std::array<std::string_view, kArity> names{};
    size_t next = 0;
    [[maybe_unused]] auto one = [&](auto tag) -> std::string_view {
      using P = typename decltype(tag)::type;
      if constexpr (IsInstance<P>()) {
        return arguments ? std::string_view("self") : ArgKind<P>::kName;
      } else {
        if (next >= kListed.size()) return {};
        const ListedArg& listed = kListed[next++];
        return arguments ? listed.name : listed.type;
      }
    };
    ((names[I] = one(std::type_identity<std::tuple_element_t<I, Params>>{})), ...);
    return names;
  }
  static constexpr auto kNames = Build(std::make_index_sequence<kArity>(), false);
  static constexpr auto kArguments = Build(std::make_index_sequence<kArity>(), true);

  template <size_t... I>
  static constexpr bool AllAllowed(std::index_sequence<I...>) {
    [[maybe_unused]] auto fits = [](auto tag, std::string_view name) {
      using P = typename decltype(tag)::type;
      if constexpr (IsInstance<P>()) {
        return true;
      } else {
        return ArgKind<P>::Allows(name);
      }
    };
    return (fits(std::type_identity<std::tuple_element_t<I, Params>>{}, kNames[I]) && ...);
  }
  static constexpr bool kNamesFit = AllAllowed(std::make_index_sequence<kArity>());
};

// --- Documentation -----------------------------------------------------------
//
// Every function's docstring is made from its declaration: its signature in
// Python terms (argument names, kinds and defaults, the result's kind), a
// line per argument, what it returns, its failure value and what it raises.
// On Python 3 it starts with the text signature inspect.signature() reads
// ("name(a, b=0, /)\n--\n\n"). Then come the typed lines, one per variant
// unless the defaults of the left-out arguments are known:
//
//   PyDBAccessMgr_CreateDB(self: PyDBAccessMgr, path: str, kind: int = 0) -> int
//
// python/gen_proxy.py copies the docstrings into the proxy and derives the
// stub PyDBAccessMgr.pyi from the typed lines. Kinds are written as Python 3
// annotations and spelt for the interpreter by pycompat::KindText.

struct DocArg {
  std::string name;
  std::string kind;
  std::string accepts;
  std::string native;
};
struct DocVariant {
  std::vector<DocArg> args;
  // Default texts of the last arguments ("0", "True"), last one last.
  std::vector<std::string> defaults;
};
struct DocResult {
  std::string kind = "Any";
  std::string meaning;
  std::string failure;  // the failure value's repr; "" when none is declared
};

// An argument's Python kind and what it accepts, by its native type name.
inline DocArg DescribeNative(std::string_view name, std::string_view native, bool instance) {
  struct Entry {
    std::string_view native, kind, accepts;
  };
  static constexpr Entry kTable[] = {
      {"int", "int", "an integer that fits in 32 bits, True and False too"},
      {"INT", "int", "an integer that fits in 32 bits, True and False too"},
      {"BOOL", "int", "an integer that fits in 32 bits, True and False too"},
      {"SETTING_TYPE", "int", "an integer that fits in 32 bits, True and False too"},
      {"bool", "bool", "True, False or an integer (nonzero is true)"},
      {"LONGLONG", "int", "an integer that fits in 64 bits"},
      {"ULONG_PTR", "int", "a non-negative integer"},
      {"WCHAR *", "str", "unicode text only"},
      {"WCHAR const *", "str", "unicode text only"},
      {"char *", "Optional[bytes]", "a byte string; None for none"},
      {"PyObject *", "Any", "any object, passed on as it is"},
      {"void *", "Any", "a pointer object; None for none"},
  };
  DocArg a{std::string(name), "Any", "", std::string(native)};
  for (const Entry& e : kTable) {
    if (e.native == native) {
      a.kind = e.kind;
      a.accepts = e.accepts;
      return a;
    }
  }
  for (int t = 0; t < kNativeTypeCount; ++t) {
    std::string_view type = NativeTypeName(static_cast<NativeType>(t));
    if (type != native) continue;
    std::string cls(type.substr(0, type.find(' ')));
    if (instance) {
      a.kind = cls;
      a.accepts = "the instance, its proxy or pointer object";
    } else {
      a.kind = "Optional[" + cls + "]";
      a.accepts = "its proxy or pointer object; None for none";
    }
  }
  return a;
}

// A result described by its C++ type alone.
template <typename R>
struct ResultKind {
  static DocResult Describe() { return {}; }
};
template <>
struct ResultKind<void> {
  static DocResult Describe() { return {"None", "", ""}; }
};
template <>
struct ResultKind<int32_t> {
  static DocResult Describe() { return {"int", "", ""}; }
};
template <>
struct ResultKind<PyObject*> {
  static DocResult Describe() { return {"Any", "the object the operation builds", ""}; }
};
template <Registered T>
struct ResultKind<T*> {
  static DocResult Describe() {
    return {"Optional[" + std::string(ClassName<T>()) + "]", "the object, which Python does not own; None for none",
            ""};
  }
};
template <Registered T>
struct ResultKind<Owned<T>> {
  static DocResult Describe() { return {std::string(ClassName<T>()), "a new object that Python owns", ""}; }
};

// The text of a failure value: an int, or a Python object's repr (taking the
// reference).
inline std::string FailureText(int32_t value) { return std::to_string(value); }
inline std::string FailureText(PyObject* value) {
  std::string text = value ? pycompat::ReprText(value) : "None";
  Py_XDECREF(value);
  return text;
}

// A pointer result's failure value is null: None.
template <Registered T>
std::string FailureText(T* value) {
  return value ? "<" + std::string(ClassName<T>()) + ">" : "None";
}

inline std::string DocArgName(const DocArg& a, size_t i) {
  return a.name.empty() ? "arg" + std::to_string(i + 1) : a.name;
}

inline std::string TypedLine(std::string_view name, const DocVariant& v, const DocResult& r) {
  std::string line(name);
  line += '(';
  const size_t first_default = v.args.size() - v.defaults.size();
  for (size_t i = 0; i < v.args.size(); ++i) {
    if (i) line += ", ";
    line += DocArgName(v.args[i], i) + ": " + pycompat::KindText(v.args[i].kind);
    if (i >= first_default) line += " = " + v.defaults[i - first_default];
  }
  return line + ") -> " + pycompat::KindText(r.kind);
}

inline std::string BuildDoc(std::string_view name, const std::vector<DocVariant>& variants,
                            const DocResult& result, bool overloaded) {
  std::string doc;
  if (pycompat::kTextSignatures && variants.size() == 1) {
    const DocVariant& v = variants.front();
    const size_t first_default = v.args.size() - v.defaults.size();
    doc += name;
    doc += '(';
    for (size_t i = 0; i < v.args.size(); ++i) {
      doc += DocArgName(v.args[i], i);
      if (i >= first_default) doc += "=" + v.defaults[i - first_default];
      doc += ", ";
    }
    doc += v.args.empty() ? ")" : "/)";
    doc += "\n--\n\n";
  }
  for (const DocVariant& v : variants) doc += TypedLine(name, v, result) + "\n";

  // Each argument once, in order, with what it accepts; names aligned.
  std::vector<std::string> seen;
  bool address = false;
  size_t longest = 0, width = 0;
  for (const DocVariant& v : variants) {
    longest = std::max(longest, v.args.size());
    for (size_t i = 0; i < v.args.size(); ++i) width = std::max(width, DocArgName(v.args[i], i).size());
  }
  for (const DocVariant& v : variants) {
    const size_t first_default = v.args.size() - v.defaults.size();
    for (size_t i = 0; i < v.args.size(); ++i) {
      const DocArg& a = v.args[i];
      std::string shown = DocArgName(a, i);
      bool known = false;
      for (const std::string& n : seen) known = known || n == shown;
      if (known) continue;
      seen.push_back(shown);
      address = address || a.native == "ULONG_PTR";
      doc += (seen.size() == 1 ? "\n  " : "  ") + shown + std::string(width + 2 - shown.size(), ' ') +
             pycompat::KindText(a.kind);
      if (!a.accepts.empty()) doc += ": " + a.accepts;
      doc += " (" + a.native + ")";
      if (i >= first_default) {
        doc += "; " + v.defaults[i - first_default] + " when left out";
      } else {
        size_t in = 0;
        for (const DocVariant& w : variants) in += i < w.args.size() ? 1 : 0;
        if (in < variants.size() || v.args.size() < longest) doc += "; may be left out";
      }
      doc += "\n";
    }
  }
  doc += "\nReturns " + pycompat::KindText(result.kind);
  if (!result.meaning.empty()) doc += ": " + result.meaning;
  doc += ".\n";
  if (!result.failure.empty())
    doc += "Failure value: " + result.failure + ", when the call cannot run (the manager destroyed, the arguments refused).\n";
  doc += "Raises TypeError when an argument does not convert";
  if (address) doc += ", OverflowError for a negative address";
  if (overloaded) doc += ", NotImplementedError when no variant takes the arguments";
  doc += ".";
  return doc;
}

// --- Functions ---------------------------------------------------------------

template <size_t N>
PyObject* TupleOf(const std::array<std::string_view, N>& texts) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(N));
  for (size_t i = 0; tuple && i < N; ++i) {
    PyObject* one = pycompat::NativeStrFromSize(texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()));
    if (!one) {
      Py_CLEAR(tuple);
      break;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), one);
  }
  return tuple;
}

// (name, (types of each variant), (argument names of each variant)); null
// with an error set when memory runs out.
inline PyObject* Described(const char* name, std::initializer_list<PyObject* (*)()> types,
                           std::initializer_list<PyObject* (*)()> arguments) {
  PyObject* parts[2] = {PyTuple_New(static_cast<Py_ssize_t>(types.size())),
                        PyTuple_New(static_cast<Py_ssize_t>(arguments.size()))};
  const std::initializer_list<PyObject* (*)()>* lists[2] = {&types, &arguments};
  for (int k = 0; k < 2; ++k) {
    Py_ssize_t i = 0;
    for (auto make : *lists[k]) {
      PyObject* one = parts[k] ? make() : nullptr;
      if (!one) {
        Py_XDECREF(parts[0]);
        Py_XDECREF(parts[1]);
        return nullptr;
      }
      PyTuple_SET_ITEM(parts[k], i++, one);
    }
  }
  return Py_BuildValue("(sNN)", name, parts[0], parts[1]);
}

// A result description as template arguments, for Function's `Returns`.
template <ops::Name Kind, ops::Name Meaning>
struct Says {
  static DocResult Describe() { return {std::string(Kind.view()), std::string(Meaning.view()), ""}; }
};

// `Returns` describes the result (a type with `static DocResult Describe()`);
// void describes it by its C++ type.
template <ops::Name Name, ops::Name Types, auto Fn, typename Returns = void>
struct Function {
  using Sig = Callable<Fn>;
  using Params = typename Sig::Params;
  using Names = ArgNames<Params, Types>;
  static constexpr size_t kArity = std::tuple_size_v<Params>;
  static constexpr const char* kName = Name.chars;

  static_assert(Names::kCountMatches,
                "the type list must name every argument after the instance");
  static_assert(Names::kNamesFit, "a listed type does not fit its C++ parameter");

  // The module's entry point (METH_VARARGS).
  static PyObject* Call(PyObject*, PyObject* args) {
    if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != static_cast<Py_ssize_t>(kArity))
      return CountError(args, std::make_index_sequence<kArity>());
    return Run(args);
  }

  // The dispatcher's kind check of a tuple of kArity arguments.
  static bool Accepts(PyObject* args) { return AcceptsEach(args, std::make_index_sequence<kArity>()); }

  // Converts a tuple of kArity arguments, calls, converts the result.
  static PyObject* Run(PyObject* args) { return RunWith(args, std::make_index_sequence<kArity>()); }

  // The native type of every argument, the instance's first.
  static PyObject* TypeNames() { return TupleOf(Names::kNames); }
  // The name of every argument ("self" for the instance, "" when unnamed).
  static PyObject* ArgumentNames() { return TupleOf(Names::kArguments); }
  // The argument types as the prototypes of an overload message list them.
  static std::string ListedTypes() {
    std::string text;
    for (size_t i = 0; i < Names::kListed.size(); ++i) {
      if (i) text += ',';
      text += Names::kListed[i].type;
    }
    return text;
  }
  // (name, (types,), (arguments,)): the module's description of the function.
  static PyObject* Describe() { return Described(kName, {&TypeNames}, {&ArgumentNames}); }

  // Its docstring and the parts overloads build theirs from.
  static std::string Doc() { return BuildDoc(kName, {DocOfVariant()}, DocOfResult(), false); }
  static DocVariant DocOfVariant() { return DocArgs(std::make_index_sequence<kArity>()); }
  static DocResult DocOfResult() {
    if constexpr (std::is_void_v<Returns>) {
      return ResultKind<typename Sig::Result>::Describe();
    } else {
      return Returns::Describe();
    }
  }

 private:
  template <size_t I>
  using ConverterAt = typename ArgKind<std::tuple_element_t<I, Params>>::Converter;

  // The interpreter's own wording for a wrong count.
  template <size_t... I>
  static PyObject* CountError(PyObject* args, std::index_sequence<I...>) {
    [[maybe_unused]] PyObject* slots[kArity + 1];
    PyArg_UnpackTuple(args, kName, kArity, kArity, &slots[I]...);
    if (!PyErr_Occurred()) PyErr_BadInternalCall();
    return nullptr;
  }

  template <size_t... I>
  static DocVariant DocArgs(std::index_sequence<I...>) {
    DocVariant v;
    (v.args.push_back(DescribeNative(Names::kArguments[I], Names::kNames[I],
                                     IsInstance<std::tuple_element_t<I, Params>>())),
     ...);
    return v;
  }

  template <size_t... I>
  static bool AcceptsEach([[maybe_unused]] PyObject* args, std::index_sequence<I...>) {
    return (ConverterAt<I>::Accepts(PyTuple_GET_ITEM(args, I)) && ...);
  }

  template <size_t... I>
  static PyObject* RunWith([[maybe_unused]] PyObject* args, std::index_sequence<I...>) {
    // No C++ exception may reach the interpreter: converting a text may run
    // out of memory as well as the call.
    try {
      std::tuple<ConverterAt<I>...> converters;
      // Left to right; the first failure stops, nothing is called.
      bool converted = (std::get<I>(converters).Convert(
                            PyTuple_GET_ITEM(args, I),
                            argconv::ArgRef{kName, static_cast<int>(I) + 1, Names::kNames[I]}) &&
                        ...);
      if (!converted) return nullptr;
      if constexpr (std::is_void_v<typename Sig::Result>) {
        Sig::Call(std::get<I>(converters).get()...);
        Py_RETURN_NONE;
      } else {
        return ToPython(Sig::Call(std::get<I>(converters).get()...));
      }
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      return nullptr;
    }
  }
};

// One variant of an overloaded function.
template <ops::Name Types, auto Fn, typename Returns = void>
struct Variant {
  template <ops::Name Name>
  using At = Function<Name, Types, Fn, Returns>;
};

template <ops::Name Name, ops::Name Proto, typename... Variants>
struct Overloaded {
  static constexpr const char* kName = Name.chars;
  using First = typename std::tuple_element_t<0, std::tuple<Variants...>>::template At<Name>;
  static DocResult DocOfResult() { return First::DocOfResult(); }

  static PyObject* Call(PyObject*, PyObject* args) {
    PyObject* result = nullptr;
    if (PyTuple_Check(args) && (Try<typename Variants::template At<Name>>(args, &result) || ...))
      return result;
    PyErr_SetString(PyExc_NotImplementedError, Message().c_str());
    return nullptr;
  }

  // One typed line per variant.
  static std::string Doc() {
    return BuildDoc(kName, {Variants::template At<Name>::DocOfVariant()...}, DocOfResult(), true);
  }
  // One typed line: the first variant's, its last arguments given these
  // defaults (the other variants leave them out).
  static std::string DocWithDefaults(std::vector<std::string> defaults) {
    DocVariant full = First::DocOfVariant();
    full.defaults = std::move(defaults);
    return BuildDoc(kName, {full}, DocOfResult(), true);
  }

  // (name, (types of each variant, ...)).
  static PyObject* Describe() {
    return Described(kName, {&Variants::template At<Name>::TypeNames...},
                     {&Variants::template At<Name>::ArgumentNames...});
  }

  // "Wrong number of arguments for overloaded function '<name>'.\n  Possible
  // C/C++ prototypes are:\n" and one "    <proto>(<types>)\n" per variant.
  static const std::string& Message() {
    static const std::string text = [] {
      std::string m = "Wrong number of arguments for overloaded function '";
      m += Name.view();
      m += "'.\n  Possible C/C++ prototypes are:\n";
      ((m += "    ", m += Proto.view(), m += "(", m += Variants::template At<Name>::ListedTypes(),
        m += ")\n"),
       ...);
      return m;
    }();
    return text;
  }

 private:
  template <typename F>
  static bool Try(PyObject* args, PyObject** result) {
    if (PyTuple_GET_SIZE(args) != static_cast<Py_ssize_t>(F::kArity) || !F::Accepts(args))
      return false;
    *result = F::Run(args);
    return true;
  }
};

// A list of functions, in table order.
template <typename... F>
struct FunctionList {};

template <typename F>
PyMethodDef Def() {
  // Made once, as the module is created (a failure value may be a Python
  // object, made with the interpreter lock held); kept for the process.
  static const std::string* doc = new std::string(F::Doc());
  return {F::kName, &F::Call, METH_VARARGS, doc->c_str()};
}

}  // namespace fnwrap
