// Magic masks and tracking data. A magic mask grows one MagicMask row per
// (mask, incremental id, stroke step) of a clip, each filed under a
// SelectionID allocated here; tracking keeps TrackResult rows and one
// history stream per clip and mask.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "diag/log.h"
#include "tasks/mask_task_support.h"

using mask_tasks::ClipValueSet;
using mask_tasks::PayloadText;

namespace {

// The named values of the two insert operations.
struct MagicValues {
  int32_t nMaskID, nIncrementalID, nStrokeStep, nReferenceID, nRefOffset;
  bool bSaveInBlob;
  // Views rather than copies, so the FieldValueSet has to outlive this struct.
  std::string_view stroke, mask;
  // Used in blob mode only; in text mode the whole view is written.
  int32_t nStrokeLength, nMaskLength;

  explicit MagicValues(const FieldValueSet& v)
      : nMaskID(v.GetInt("MaskID")),
        nIncrementalID(v.GetInt("IncrementalID")),
        nStrokeStep(v.GetInt("StrokeStep")),
        nReferenceID(v.GetInt("ReferenceID")),
        nRefOffset(v.GetInt("RefOffset")),
        bSaveInBlob(v.GetInt("SaveInBlob") != 0),
        stroke(v.GetBytes("SelectionStroke")),
        mask(v.GetBytes("SelectionMask")),
        nStrokeLength(v.GetInt("SelectionStrokeLength")),
        nMaskLength(v.GetInt("SelectionMaskLength")) {}
};

// A blob length that stays within its byte string.
bool FitsBytes(int32_t length, std::string_view bytes) {
  // For 10 bytes, lengths 0 to 10 pass and -1 and 11 fail. A shorter length passes, and just that
  // prefix is written.
  return length >= 0 && static_cast<size_t>(length) <= bytes.size();
}

// Inserts one row unless its clip, mask, incremental id and stroke step are already there.
// output.n is 0 when nothing was inserted, otherwise the new SelectionID. The mask follows in a
// second statement because each blob command here binds one payload, @pa1. The status is that of
// the last statement, so output.n can hold an id even though the mask update failed.
int32_t InsertMagicRow(TaskArgs* args, bool bWithMask) {
  return WithInput<MagicMaskInput>(args, [&](MagicMaskInput* in) {
    const MagicValues v(in->values);
    args->output.n = 0;
    // Checked before any statement runs, so a length beyond its bytes leaves the table alone.
    if (v.bSaveInBlob &&
        (!FitsBytes(v.nStrokeLength, v.stroke) || (bWithMask && !FitsBytes(v.nMaskLength, v.mask))))
      return kTaskOk;
    IZNTinyDB* db = args->pDB;
    const int32_t image = in->nImageID;
    const Found found =
        RecordExists(db, u"MagicMask",
                     SqlText(u"ImageID = ", image, u" AND MaskID = ", v.nMaskID,
                             u" AND IncrementalID = ", v.nIncrementalID, u" AND StrokeStep = ",
                             v.nStrokeStep));
    if (found == Found::kFailed) return kTaskFailed;  // unreadable is not "no row"
    if (found == Found::kYes) return kTaskOk;
    // The id is the clip's largest plus one, so no other insert for this clip may come between
    // here and the write of the row.
    const int32_t sid = NextSelectionID(db, image);
    if (sid == -1) return kTaskFailed;
    // Stops after RefOffset; each branch below adds the last value and the closing bracket, a
    // bound @pa1 for a blob or a quoted literal for text.
    const std::u16string head = SqlText(
        u"INSERT INTO MagicMask(SelectionID,ImageID,MaskID,IncrementalID,StrokeStep,ReferenceID,"
        u"RefOffset,SelectionStroke) values (",
        sid, u",", image, u",", v.nMaskID, u",", v.nIncrementalID, u",", v.nStrokeStep, u",",
        v.nReferenceID, u",", v.nRefOffset);
    HRESULT hr = v.bSaveInBlob
                     ? db->WriteBlobCommand(SqlText(head, u",@pa1)").c_str(), v.stroke.data(),
                                            v.nStrokeLength)
                     : db->WriteSQLCommand(
                           SqlText(head, u",", Quoted{PayloadText(v.stroke)}, u")").c_str());
    // A row that is not in the file has no id to report.
    if (FAILED(hr)) return kTaskFailed;
    if (bWithMask) {
      if (v.bSaveInBlob) {
        hr = db->WriteBlobCommand(
            SqlText(u"UPDATE MagicMask SET SelectionMask = @pa1 WHERE SelectionID = ", sid,
                    u" AND ImageID = ", image)
                .c_str(),
            v.mask.data(), v.nMaskLength);
      } else {
        hr = db->WriteSQLCommand(SqlText(u"UPDATE MagicMask SET SelectionMask = ",
                                         Quoted{PayloadText(v.mask)}, u" WHERE SelectionID = ", sid,
                                         u" AND ImageID = ", image)
                                     .c_str());
      }
    }
    args->output.n = sid;
    return TaskStatusOf(hr);
  });
}

// The status of an update whose callers read a negative output as failed.
int32_t WrittenOrNegative(TaskArgs* args, HRESULT hr) {
  if (SUCCEEDED(hr)) return kTaskOk;
  args->output.n = E_FAIL;
  return kTaskFailed;
}

// Stores one cell of a MagicMask row into the record field of its name.
void FillMagicSelectionMaskInfo(MagicMaskRecord* record, ColumnValue* cell) {
  struct IntField {
    const char* name;
    int32_t MagicMaskRecord::*field;
  };
  // Pairs a column name with the record member it fills. Names are compared case-sensitively.
  static constexpr IntField kInts[] = {
      {"ImageID", &MagicMaskRecord::nImageID},         {"MaskID", &MagicMaskRecord::nMaskID},
      {"IncrementalID", &MagicMaskRecord::nIncrementalID},
      {"StrokeStep", &MagicMaskRecord::nStrokeStep},   {"ReferenceID", &MagicMaskRecord::nReferenceID},
      {"RefOffset", &MagicMaskRecord::nRefOffset},
  };
  for (const IntField& f : kInts) {
    if (std::strcmp(cell->szName, f.name) == 0) {
      record->*f.field = CellInt(*cell);
      return;
    }
  }
  const bool stroke = std::strcmp(cell->szName, "SelectionStroke") == 0;
  if (!stroke && std::strcmp(cell->szName, "SelectionMask") != 0) return;
  PayloadBlock& block = stroke ? record->selectionStroke : record->selectionMask;
  // bSaveInBlob has to be set before a payload cell arrives, since it decides here between raw
  // bytes and text.
  if (record->bSaveInBlob) {
    block.TakeBytes(cell);
  } else if (!block.TakeText(cell)) {
    LogA("[CDBTaskImp][fillMagicSelectionMaskInfo] %s size reached INT_MAX, skipped writing data\n",
         cell->szName);
  }
}

// output.n = `column` of the first row of `sql`, left as it is without a row.
int32_t QueryMaximum(TaskArgs* args, const std::u16string& sql, const char16_t* column) {
  // MAX over no rows gives NULL, which the view treats as no row, so output.n then still holds the
  // caller's value.
  TaskQuery query(args->pDB, sql);
  if (query.HasRows()) args->output.n = query.Int(0, column);
  return query.NoRowStatus();
}

// With bUpdate the row is looked up first and inserted when missing; without it the insert runs
// straight away. A block that IsWritableBlock refuses writes nothing and still returns kTaskOk.
int32_t WriteTrackHistory(IZNTinyDB* db, const TrackHistoryRecord& in, bool bUpdate) {
  if (!IsWritableBlock(in.pData, in.nSize)) return kTaskOk;
  const Found found =
      bUpdate ? RecordExists(db, u"TrackHistoryStream",
                             SqlText(u"ImageID = ", in.nImageID, u" AND MaskID = ", in.nMaskID))
              : Found::kNo;
  if (found == Found::kFailed) return kTaskFailed;  // unreadable is not "no row"
  const std::u16string sql =
      found == Found::kYes
          ? SqlText(u"UPDATE TrackHistoryStream SET HistoryStream = @pa1 WHERE ImageID = ",
                    in.nImageID, u" and MaskID = ", in.nMaskID)
          : SqlText(u"INSERT INTO TrackHistoryStream(ImageID,MaskID,HistoryStream) values (",
                    in.nImageID, u",", in.nMaskID, u",", u"@pa1)");
  return TaskStatusOf(db->WriteBlobCommand(sql.c_str(), in.pData, in.nSize));
}

// TrackResult and MagicMask: rows of masks the clip does not list go, and
// rows of listed masks whose `id_column` value no mask of the clip lists.
int32_t DeleteUnusingPerMask(TaskArgs* args, const char16_t* table, const char16_t* id_column) {
  // Builds one condition for all clips. The ids are pooled per clip, not per mask: if clip 5 lists
  // id 10 under mask 1 and id 20 under mask 2, a row of mask 1 with id 20 stays, while id 30 goes
  // under either mask, and so does any row of mask 3.
  return WithInput<MaskTrackMap>(args, [&](MaskTrackMap* in) {
    IdList clips;
    ClipValueSet masks;
    ClipValueSet used;
    for (const auto& [clip, mask_ids] : *in) {
      // The clip is listed even when it has no masks, in which case masks and used get nothing for
      // it.
      clips.ids.push_back(clip);
      for (const auto& [mask, ids] : mask_ids) {
        masks.Add(clip, mask);
        for (int32_t id : ids.ids) used.Add(clip, id);
      }
    }
    std::u16string condition;
    masks.AppendNotListed(u"MaskID", &condition);
    condition.append(u" OR (");
    masks.AppendListed(u"MaskID", &condition);
    condition.append(u" AND ");
    used.AppendNotListed(id_column, &condition);
    condition.push_back(u')');
    const std::u16string sql = mask_tasks::CleanupStatement(table, clips, condition);
    if (!sql.empty()) args->pDB->WriteSQLCommand(sql.c_str());
    return kTaskOk;
  });
}

}  // namespace

