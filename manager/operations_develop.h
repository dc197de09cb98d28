// Develop history and develop settings.
#pragma once

#include "manager/operation.h"

namespace ops {

using DevelopOperations = OperationList<>;

}  // namespace ops
