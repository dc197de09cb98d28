// Copying tables and clip data from one database into another.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
#pragma once

#include "tasks/tasks.h"