// Ids are counted per clip and start at 1. With a largest id of 4 the next is 5; if row 5 is later
// deleted, 5 is handed out again. -1 stands for a null database or a failed read.
int32_t NextSelectionID(IZNTinyDB* db, int32_t nImageID) {
  if (!db) return -1;
  // Without a selection the maximum is NULL and the view drops the row.
  TaskQuery query(db, SqlText(u"SELECT MAX(SelectionID) FROM MagicMask WHERE ImageID=", nImageID));
  if (FAILED(query.status())) return -1;  // unreadable is not "none yet"
  if (!query.HasRows()) return 1;
  // Added as unsigned because INT32_MAX + 1 is undefined in signed arithmetic.
  return static_cast<int32_t>(static_cast<uint32_t>(query.Int(0, u"MAX(SelectionID)")) + 1u);
}

// Appends the count, then x, y and z of each point, with a comma after every number, so one point
// gives "1,x,y,z,". A null or empty list appends nothing, not a count of 0. ParsePointList reads
// this form back.
void FormatPointList(const PointList* points, std::u16string* out) {
  if (!points || points->points.empty()) return;
  FormatInt(static_cast<int32_t>(points->points.size()), out);
  out->push_back(u',');
  for (const MaskPoint& p : points->points) {
    for (float value : {p.x, p.y, p.z}) {
      FormatFloat(value, out);
      out->push_back(u',');
    }
  }
}

