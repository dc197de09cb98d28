// Media import, file records, clip records and metadata.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
#pragma once

#include "tasks/tasks.h"
