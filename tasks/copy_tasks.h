// Copying tables and clip data from one database into another.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
//
// Each operation copies from args->pDB (the source) into args->pTargetDB
// (the destination), except CopyRegionalDataFromOtherVideo, which copies
// within pDB. Rows move through IZNTinyDB::CopyTableResult and keep their
// ids; a row the destination refuses (its id taken, say) is skipped. After
// a copy the destination's LocalID_Counter never lies below an id it holds
// in the tables that draw from it, so its next id cannot collide with a
// copied row.
#pragma once

#include <cstdint>
#include <vector>

#include "tasks/tasks.h"

// One clip of CopyTableByImageIDs: 0, or the failure status of its copy.
struct VideoCopyResult {
  int32_t nVideoID;
  int32_t nStatus;
};
struct VideoCopyResultList {
  std::vector<VideoCopyResult> results;  // in the order of the input ids
};

// CopyRegionalDataFromOtherVideo.
struct RegionalCopyInput {
  int32_t nFromVideoID;
  int32_t nToVideoID;
};

// no input; output unchanged; always 0. Copies Settings; a failure is
// ignored and the counter is not touched.
int32_t TaskCopySettingsTable(TaskArgs* args);
// no input; output unchanged. Copies File, Video, LibraryVideo,
// ImageDevelopSetting, ImageDevelopHistoryStep, VariableTable, Stroke,
// SelectionMask, MagicMask, TrackResult, Settings and LUT, in that order,
// then sets the destination's counter to the source's next id. E_FAIL when
// either database is null; 1 when a table copy fails (the copy stops there,
// the tables before it stay, the counter is not set); else 0.
int32_t TaskCopyAllTables(TaskArgs* args);
// no input; output unchanged. Copies File and LibraryVideo as
// CopyAllTables does; 1 when either database is null or a copy fails.
int32_t TaskCopyLibraryVideoTable(TaskArgs* args);
// in IntValue clip id; output unchanged; always 0. Copies the clip
// (CopyVideo), every ImageDevelopSetting row of the source, and the clip's
// regional effects (CopyRegionalEffect); the first failing step is logged
// and the later ones skipped; the counter is set in every case.
int32_t TaskCopyEffectTables(TaskArgs* args);
// in IdList clip ids; output.p a new VideoCopyResultList, one entry per id;
// always 0 (2 when the list cannot be allocated, nothing copied). Per clip:
// its develop setting and current history step (CopyDevelopData), then
// CopyVideo and CopyRegionalEffect; a failing clip is recorded and the
// next one copied.
int32_t TaskCopyTableByImageIDs(TaskArgs* args);
// in RegionalCopyInput; output unchanged; always 0. Adds to the clip
// nToVideoID copies of the TrackResult, SelectionMask and MagicMask rows of
// nFromVideoID, with ids new from the database. Run twice, it adds them
// twice; a clip is not copied onto itself.
int32_t TaskCopyRegionalDataFromOtherVideo(TaskArgs* args);

// The steps the two clip copies share. Each copies from `source` into
// `destination`; the results of their table copies are not checked.

// The clip's Video row, the LibraryVideo rows of its file, its File row
// and its LUT row (the reserved row 0 for a clip without LUT). E_FAIL for a
// null destination (or source), else 0.
int32_t CopyVideo(IZNTinyDB* source, IZNTinyDB* destination, int32_t nVideoID);
// The clip's TrackResult, SelectionMask and MagicMask rows. E_FAIL for a
// null destination (or source), else 0.
int32_t CopyRegionalEffect(IZNTinyDB* source, IZNTinyDB* destination, int32_t nVideoID);
// The clip's ImageDevelopSetting row and its current history step, written
// as explicit INSERTs; *pnMaxID rises to every id written. E_FAIL for a
// null database, the status of a failed write, else 0.
int32_t CopyDevelopData(IZNTinyDB* source, IZNTinyDB* destination, int32_t nVideoID,
                        int32_t* pnMaxID);
