// Media import, file records, clip records and metadata.
#pragma once

#include "manager/operation.h"

namespace ops {

using MediaOperations = OperationList<>;

}  // namespace ops