// Works in two passes: the first counts tokens, the second converts them. Returns false, with out
// empty, for empty text, a negative or oversized count, or too few numbers. Commas alone give true
// with no points. A count of 2 needs six more tokens: five give false, and a seventh is ignored.
bool ParsePointList(std::u16string_view text, PointList* out) {
  out->points.clear();
  if (text.empty()) return false;
  // Tokens as wcstok gives them: runs between commas, empty runs skipped.
  auto next_token = [&text](size_t* pos, std::u16string_view* token) {
    while (*pos < text.size() && text[*pos] == u',') ++*pos;
    if (*pos >= text.size()) return false;
    // find gives npos for a last token without a comma after it; min turns that into the end of
    // the text.
    const size_t end = std::min(text.find(u',', *pos), text.size());
    *token = text.substr(*pos, end - *pos);
    *pos = end;
    return true;
  };
  size_t pos = 0;
  std::u16string_view token;
  if (!next_token(&pos, &token)) return true;
  const int64_t count = LeadingInteger(token);
  // Each point takes at least three characters and commas.
  if (count < 0 || count > static_cast<int64_t>(text.size())) return false;
  // The count is only believed once the text is seen to hold its points.
  const size_t first_float = pos;
  int64_t floats = 0;
  while (floats < 3 * count && next_token(&pos, &token)) ++floats;
  if (floats < 3 * count) return false;
  std::vector<MaskPoint> points(static_cast<size_t>(count));
  pos = first_float;
  for (MaskPoint& p : points) {
    for (float* value : {&p.x, &p.y, &p.z}) {
      // The result can be ignored: the first pass found 3 * count tokens from the same position.
      next_token(&pos, &token);
      *value = static_cast<float>(ParseLeadingDouble(token));
    }
  }
  out->points = std::move(points);
  return true;
}

