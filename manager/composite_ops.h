// The manager's composite operations: export, split, library copy and
// clean-up, each a fixed sequence of ordinary tasks on the manager's
// database pair (the open project and a second file they create or open and
// close again).
//
// All are called with the interpreter lock held and release it while each
// task runs, so StopExportDB (or any other method) can run on another
// Python thread meanwhile. The operations that use the second database
// object take turns per manager: one started while another runs waits for
// it, so each file is created, filled and closed by one operation. Paths
// are joined with "/"; a folder that is empty or ends in "/" gets none.
// A failed step never writes to the project itself. The new catalogues of
// the export, effect export and split are filled under a temporary name
// beside the final one (platform/pending_file.h) and appear under their name
// only once complete and closed: a process killed half-way, or a failed
// copy, leaves no cut-short catalogue there, and a later run clears what a
// killed one left.
#pragma once

#include <Python.h>

#include <cstdint>

class PyDBAccessMgr;

// Copies every table of the project into the new catalogue
// <folder>/<fileName>. 0 on success; 0x80004005 when the copy failed, when
// an export with this id is already running (answered at once, without
// waiting for a turn) or when the manager is not ready;
// ERR_CANNOT_PERPARE_VIDEO_DB when the file cannot be created (an existing
// catalogue is not overwritten); ERR_CANNOT_CLOSE_DB when closing it fails.
// Creation failure and a stop requested during the export end with the
// callback ("Export As Project Progress", exportId, 100, None), sent once
// the file is closed.
int32_t ExportWholeDB(PyDBAccessMgr& manager, const char16_t* pwzFolder, const char16_t* pwzFileName,
                      int32_t nExportID);
// Marks the running export `nExportID` as stopped (it still completes, and
// then sends its final progress event). Always 1.
int32_t StopExportDB(PyDBAccessMgr& manager, int32_t nExportID);
// The clip's rows, every develop setting and the clip's regional effects in
// the new catalogue <folder>/<fileName>, stamped with productVersion. 1 on
// success; 0 when the manager is not ready or the file cannot be created or
// closed.
int32_t ExportEffectDB(PyDBAccessMgr& manager, const char16_t* pwzFolder, const char16_t* pwzFileName,
                       const char16_t* pwzProductVersion, int32_t nVideoID);
// One new catalogue <folder>/interop_<id>.<extension> per valid clip, with
// that clip's rows, its playlist order "[id]" and focus, productVersion and
// the project's settings. 1 when every clip was written; 0 when the manager
// is not ready, there is no clip, or a clip's file could not be created,
// filled or closed (its clip is skipped, the others are still written).
int32_t SeparateDBByClip(PyDBAccessMgr& manager, const char16_t* pwzFolder, const char16_t* pwzExtension,
                         const char16_t* pwzProductVersion);
// Copies the project's File and LibraryVideo rows into the existing
// catalogue at `path`. 1 after the copy; 0 when the manager is not ready,
// the path is null or names no catalogue (nothing is created), or the copy
// or the close failed.
int32_t CopyLibrayVideoDB(PyDBAccessMgr& manager, const char16_t* pwzPath);
// Deletes the invalid clips, the undo history of the others, and the
// tracking results, magic masks, tracking streams and selection masks the
// three dictionaries do not list as in use: {clip id: {mask id: [id, ...]}}
// for the first two, {clip id: {key: selection mask id}} for the third. A
// dictionary argument that is not a dict skips its step; one that is a dict
// but not of this shape refuses the whole call (0, nothing deleted), so no
// mask in use is taken for unused. Works on pwzDBFile when given (opened and
// closed again; 0 when it is no database or its commit fails), else on the
// project. 1 after the clean-up; 0 when the manager is not ready or an
// argument is null.
int32_t ClearInvalidData(PyDBAccessMgr& manager, PyObject* pyTrackingIDData,
                         PyObject* pyMagicSelectIDData, PyObject* pySelectionMaskIDData,
                         const char16_t* pwzDBFile);
