// The manager's own methods: lifetime, callback, the objects it lends.
#pragma once

#include "manager/operation.h"

namespace ops {

using CoreOperations = OperationList<
    MgrFn<"Destroy", "", &PyDBAccessMgr::Destroy,
          Says<"int", "1; the project is closed and the workers stopped, also on a second call">>,
    MgrFn<"SetPyCallback", "PyObject * callback", &PyDBAccessMgr::SetPyCallback,
          Says<"int", "1; the object is the callback from now on">>,
    MgrFn<"getDBAccessThreadMgr", "", &PyDBAccessMgr::getDBAccessThreadMgr,
          Says<"Optional[CDBAccessThreadMgr]",
               "the task thread manager, which the manager keeps owning; None once destroyed">>,
    MgrFn<"GetIZNTinyDB", "", &PyDBAccessMgr::GetIZNTinyDB,
          Says<"Optional[IZNTinyDB]",
               "the main database object, which the manager keeps owning; None once destroyed">>,
    MgrFn<"CreateNewIZNTinyDB", "", &PyDBAccessMgr::CreateNewIZNTinyDB,
          Says<"None", "None; the main database object is a new, unopened one">>>;

}  // namespace ops