int32_t TaskInsertMagicSelectionStroke(TaskArgs* args) { return InsertMagicRow(args, false); }
int32_t TaskInsertMagicSelectionMask(TaskArgs* args) { return InsertMagicRow(args, true); }

// Writes the points as text in FormatPointList's form; an empty list overwrites the mask with
// empty text. output.n becomes E_FAIL both for a missing row and for a failed lookup, and the
// status tells them apart: kTaskOk for the missing row, kTaskFailed for the failure.
int32_t TaskUpdateMagicSelectionMask(TaskArgs* args) {
  return WithInput<MagicPointsInput>(args, [&](MagicPointsInput* in) {
    const std::u16string cond =
        SqlText(u"ImageID=", in->nImageID, u" AND SelectionID=", in->nSelectionID);
    const Found found = RecordExists(args->pDB, u"MagicMask", cond);
    if (found != Found::kYes) {
      args->output.n = E_FAIL;
      return found == Found::kFailed ? kTaskFailed : kTaskOk;
    }
    std::u16string points;
    FormatPointList(&in->points, &points);
    return WrittenOrNegative(args, args->pDB->WriteSQLCommand(
        SqlText(u"UPDATE MagicMask SET SelectionMask = ", Quoted{points}, u" WHERE ", cond).c_str()));
  });
}

// Follows a link in two reads: the selection's ReferenceID, then the row of the same clip with
// that SelectionID. Selection 7 with ReferenceID 3 gives the record of selection 3.
int32_t TaskGetReferenceMaskBySelectionID(TaskArgs* args) {
  return WithInput<ReferenceMaskQuery>(args, [&](ReferenceMaskQuery* in) {
    IZNTinyDB* db = args->pDB;
    TaskQuery query(db, SqlText(u"SELECT ReferenceID FROM MagicMask WHERE ImageID=", in->nImageID,
                                u" AND SelectionID= ", in->nSelectionID));
    if (!query.HasRows()) return query.NoRowStatus();
    const int32_t reference = query.Int(0, u"ReferenceID");
    // NextSelectionID starts at 1, so 0 and below mean no reference, and the output is left alone.
    if (reference <= 0) return kTaskOk;
    BlobRows rows(db,
                  SqlText(u"SELECT * FROM MagicMask WHERE ImageID=", in->nImageID,
                          u" AND SelectionID= ", reference),
                  1, &mask_tasks::kMagicMaskPayloads);
    if (FAILED(rows.status())) return kTaskFailed;
    return StoreOutput<MagicMaskRecord>(args, [&](MagicMaskRecord& record) {
      // The referenced row may be gone; the record then keeps its defaults.
      if (rows.count() < 1) return;
      RowValues& row = rows.row(0);
      for (int32_t c = 0; c < row.nCount; ++c) {
        ColumnValue& cell = row.pColumns[c];
        mask_tasks::LogCell("GetStrokeListBySelectionIDs", cell);
        if (std::strcmp(cell.szName, "SelectionID") == 0) continue;
        // Has to come before the fill call, which reads the flag to choose between bytes and text.
        record.bSaveInBlob = in->bSaveInBlob ? 1 : 0;
        FillMagicSelectionMaskInfo(&record, &cell);
      }
    });
  });
}

