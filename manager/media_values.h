// Python values of the media operations. Need the interpreter lock.
#pragma once

#include <Python.h>

#include "tasks/tasks.h"

// The video-metadata dictionary of GetVideoMetadata: "FileMetadata" and
// "VideoMetadata" (41 entries in the order the task selects them), each when
// its part exists. None for a null result. Deletes `result`.
PyObject* TakeVideoMetadataOutput(VideoMetadataResult* result);
