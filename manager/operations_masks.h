// Strokes, selection masks, magic masks and tracking data.
#pragma once

#include "manager/operation.h"

namespace ops {

using MasksOperations = OperationList<>;

}  // namespace ops
