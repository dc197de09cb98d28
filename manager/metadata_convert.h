// The metadata conversion: a MetadataExResult (clip id -> field name ->
// value, integer and text fields apart) as the nested dictionary the caller
// receives, { clip id: { field name: value } }.
//
// Shared by every operation whose task leaves a MetadataExResult in
// TaskArgs::output (GetMetadataEx, GetDevelopSettingEx) and by their
// asynchronous variants, whose results arrive under key 512
// (AsyncOutputShape::kMetadata, registered here). Needs the interpreter lock.
#pragma once

#include <Python.h>

#include "tasks/tasks.h"

// One entry per id of `ids`, in list order (a later duplicate id replaces
// the earlier entry with the same content): a dictionary of the clip's
// integer fields, then its text fields (a name in both ends with the text),
// unicode names; an empty dictionary for a clip without fields. None for a
// null result or a null id list. The result stays the caller's. A new
// reference, or null with a Python error set.
PyObject* MetadataExToDict(const MetadataExResult* result, const IdList* ids);

// MetadataExToDict, then deletes `result`.
PyObject* TakeMetadataExOutput(MetadataExResult* result, const IdList* ids);