int32_t TaskGetMagicSelectionMaskBySelectionIDs(TaskArgs* args) {
  return WithInput<MagicMaskQuery>(args, [&](MagicMaskQuery* in) {
    // The id text goes into the SQL unquoted, so it has to pass IsIdListText first. It also has to
    // bring its own brackets, as in (3,5), because just IN is written before it.
    const bool valid = IsIdListText(in->wstrSelectionIDs);
    BlobRows rows(valid ? args->pDB : nullptr,
                  SqlText(u"SELECT * FROM MagicMask WHERE ImageID=", in->nImageID,
                          u" AND SelectionID IN", in->wstrSelectionIDs),
                  in->nCount, &mask_tasks::kMagicMaskPayloads);
    // A rejected text is not reported as a failed read: the task goes on to store its map.
    if (valid && FAILED(rows.status())) return kTaskFailed;
    LogA("[CDBTaskImp][GetMagicSelectionMaskBySelectionIDs] The number of row is %d\n", rows.count());
    return StoreOutput<MagicMaskMap>(args, [&](MagicMaskMap& map) {
      for (int32_t r = 0; r < rows.count(); ++r) {
        MagicMaskRecord record;
        // SelectionID may come at any column position, so the key is collected while the record
        // fills and the pair is stored after the last cell.
        int32_t key = 0;
        RowValues& row = rows.row(r);
        for (int32_t c = 0; c < row.nCount; ++c) {
          ColumnValue& cell = row.pColumns[c];
          mask_tasks::LogCell("GetMagicSelectionMaskBySelectionIDs", cell);
          if (std::strcmp(cell.szName, "SelectionID") == 0) {
            key = CellInt(cell);
          } else {
            FillMagicSelectionMaskInfo(&record, &cell);
          }
        }
        map.insert_or_assign(key, std::move(record));
      }
    });
  });
}

// Status and output.n follow the same pattern as in TaskUpdateMagicSelectionMask. The new
// ReferenceID is written as given; TaskGetReferenceMaskBySelectionID later follows it if it is
// above 0.
int32_t TaskUpdateReferenceIDBySelectID(TaskArgs* args) {
  return WithInput<ReferenceIDInput>(args, [&](ReferenceIDInput* in) {
    const std::u16string cond =
        SqlText(u"ImageID = ", in->nImageID, u" AND SelectionID = ", in->nSelectionID);
    const Found found = RecordExists(args->pDB, u"MagicMask", cond);
    if (found != Found::kYes) {
      args->output.n = E_FAIL;
      return found == Found::kFailed ? kTaskFailed : kTaskOk;
    }
    return WrittenOrNegative(args, args->pDB->WriteSQLCommand(
        SqlText(u"UPDATE MagicMask SET ReferenceID = ", in->nReferenceID, u" WHERE ", cond).c_str()));
  });
}

