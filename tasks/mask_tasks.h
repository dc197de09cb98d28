// Strokes, selection masks, magic masks and tracking data.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
//
// Payloads come in two forms, chosen by the caller per call: a byte block
// (bound to "@pa1", stored as a blob, read back byte for byte) or a narrow
// UTF-8 text (stored as SQL text, read back with its terminator, so its size
// is its length + 1). Readers look at what a cell holds before they read it:
// a text or NULL where a block is expected gives the text's bytes (empty for
// NULL), a block where a text is expected gives the block's bytes as the
// text, anything else an empty payload.
//
// Input records borrow the caller's bytes: `nSize` must not exceed what
// `pData` points at (the manager checks it against the caller's byte string);
// a negative size, or a size without data, is refused and nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/tasks.h"

// A payload block owned by an output record. A block read through
// ReadBlobCommand is taken over from its cell rather than copied.
class PayloadBlock {
 public:
  // Null when there is no block (a record nothing was read into).
  const char* data() const { return m_pBytes ? reinterpret_cast<const char*>(m_pBytes.get()) : m_pText.get(); }
  int32_t size() const { return m_nSize; }

  // Byte-block reading: a blob cell is taken over; a text cell (NULL arrives
  // as the empty text) gives its text without terminator; any other cell an
  // empty block. The cell is left without a value (VT_NONE) when taken.
  void TakeBytes(ColumnValue* cell);
  // Text reading: a text cell is taken over with its terminator (size =
  // length + 1); a blob gives its bytes and a terminator; any other cell the
  // one-byte empty text. False, and no block, for a text of INT_MAX bytes or
  // more.
  bool TakeText(ColumnValue* cell);
  void Clear();

 private:
  std::unique_ptr<uint8_t, BlobDataFree> m_pBytes;  // a blob cell's block
  std::unique_ptr<char[]> m_pText;      // as it allocated a text
  int32_t m_nSize = 0;
};

// ---------------------------------------------------------------------------
// Strokes (table Stroke).

struct StrokeRecord {
  int32_t nStrokeID;
  int32_t nImageID;
  int32_t nType;  // STROKE_TYPE_*
  std::u16string wstrParameter;
  std::u16string wstrStrokePoints;
};
struct StrokeList {
  std::vector<StrokeRecord> strokes;  // in the order the query delivers them
};

// GetStrokesByStrokeIDs, DeleteStrokesByStrokeIDs. The ids are an id-list
// text "(1,2)" as FormatIdList renders it; any other text matches nothing.
struct StrokeIDsInput {
  std::u16string wstrStrokeIDs;
  int32_t nType;
};
// GetStrokesByImageID.
struct StrokeImageInput {
  int32_t nImageID;
  int32_t nType;
};

// ---------------------------------------------------------------------------
// Selection masks (table SelectionMask).

// InsertSelectionMask. Blob form: the nSize bytes at pData (null with size 0
// stores NULL). Text form: the text at pData, ending at its first zero byte
// or after nSize bytes, whichever is first; null data is refused.
struct SelectionMaskRecord {
  int32_t bSaveInBlob;
  int32_t nSelectionMaskID;
  int32_t nImageID;
  const char* pData;
  int32_t nSize;
};
// One mask as read back; bSaveInBlob is the form it was read in.
struct StoredSelectionMask {
  int32_t bSaveInBlob;
  int32_t nSelectionMaskID;
  int32_t nImageID;
  PayloadBlock payload;
};
struct SelectionMaskList {
  std::vector<StoredSelectionMask> masks;
};
// GetSelectionMaskByIDs.
struct SelectionMaskQuery {
  IdList selectionMaskIDs;
  int32_t bSaveInBlob;
};

// DeleteUnusingSelectionMask: clip id -> {key -> selection-mask id in use};
// only the values count.
using MaskUseMap = std::map<int32_t, std::map<int32_t, int32_t>>;

