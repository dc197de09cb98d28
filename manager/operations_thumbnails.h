// Thumbnails and the thumbnail information manager.
#pragma once

#include "manager/operation.h"

namespace ops {

using ThumbnailsOperations = OperationList<>;

}  // namespace ops
