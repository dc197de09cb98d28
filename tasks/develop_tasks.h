// Develop history steps and develop settings.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
#pragma once

#include "tasks/tasks.h"
