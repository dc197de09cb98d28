// The module's functions: the few that are not manager operations, and one
// per row of manager/operations.h. Adding an operation is one row in its
// area's file; its function, its description in `_FUNCTIONS` and (through
// that) its proxy method follow.
#include "module/function_table.h"

#include "db/zn_tiny_db.h"
#include "manager/operations.h"
#include "manager/py_db_access_mgr.h"
#include "module/function_wrap.h"
#include "module/operation_functions.h"
#include "module/thumbnail_functions.h"

namespace function_table {
namespace {

using fnwrap::Function;
using fnwrap::Overloaded;
using fnwrap::Variant;

// An alias of the list type, so the specialisations below can match on the functions inside it.
template <typename... F>
using Functions = fnwrap::FunctionList<F...>;

// The functions of several lists as one list.
template <typename... Lists>
struct Concat;
// Ends the recursion: a single list left is the result.
template <typename... A>
struct Concat<Functions<A...>> {
  using type = Functions<A...>;
};
// Joins the first two lists and repeats with the rest, keeping the order: (a, b), (c), (d) becomes
// (a, b, c), (d) and then (a, b, c, d).
template <typename... A, typename... B, typename... Rest>
struct Concat<Functions<A...>, Functions<B...>, Rest...> {
  using type = typename Concat<Functions<A..., B...>, Rest...>::type;
};

template <typename Before, typename Rows, typename After>
struct Assemble;
// Opens all three lists at once and turns each operation row into its function type, placed
// between the other two lists. The resulting order is the one both Methods and Describe follow.
template <typename... B, typename... R, typename... A>
struct Assemble<Functions<B...>, ops::OperationList<R...>, Functions<A...>> {
  using type = Functions<B..., typename fnwrap::RowFunction<R>::type..., A...>;
};

// The proxy layer's registration calls.
using Registers = fnwrap::Says<"None", "None; the class is the one the module builds for that type">;

using Leading = Concat<Functions<
    Function<"InitSQLiteDllPath", "WCHAR * path", &InitSQLiteDllPath>>,
    fnwrap::ThumbnailClassFunctions, Functions<
    Overloaded<"new_PyDBAccessMgr", "PyDBAccessMgr",
               Variant<"int nThreadCount,WCHAR const * pwzSQLiteDllPath,WCHAR const * pwzRegistryKey",
                       &fnwrap::New<PyDBAccessMgr, int32_t, const char16_t*, const char16_t*>>,
               Variant<"int nThreadCount,WCHAR const * pwzSQLiteDllPath", &fnwrap::New<PyDBAccessMgr, int32_t, const char16_t*>>,
               Variant<"int nThreadCount", &fnwrap::New<PyDBAccessMgr, int32_t>>,
               Variant<"", &fnwrap::New<PyDBAccessMgr>>>,
    Function<"delete_PyDBAccessMgr", "PyDBAccessMgr * self", &fnwrap::Delete<PyDBAccessMgr>>>>::type;

using Trailing = Concat<Functions<
    Function<"PyDBAccessMgr_CallbackManger", "ULONG_PTR address",
             &PyDBAccessMgr::CallbackMangerFromAddress,
             fnwrap::Says<"int", "1 once the queued record ran and delivered, 0 for an address that "
                                 "names no record still queued">>>,
    fnwrap::EncodeBufferFunctions, Functions<
    // The proxy layer's registration calls.
    Function<"PyThumbnailInfo_swigregister", "PyObject * cls",
             &fnwrap::RegisterClass<NativeType::kThumbnailInfo>, Registers>,
    Function<"PyThumbnailInfoMgr_swigregister", "PyObject * cls",
             &fnwrap::RegisterClass<NativeType::kThumbnailInfoMgr>, Registers>,
    Function<"PyDBAccessMgr_swigregister", "PyObject * cls",
             &fnwrap::RegisterClass<NativeType::kManager>, Registers>>>::type;

using All = Assemble<Leading, ops::AllOperations, Trailing>::type;

// The parameter is an empty tag whose type alone matters: it lets the compiler deduce the
// functions.
template <typename... F>
PyMethodDef* MethodsOf(Functions<F...>) {
  // Static because Python keeps pointers to these entries after the module is created. The array
  // is filled on the first call, which also builds the docstrings and so needs the interpreter
  // lock; later calls return the same array. The null entry marks its end.
  static PyMethodDef defs[] = {fnwrap::Def<F>()..., {nullptr, nullptr, 0, nullptr}};
  return defs;
}

template <typename... F>
PyObject* DescribeAll(Functions<F...>) {
  // Function pointers turn the type list into something a plain loop can walk, so it can stop at
  // the first failure.
  PyObject* (*describe[])() = {&F::Describe...};
  PyObject* all = PyTuple_New(static_cast<Py_ssize_t>(sizeof...(F)));
  for (size_t i = 0; all && i < sizeof...(F); ++i) {
    PyObject* one = describe[i]();
    if (!one) {
      // Drops the tuple with the descriptions stored so far; the loop ends and null is returned
      // with the error that the failed description set.
      Py_CLEAR(all);
      break;
    }
    // The tuple takes over the reference, so it is not released here.
    PyTuple_SET_ITEM(all, static_cast<Py_ssize_t>(i), one);
  }
  return all;
}

}  // namespace

PyMethodDef* Methods() { return MethodsOf(All{}); }

PyObject* Describe() { return DescribeAll(All{}); }

// The registry calls back with an untyped pointer, so each class needs a function that casts to
// the real type before deleting; a delete through void* would not run the destructor. The
// thumbnail classes register theirs in their own module.
void InstallDestroyers() {
  // Through the virtual destructor, which runs Destroy first.
  live_objects::SetDestroyer(NativeType::kManager,
                             [](void* p) { delete static_cast<PyDBAccessMgr*>(p); });
  thumbnail_functions::InstallDestroyers();
}

}  // namespace function_table
