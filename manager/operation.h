// One declaration per operation of PyDBAccessMgr.
//
// A catalogue method of the manager is not a member function: it is one row
// naming everything about it,
//
//   Op<"OpenDB", "WCHAR * path", "OpenDB Task", &TaskOpenDB, in::Text, out::FlagNot1>
//
// the method name (its module function is "PyDBAccessMgr_" + the name and
// its proxy method the name), the arguments after the instance (each its
// native type as the messages and prototypes spell it, then its name: "int
// nImageID,WCHAR * pwzPath"), the task name, the task
// function, how the arguments fill the input record (`In`), how the task's
// status and output become the Python result and what the failure value is
// (`Out`), then optionally the priority, default values for trailing
// arguments and a shortcut (a policy whose `static bool Applies(
// PyDBAccessMgr&)` may tell, on the calling thread, that the task would
// change nothing and leave no output: the call then returns what a status
// of 0 gives, without queueing). Rows are grouped per area in manager/operations_<area>.h as an
// `OperationList<...>`; module/function_table.cc lists those lists, and the
// module function, its argument conversion, its entry in the module's
// `_FUNCTIONS` description, the binding tests' function list and the
// generated proxy method all follow from the row.
//
// Every method runs the same frame (Op::Run): the failure value when the
// manager was destroyed; the input record filled on the stack (a Fill that
// returns false refuses the call: failure value, nothing queued); a TaskArgs
// for the main database; SubmitTaskAndWait; Out::Take with the task's status
// and the filled TaskArgs, with the interpreter lock held.
//
// The parts, each a small struct:
//
//   struct MyIn {                       // input policy
//     using Record = MyInput;            // the task's input record, or NoRecord
//     static bool Fill(Request<MyInput>& r, int32_t id, const char16_t* text);
//   };
//   struct MyOut {                       // result policy; R: int32_t, PyObject* or T*
//     static R Take(TaskArgs& args, int32_t status);  // owns args.output
//     static R Failure();
//   };
//
// The C++ parameters of Fill (after the Request) are the method's
// parameters: they pick the argument converters (module/arg_convert.h) and
// must fit the listed native types. Fill runs with the interpreter lock held
// and may read Python objects (lists, dictionaries). Common parts are in the
// namespaces `in` and `out` below.
//
// Asynchronous methods: AsyncOp<Method, Types, Task, Fn, In, Shape>, whose
// In::Fill(AsyncRequest&, ...) fills the heap AsyncCall (its id lists and
// nFlags) and the two caller values; the result is 1 when queued, else 0.
//
// Methods that are not one task (composites, the core) are rows too:
// MgrFn<Method, Types, &Function, Says<"int", "1 on success">>, where
// Function takes PyDBAccessMgr& first and Says tells what it returns.
//
// Docstrings and the stub tell what a result is from the row: every result
// policy has `static constexpr ResultText kResult = {"int", "1 on
// success"}` (its Python kind as a Python 3 annotation, and its meaning);
// the failure value is its Failure().
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "manager/async_call.h"
#include "manager/py_db_access_mgr.h"
#include "manager/value_convert.h"
#include "tasks/tasks.h"

