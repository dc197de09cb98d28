// LUT records and copying clip data.
#pragma once

#include "manager/operation.h"

namespace ops {

using LutsOperations = OperationList<>;

}  // namespace ops
