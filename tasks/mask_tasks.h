// Strokes, selection masks, magic masks and tracking data.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
#pragma once

#include "tasks/tasks.h"
