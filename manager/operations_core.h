// The manager's own methods: lifetime, callback, the objects it lends.
#pragma once

#include "manager/operation.h"

namespace ops {

using CoreOperations = OperationList<
    MgrFn<"Destroy", "", &PyDBAccessMgr::Destroy>,
    MgrFn<"SetPyCallback", "PyObject * callback", &PyDBAccessMgr::SetPyCallback>,
    MgrFn<"getDBAccessThreadMgr", "", &PyDBAccessMgr::getDBAccessThreadMgr>,
    MgrFn<"GetIZNTinyDB", "", &PyDBAccessMgr::GetIZNTinyDB>,
    MgrFn<"CreateNewIZNTinyDB", "", &PyDBAccessMgr::CreateNewIZNTinyDB>>;

}  // namespace ops