// ---------------------------------------------------------------------------
// Magic masks (table MagicMask) and tracking data (TrackResult,
// TrackHistoryStream).

// One MagicMask row as read back; the SelectionID is the key it is filed
// under. A new record is all zero.
struct MagicMaskRecord {
  int32_t nImageID = 0;
  int32_t nMaskID = 0;
  int32_t nIncrementalID = 0;
  int32_t nStrokeStep = 0;
  PayloadBlock selectionStroke;
  PayloadBlock selectionMask;
  int32_t nReferenceID = 0;
  int32_t nRefOffset = 0;
  int32_t bSaveInBlob = 0;  // the form the payloads were read in
};
using MagicMaskMap = std::map<int32_t, MagicMaskRecord>;

struct MaskPoint {
  float x, y, z;
};
struct PointList {
  std::vector<MaskPoint> points;
};

// InsertMagicSelectionStroke, InsertMagicSelectionMask. The named values:
// ints "MaskID", "IncrementalID", "StrokeStep", "ReferenceID", "RefOffset",
// "SaveInBlob", "SelectionStrokeLength", "SelectionMaskLength" and byte
// strings "SelectionStroke", "SelectionMask" (narrow map; missing: empty).
// Blob form writes the first <name>Length bytes, text form the text up to
// its first zero byte.
struct MagicMaskInput {
  int32_t nImageID;
  FieldValueSet values;
};
// UpdateMagicSelectionMask; no points store the empty text.
struct MagicPointsInput {
  int32_t nImageID;
  int32_t nSelectionID;
  PointList points;
};
// GetReferenceMaskBySelectionID.
struct ReferenceMaskQuery {
  int32_t nImageID;
  int32_t nSelectionID;
  int32_t bSaveInBlob;
};
// GetMagicSelectionMaskBySelectionIDs; the ids as for StrokeIDsInput, nCount
// their number (at most that many rows are read).
struct MagicMaskQuery {
  int32_t nImageID;
  std::u16string wstrSelectionIDs;
  int32_t nCount;
};
// UpdateReferenceIDBySelectID.
struct ReferenceIDInput {
  int32_t nImageID;
  int32_t nSelectionID;
  int32_t nReferenceID;
};
// GetMaxIncrementalIDByMaskID, GetMaxStrokeStepByMaskID, GetTrackHistoryStream.
struct ClipMaskInput {
  int32_t nImageID;
  int32_t nMaskID;
};
// InsertTrackHistoryStream, UpdateTrackHistoryStream: the nSize bytes at
// pData (borrowed).
struct TrackHistoryRecord {
  int32_t nImageID;
  int32_t nMaskID;
  const char* pData;
  int32_t nSize;
};
// GetTrackHistoryStream's output: a copy of the stored block.
struct TrackHistoryStream {
  int32_t nImageID = 0;
  int32_t nMaskID = 0;
  PayloadBlock stream;
};

// The clean-up maps: clip id -> mask id -> ids in use (tracking ids for
// TrackResult, selection ids for MagicMask; TrackHistoryStream uses only
// the mask ids).
using MaskTrackMap = std::map<int32_t, std::map<int32_t, IdList>>;

// One above the largest SelectionID of the clip's MagicMask rows, 1 when it
// has none, -1 for a null database or when the rows cannot be read.
int32_t NextSelectionID(IZNTinyDB* db, int32_t nImageID);
// Appends "<count>," and then "<x>,<y>,<z>," per point (FormatInt,
// FormatFloat); nothing for null or no points.
void FormatPointList(const PointList* points, std::u16string* out);
// The inverse of FormatPointList: the first ","-separated token is the
// point count, the following ones x, y, z of each point in turn, read until
// the count is complete. Empty tokens are skipped; a text without tokens
// gives no points. Fails (and `out` is left empty) for an empty text, a
// negative count, a count the remaining tokens cannot fill, or float tokens
// that do not end on a complete point. Nothing is allocated for a count the
// text cannot hold.
bool ParsePointList(std::u16string_view text, PointList* out);

