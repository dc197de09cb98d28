// Module functions made from the manager's operation rows.
//
// RowFunction<Row>::type is the fnwrap function of one row of
// manager/operations_*.h: "PyDBAccessMgr_" + its method name, the instance
// and its listed argument types, calling Row::Run. A row with Defaults
// becomes an overloaded function with one variant per number of arguments
// left out (longest first), its prototype named by the method, as the
// interface's generated wrappers do for default arguments.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "manager/operation.h"
#include "module/function_wrap.h"

namespace fnwrap {
namespace rows {

// The length of `list` without its last `drop` comma-separated types.
constexpr size_t DroppedLength(std::string_view list, size_t drop) {
  size_t end = list.size();
  for (size_t i = 0; i < drop && end > 0; ++i) {
    size_t comma = end;
    while (comma > 0 && list[comma - 1] != ',') --comma;
    end = comma > 0 ? comma - 1 : 0;
  }
  return end;
}

template <ops::Name Types, size_t Drop>
constexpr auto DropTypes() {
  constexpr size_t n = DroppedLength(Types.view(), Drop);
  ops::Name<n + 1> out;
  for (size_t i = 0; i < n; ++i) out.chars[i] = Types.chars[i];
  return out;
}

template <typename Defaults>
struct DefaultTuple;
template <auto... Values>
struct DefaultTuple<ops::Defaults<Values...>> {
  static constexpr auto kValues = std::make_tuple(Values...);
};

template <typename Row, typename Args>
struct FullCall;
template <typename Row, typename... A>
struct FullCall<Row, std::tuple<A...>> {
  static typename Row::Result Call(PyDBAccessMgr& m, A... args) { return Row::Run(m, args...); }
};

// Row::Run with the first arguments given and the last Missing taken from
// the row's defaults.
template <typename Row, size_t Missing, typename Given>
struct ShortCall;
template <typename Row, size_t Missing, size_t... I>
struct ShortCall<Row, Missing, std::index_sequence<I...>> {
  using Full = typename Row::Params;
  static constexpr size_t kCount = Row::DefaultValues::kCount;

  template <size_t... J>
  static typename Row::Result WithDefaults(PyDBAccessMgr& m, std::index_sequence<J...>,
                                           std::tuple_element_t<I, Full>... args) {
    return Row::Run(m, args...,
                    static_cast<std::tuple_element_t<sizeof...(I) + J, Full>>(
                        std::get<kCount - Missing + J>(
                            DefaultTuple<typename Row::DefaultValues>::kValues))...);
  }
  static typename Row::Result Call(PyDBAccessMgr& m, std::tuple_element_t<I, Full>... args) {
    return WithDefaults(m, std::make_index_sequence<Missing>(), args...);
  }
};

template <typename Row>
constexpr auto kModuleName = ops::Concat<"PyDBAccessMgr_", Row::kMethod>();

// The row's result for docstrings: its policy's kResult and Failure() where
// it has them, else its C++ type.
template <typename Row>
struct Returns {
  static DocResult Describe() {
    DocResult r = ResultKind<typename Row::Result>::Describe();
    if constexpr (requires { typename Row::Returns; }) {
      Refine<typename Row::Returns>(&r);
    }
    return r;
  }
  template <typename P>
  static void Refine(DocResult* r) {
    if constexpr (requires { P::kResult; }) {
      r->kind = P::kResult.kind;
      r->meaning = P::kResult.meaning;
    }
    if constexpr (requires { P::Failure(); }) r->failure = FailureText(P::Failure());
  }
};

template <typename V>
std::string DefaultText(V value) {
  if constexpr (std::is_same_v<V, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return "None";
  } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
    return std::to_string(static_cast<long long>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    std::ostringstream text;
    text << std::showpoint << value;
    return text.str();
  } else {
    return "...";
  }
}
template <auto... Values>
std::vector<std::string> DefaultTexts(ops::Defaults<Values...>) {
  return {DefaultText(Values)...};
}

template <typename Row, typename Missing>
struct Overloads;
template <typename Row, size_t... K>
struct Overloads<Row, std::index_sequence<K...>> {
  static constexpr size_t kArity = std::tuple_size_v<typename Row::Params>;
  using Base = Overloaded<
      kModuleName<Row>, Row::kMethod,
      Variant<Row::kTypes, &FullCall<Row, typename Row::Params>::Call, Returns<Row>>,
      Variant<DropTypes<Row::kTypes, K + 1>(),
              &ShortCall<Row, K + 1, std::make_index_sequence<kArity - (K + 1)>>::Call,
              Returns<Row>>...>;
  // Documented as one signature with the row's defaults.
  struct type : Base {
    static std::string Doc() { return Base::DocWithDefaults(DefaultTexts(typename Row::DefaultValues{})); }
  };
};

}  // namespace rows

template <typename Row, bool Overload = (Row::DefaultValues::kCount > 0)>
struct RowFunction {
  using type = Function<rows::kModuleName<Row>, Row::kTypes,
                        &rows::FullCall<Row, typename Row::Params>::Call, rows::Returns<Row>>;
};
template <typename Row>
struct RowFunction<Row, true> {
  using type = typename rows::Overloads<
      Row, std::make_index_sequence<Row::DefaultValues::kCount>>::type;
};

}  // namespace fnwrap
