// LUT records.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
//
// A LUT file's bytes live in LUT.Data, clips name their LUT by Video.LutID.
// LUT ids are not drawn from LocalID_Counter: a new id is one above the
// largest in the table. Row 0 is a reserved slot: never handed out as a new
// id, created on demand by UpdateLUTInfo, never removed by
// ClearUnusedLutInfo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/tasks.h"

// GenerateLUTID's result.
struct LUTIDResult {
  int32_t nID;
  int32_t nIsNew;  // 1: no row has the path and nID is a fresh id
};

// GetLUTInfo's result: the Data cell's bytes. pData is null when the id has
// no row; a row whose Data is empty or NULL gives a non-null pData and
// nSize 0.
struct LUTDataResult {
  std::unique_ptr<char[]> pData;
  int32_t nSize;
};

// Bytes borrowed from the caller: nSize must not exceed what pData points
// at (the manager checks it against the caller's byte string).
struct BlobValue {
  int32_t nSize;
  const void* pData;
};

// AddLUTInfo, UpdateLUTInfo. A blob without data (null, size 0) writes NULL
// Data; one with a negative size, or a positive size without data, is
// refused and nothing is written.
struct LUTInfoInput {
  int32_t nID;
  std::u16string wstrFilePath;
  BlobValue blob;
};

// SetLUTID.
struct SetLUTIDInput {
  IdList ids;  // Video ids
  int32_t nLutID;
};

// in TextValue FilePath; output.p a new LUTIDResult: the largest non-zero id
// of a row with this path (nIsNew 0), else one above the largest non-zero id
// in the table, 1 for none (nIsNew 1). Writes nothing, so two calls without
// an AddLUTInfo between them give the same new id. 2 when the result cannot
// be allocated.
int32_t TaskGenerateLUTID(TaskArgs* args);
// in IntValue id; output.p a new TextValue with the row's FilePath, null
// without a row; 2 when it cannot be allocated.
int32_t TaskGetLUTFilePath(TaskArgs* args);
// in IntValue id; output.p a new LUTDataResult (see above), null when the
// read failed; 2 when it cannot be allocated. A text Data cell gives its
// UTF-8 bytes.
int32_t TaskGetLUTInfo(TaskArgs* args);
// in LUTInfoInput; output unchanged. Inserts the row with the caller's id;
// a failed insert (the id taken) changes nothing and is not reported.
int32_t TaskAddLUTInfo(TaskArgs* args);
// in LUTInfoInput; output unchanged. Rewrites FilePath and Data of the row;
// id 0 inserts the reserved row when it is missing, any other missing id
// changes nothing.
int32_t TaskUpdateLUTInfo(TaskArgs* args);
// in SetLUTIDInput; output unchanged. Sets Video.LutID of the listed clips,
// one statement each (logged under the name SetLutInfo); nothing when the
// Video table or the list is empty. LibraryVideo is not touched.
int32_t TaskSetLUTID(TaskArgs* args);
// no input; output unchanged. Deletes every LUT row but 0 that no Video row
// names (LibraryVideo rows do not count as users).
int32_t TaskClearUnusedLutInfo(TaskArgs* args);