// ---------------------------------------------------------------------------
// Task functions. A missing database or input gives 0x80004005 with
// `output` untouched; reads that find nothing leave a null output unless
// the line says otherwise; failed writes are not reported.

// in StrokeRecord; the row's id_local is drawn from the id counter.
int32_t TaskInsertStroke(TaskArgs* args);
// in StrokeIDsInput / StrokeImageInput; output.p a new StrokeList, null when
// nothing matched.
int32_t TaskGetStrokesByStrokeIDs(TaskArgs* args);
int32_t TaskGetStrokesByImageID(TaskArgs* args);
// in StrokeIDsInput.
int32_t TaskDeleteStrokesByStrokeIDs(TaskArgs* args);
// no input; output.n the largest SelectionMaskID, 0 for an empty table.
int32_t TaskGetAvailableMaxSelectionMaskID(TaskArgs* args);
// in SelectionMaskRecord.
int32_t TaskInsertSelectionMask(TaskArgs* args);
// in SelectionMaskQuery; output.p a new SelectionMaskList (possibly empty)
// of at most as many masks as ids were asked for.
int32_t TaskGetSelectionMaskByIDs(TaskArgs* args);
// in MaskUseMap; each clip of the map keeps only the listed masks (none:
// all go). One statement over the table for all clips.
int32_t TaskDeleteUnusingSelectionMask(TaskArgs* args);

// in MagicMaskInput; output.n the new SelectionID, 0 when a row with the
// same ImageID, MaskID, IncrementalID and StrokeStep exists or a length
// value is negative or exceeds its byte string (nothing written then).
int32_t TaskInsertMagicSelectionStroke(TaskArgs* args);
// As TaskInsertMagicSelectionStroke, then the mask payload of the new row.
int32_t TaskInsertMagicSelectionMask(TaskArgs* args);
// in MagicPointsInput; output.n 0x80004005 when the row does not exist.
int32_t TaskUpdateMagicSelectionMask(TaskArgs* args);
// in ReferenceMaskQuery; output.p a new MagicMaskRecord of the selection
// the given one refers to (all zero when that one is missing), null when
// the given one does not exist or refers to no selection (ReferenceID <= 0).
// Logs under the name GetStrokeListBySelectionIDs.
int32_t TaskGetReferenceMaskBySelectionID(TaskArgs* args);
// in MagicMaskQuery; output.p a new MagicMaskMap (possibly empty), payloads
// read as texts.
int32_t TaskGetMagicSelectionMaskBySelectionIDs(TaskArgs* args);
// in ReferenceIDInput; output.n 0x80004005 when the row does not exist.
int32_t TaskUpdateReferenceIDBySelectID(TaskArgs* args);
// in ClipMaskInput; output.n the largest value, 0 when there is none.
int32_t TaskGetMaxIncrementalIDByMaskID(TaskArgs* args);
int32_t TaskGetMaxStrokeStepByMaskID(TaskArgs* args);
// in TrackHistoryRecord. Update replaces the stream of the pair, or inserts
// it when the pair has none.
int32_t TaskInsertTrackHistoryStream(TaskArgs* args);
int32_t TaskUpdateTrackHistoryStream(TaskArgs* args);
// in ClipMaskInput; output.p a new TrackHistoryStream, null without a row.
int32_t TaskGetTrackHistoryStream(TaskArgs* args);
// in MaskTrackMap. For each clip of the map: rows of masks not listed go,
// and rows of listed masks whose id (TrackingID, SelectionID) is listed for
// no mask of the clip; TrackHistoryStream keeps the listed masks only. A
// NULL id survives unless its clip lists nothing. One statement per table.
int32_t TaskDeleteUnusingTrackResult(TaskArgs* args);
int32_t TaskDeleteUnusingMagicMask(TaskArgs* args);
int32_t TaskDeleteUnusingTrackHistoryStream(TaskArgs* args);
