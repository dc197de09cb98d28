// Conversions between Python values and the records of the stroke, mask
// and tracking operations. All need the interpreter lock.
//
// Byte payloads become byte strings (bytes on Python 3, str on 2.7) of their
// exact size; narrow texts the tables store become unicode, read as UTF-8 up
// to their terminator (invalid sequences become U+FFFD).
#pragma once

#include <Python.h>

#include "tasks/tasks.h"

// One point per list item: (x, y, z) from an item that is a tuple of exactly
// three numbers, (0, 0, 0) from any other item. False, and nothing added,
// unless `list` is a list.
bool ListToPointList(PyObject* list, PointList* out);

// An int (plain int on 2.7).
PyObject* IntToPython(int32_t value);

// Output conversions. Each takes over the output object and deletes it;
// null gives None.
// {StrokeID: [ImageID, Type, Parameter, StrokePoints]}, a later duplicate
// id replacing an earlier one.
PyObject* TakeStrokeListOutput(StrokeList* list);
// {SelectionMaskID: [ImageID, payload]}: a byte string when the mask was
// read as a block, else unicode.
PyObject* TakeSelectionMaskListOutput(SelectionMaskList* list);
// {"ImageID", "MaskID", "IncrementalID", "StrokeStep", "SelectionStroke",
// "SelectionMask", "ReferenceID", "RefOffset"}; the payloads byte strings
// or unicode by the record's form, None where the record holds no block.
PyObject* TakeReferenceMaskOutput(MagicMaskRecord* record);
// {SelectionID: {... as above, "SelectionStroke" unicode, "SelectionMask"
// a list of (x, y, z) float tuples parsed from the mask text, [] when it
// does not parse}}.
PyObject* TakeMagicMaskMapOutput(MagicMaskMap* map);
// The stream's bytes.
PyObject* TakeTrackHistoryOutput(TrackHistoryStream* stream);
