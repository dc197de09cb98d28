// Export, split, library copy and clean-up: several tasks on the database pair.
#pragma once

#include "manager/operation.h"

namespace ops {

using CompositesOperations = OperationList<>;

}  // namespace ops
