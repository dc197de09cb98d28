// The history conversion: the fields of each clip's steps (HistoryFieldResult,
// the output of ReadHistoryEx and the asynchronous key 514) to
// {clip id: {step id: {field name: value}}}. All calls need the interpreter
// lock.
#pragma once

#include <Python.h>

#include "tasks/tasks.h"

// One dictionary per id of `ids`, in list order, under the id: the clip's
// steps, each the dictionary of its fields (integers first, then texts), or
// an empty dictionary for a clip without steps. None for a null output or
// null ids. New reference, or null with a Python error set.
PyObject* HistoryToPython(const HistoryFieldResult* output, const IdList* ids);
// The same, then deletes the output.
PyObject* TakeHistoryOutput(HistoryFieldResult* output, const IdList* ids);