namespace ops {

// A text usable as a template argument.
template <size_t N>
struct Name {
  char chars[N] = {};
  constexpr Name(const char (&text)[N]) {
    for (size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  constexpr Name() = default;
  static constexpr size_t kSize = N - 1;
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// A + B as one Name.
template <Name A, Name B>
constexpr auto Concat() {
  Name<decltype(A)::kSize + decltype(B)::kSize + 1> out;
  for (size_t i = 0; i < decltype(A)::kSize; ++i) out.chars[i] = A.chars[i];
  for (size_t i = 0; i < decltype(B)::kSize; ++i) out.chars[decltype(A)::kSize + i] = B.chars[i];
  return out;
}

// The input of an operation that takes none.
struct NoRecord {};

// What readers are told of a result (see the header comment).
struct ResultText {
  std::string_view kind;
  std::string_view meaning;
};

// A result description as template arguments (the kind, then the meaning).
template <Name Kind, Name Meaning>
struct Says {
  static constexpr ResultText kResult = {Kind.view(), Meaning.view()};
};

// The result of every asynchronous method.
struct AsyncQueued {
  static constexpr ResultText kResult = {
      "int", "1 once queued (the result arrives through the callback), 0 when refused"};
  static int32_t Failure() { return 0; }
};

// What a method fills before its task is queued.
template <typename Record>
struct Request {
  Record input{};
  uint32_t nFlags = 0;
};

// What an asynchronous method fills: the heap record (owned by the queue
// once submitted) and the two values handed back with the result.
struct AsyncRequest {
  AsyncCall& call;
  int32_t nParam1 = 0;
  int32_t nParam2 = 0;
};

// Values of trailing arguments that may be left out, last argument last:
// Defaults<0> lets CreateDB(path) stand for CreateDB(path, 0).
template <auto... Values>
struct Defaults {
  static constexpr size_t kCount = sizeof...(Values);
};
using NoDefaults = Defaults<>;

namespace detail {

template <auto Fn>
struct FillParams;
template <typename R, typename Req, typename... A, R (*F)(Req&, A...)>
struct FillParams<F> {
  using Args = std::tuple<A...>;
};

// A member function of the manager, or a function taking it first.
template <auto Fn>
struct MgrCallable;
template <typename R, typename... A, R (PyDBAccessMgr::*F)(A...)>
struct MgrCallable<F> {
  using Args = std::tuple<A...>;
  using Result = R;
  static R Call(PyDBAccessMgr& m, A... a) { return (m.*F)(a...); }
};
template <typename R, typename... A, R (*F)(PyDBAccessMgr&, A...)>
struct MgrCallable<F> {
  using Args = std::tuple<A...>;
  using Result = R;
  static R Call(PyDBAccessMgr& m, A... a) { return F(m, a...); }
};

template <typename Record>
void* InputPointer(Record& record) {
  if constexpr (std::is_same_v<Record, NoRecord>) {
    return nullptr;
  } else {
    return &record;
  }
}

}  // namespace detail

// --- Rows ------------------------------------------------------------------

// The shortcut of rows that have none.
struct NoShortcut {
  static bool Applies(PyDBAccessMgr&) { return false; }
};

template <Name Method, Name Types, Name Task, TaskFn Fn, typename In, typename Out,
          int32_t Priority = kTaskPriorityNormal, typename Default = NoDefaults,
          typename Shortcut = NoShortcut>
struct Op {
  static constexpr auto kMethod = Method;
  static constexpr auto kTypes = Types;
  using Params = typename detail::FillParams<&In::Fill>::Args;
  using Result = decltype(Out::Failure());
  using DefaultValues = Default;
  using Returns = Out;

  template <typename... A>
  static Result Run(PyDBAccessMgr& manager, A... args) {
    if (!manager.IsReady()) return Out::Failure();
    Request<typename In::Record> request;
    if (!In::Fill(request, args...)) return Out::Failure();
    TaskArgs task{};
    if (Shortcut::Applies(manager)) return Out::Take(task, 0);
    task.pDB = manager.GetIZNTinyDB();
    task.pInput = detail::InputPointer(request.input);
    task.nFlags = request.nFlags;
    const int32_t status = manager.SubmitTaskAndWait(Task.chars, Priority, Fn, &task);
    return Out::Take(task, status);
  }
};

template <Name Method, Name Types, Name Task, TaskFn Fn, typename In, AsyncOutputShape Shape>
struct AsyncOp {
  static constexpr auto kMethod = Method;
  static constexpr auto kTypes = Types;
  using Params = typename detail::FillParams<&In::Fill>::Args;
  using Result = int32_t;
  using DefaultValues = NoDefaults;
  using Returns = AsyncQueued;

  template <typename... A>
  static int32_t Run(PyDBAccessMgr& manager, A... args) {
    if (!manager.IsReady()) return 0;
    auto* call = new (std::nothrow) AsyncCall{};
    if (!call) return 0;
    AsyncRequest request{*call};
    if (!In::Fill(request, args...)) {
      delete call;
      return 0;
    }
    call->args.pDB = manager.GetIZNTinyDB();
    call->args.pInput = &call->lists;
    call->shape = Shape;
    manager.SubmitTaskAsync(Task.chars, request.nParam1, request.nParam2, Fn, &call->args);
    return 1;
  }
};

template <Name Method, Name Types, auto Fn, typename Described, typename Default = NoDefaults>
struct MgrFn {
  static constexpr auto kMethod = Method;
  static constexpr auto kTypes = Types;
  using Params = typename detail::MgrCallable<Fn>::Args;
  using Result = typename detail::MgrCallable<Fn>::Result;
  using DefaultValues = Default;
  using Returns = Described;

  template <typename... A>
  static Result Run(PyDBAccessMgr& manager, A... args) {
    return detail::MgrCallable<Fn>::Call(manager, args...);
  }
};

template <typename... Rows>
struct OperationList {};

// The rows of several lists as one list.
template <typename... Lists>
struct Join;
template <>
struct Join<> {
  using type = OperationList<>;
};
template <typename... A>
struct Join<OperationList<A...>> {
  using type = OperationList<A...>;
};
template <typename... A, typename... B, typename... Rest>
struct Join<OperationList<A...>, OperationList<B...>, Rest...> {
  using type = typename Join<OperationList<A..., B...>, Rest...>::type;
};

// --- Common input policies --------------------------------------------------
namespace in {

struct None {
  using Record = NoRecord;
  static bool Fill(Request<NoRecord>&) { return true; }
};

// One wide text; a null text becomes the empty text.
struct Text {
  using Record = TextValue;
  static bool Fill(Request<TextValue>& r, const char16_t* text) {
    r.input.wstrText = text ? text : u"";
    return true;
  }
};

struct Int {
  using Record = IntValue;
  static bool Fill(Request<IntValue>& r, int32_t value) {
    r.input.nValue = value;
    return true;
  }
};

}  // namespace in

// --- Common result policies -------------------------------------------------
namespace out {

// 1 once the task ran; 0 when the manager is gone.
struct Done {
  static constexpr ResultText kResult = {"int", "1 once the task ran"};
  static int32_t Take(TaskArgs&, int32_t) { return 1; }
  static int32_t Failure() { return 0; }
};

// 1 when the task succeeded (status 0); 0 when it failed, for instance a
// write that did not reach the file or no database open, and when the
// manager is gone.
struct Succeeded {
  static constexpr ResultText kResult = {"int", "1 when the task succeeded, 0 when it failed"};
  static int32_t Take(TaskArgs&, int32_t status) { return status == 0 ? 1 : 0; }
  static int32_t Failure() { return 0; }
};

// 1 unless the task wrote 1 (its failure flag) into output.n.
struct FlagNot1 {
  static constexpr ResultText kResult = {"int", "1 on success, 0 when the task reports failure"};
  static int32_t Take(TaskArgs& args, int32_t) { return args.output.n != 1 ? 1 : 0; }
  static int32_t Failure() { return 0; }
};

// output.n as it is; `Fail` when the manager is gone.
template <int32_t Fail>
struct OutputInt {
  static constexpr ResultText kResult = {"int", "the task's result"};
  static int32_t Take(TaskArgs& args, int32_t) { return args.output.n; }
  static int32_t Failure() { return Fail; }
};

// A TextValue as unicode; None without one.
struct Text {
  static constexpr ResultText kResult = {"Optional[str]", "the text; None when there is none"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    return TakeTextOutput(static_cast<TextValue*>(args.output.p));
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// An IntValue as int; `Absent` without one and when the manager is gone.
template <long Absent>
struct Int {
  static constexpr ResultText kResult = {"int", "the value; the failure value when there is none"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    return TakeIntOutput(static_cast<IntValue*>(args.output.p), Absent);
  }
  static PyObject* Failure() { return TakeIntOutput(nullptr, Absent); }
};

// An IdList as a list of ints; [] without one; None when the task failed
// (the ids could not be read) and when the manager is gone.
struct IdListOrEmpty {
  static constexpr ResultText kResult = {"Optional[List[int]]",
                                         "the ids; [] when there are none, None when unreadable"};
  static PyObject* Take(TaskArgs& args, int32_t status) {
    auto* ids = static_cast<IdList*>(args.output.p);
    if (status != kTaskOk) {
      delete ids;
      Py_RETURN_NONE;
    }
    return TakeIdListOutput(ids);
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

}  // namespace out

}  // namespace ops
