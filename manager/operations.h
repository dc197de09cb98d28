// Every operation of PyDBAccessMgr, area by area (see manager/operation.h).
#pragma once

#include "manager/operations_composites.h"
#include "manager/operations_core.h"
#include "manager/operations_database.h"
#include "manager/operations_develop.h"
#include "manager/operations_luts.h"
#include "manager/operations_masks.h"
#include "manager/operations_media.h"
#include "manager/operations_thumbnails.h"
#include "manager/operations_variables.h"

namespace ops {

using AllOperations =
    Join<CoreOperations, DatabaseOperations, VariableOperations, MediaOperations,
         DevelopOperations, MasksOperations, ThumbnailsOperations, LutsOperations,
         CompositesOperations>::type;

namespace detail {

template <Name Method, typename List>
struct Find;
template <Name Method, typename Row, typename... Rest>
struct Find<Method, OperationList<Row, Rest...>> {
  using type = std::conditional_t<Row::kMethod.view() == Method.view(), Row,
                                  typename Find<Method, OperationList<Rest...>>::type>;
};
template <Name Method>
struct Find<Method, OperationList<>> {
  using type = void;
};

}  // namespace detail

// The row of a method, for C++ callers and tests: Row<"Sync">::Run(mgr).
template <Name Method>
using Row = typename detail::Find<Method, AllOperations>::type;

}  // namespace ops