// Incremental ids 1, 2 and 5 on the mask give 5 in output.n.
int32_t TaskGetMaxIncrementalIDByMaskID(TaskArgs* args) {
  return WithInput<ClipMaskInput>(args, [&](ClipMaskInput* in) {
    return QueryMaximum(args,
                        SqlText(u"SELECT MAX(IncrementalID) FROM MagicMask WHERE ImageID = ",
                                in->nImageID, u" AND MaskID = ", in->nMaskID),
                        u"MAX(IncrementalID)");
  });
}

// Takes the maximum over all incremental ids of the mask, not within one of them.
int32_t TaskGetMaxStrokeStepByMaskID(TaskArgs* args) {
  return WithInput<ClipMaskInput>(args, [&](ClipMaskInput* in) {
    return QueryMaximum(args,
                        SqlText(u"SELECT MAX(StrokeStep) FROM MagicMask WHERE ImageID = ",
                                in->nImageID, u" AND MaskID = ", in->nMaskID),
                        u"MAX(StrokeStep)");
  });
}

int32_t TaskInsertTrackHistoryStream(TaskArgs* args) {
  return WithInput<TrackHistoryRecord>(
      args, [&](TrackHistoryRecord* in) { return WriteTrackHistory(args->pDB, *in, false); });
}

// Creates the row when the clip and mask have none, so a first write may come through here.
int32_t TaskUpdateTrackHistoryStream(TaskArgs* args) {
  return WithInput<TrackHistoryRecord>(
      args, [&](TrackHistoryRecord* in) { return WriteTrackHistory(args->pDB, *in, true); });
}

int32_t TaskGetTrackHistoryStream(TaskArgs* args) {
  return WithInput<ClipMaskInput>(args, [&](ClipMaskInput* in) {
    BlobRows rows(args->pDB,
                  SqlText(u"SELECT * FROM TrackHistoryStream WHERE ImageID = ", in->nImageID,
                          u" AND MaskID = ", in->nMaskID),
                  1, &mask_tasks::kTrackHistoryPayloads);
    if (FAILED(rows.status())) return kTaskFailed;
    LogA("CDBTaskImp::GetTrackHistoryStream The number of row is %d\n", rows.count());
    // Without a row the output stays as it was and the status is still kTaskOk.
    if (rows.count() != 1) return kTaskOk;
    return StoreOutput<TrackHistoryStream>(args, [&](TrackHistoryStream& out) {
      out.nImageID = in->nImageID;
      out.nMaskID = in->nMaskID;
      RowValues& row = rows.row(0);
      for (int32_t c = 0; c < row.nCount; ++c) {
        if (std::strcmp(row.pColumns[c].szName, "HistoryStream") == 0)
          out.stream.TakeBytes(&row.pColumns[c]);
      }
    });
  });
}

int32_t TaskDeleteUnusingTrackResult(TaskArgs* args) {
  return DeleteUnusingPerMask(args, u"TrackResult", u"TrackingID");
}

// The ids in the map are SelectionIDs here, where the task above takes them as TrackingIDs.
int32_t TaskDeleteUnusingMagicMask(TaskArgs* args) {
  return DeleteUnusingPerMask(args, u"MagicMask", u"SelectionID");
}

// The condition looks at clip and mask alone, so the ids in the map are ignored: a listed mask
// keeps its stream even when its id list is empty.
int32_t TaskDeleteUnusingTrackHistoryStream(TaskArgs* args) {
  return WithInput<MaskTrackMap>(args, [&](MaskTrackMap* in) {
    IdList clips;
    ClipValueSet masks;
    for (const auto& [clip, mask_ids] : *in) {
      clips.ids.push_back(clip);
      for (const auto& entry : mask_ids) masks.Add(clip, entry.first);
    }
    std::u16string condition;
    masks.AppendNotListed(u"MaskID", &condition);
    const std::u16string sql = mask_tasks::CleanupStatement(u"TrackHistoryStream", clips, condition);
    if (!sql.empty()) args->pDB->WriteSQLCommand(sql.c_str());
    return kTaskOk;
  });
}
