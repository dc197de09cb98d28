// Strokes and selection masks. The editor picks stroke and mask ids itself;
// a selection mask's payload is a byte block or a narrow text.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "diag/log.h"
#include "tasks/mask_task_support.h"

using mask_tasks::ClipValueSet;

namespace {

// Shared by both stroke readers, which differ only in their WHERE clause. The cells are fetched by
// column name, so the column order behind SELECT * does not matter.
int32_t QueryStrokes(TaskArgs* args, const std::u16string& sql) {
  TaskQuery query(args->pDB, sql);
  // Without rows the function leaves before StoreOutput, so the output stays unset; NoRowStatus
  // supplies the status for this exit.
  if (!query.HasRows()) return query.NoRowStatus();
  return StoreOutput<StrokeList>(args, [&](StrokeList& list) {
    list.strokes.reserve(static_cast<size_t>(query.RowCount()));
    for (int32_t row = 0; row < query.RowCount(); ++row) {
      list.strokes.push_back(StrokeRecord{query.Int(row, u"StrokeID"), query.Int(row, u"ImageID"),
                                          query.Int(row, u"Type"), query.Text(row, u"Parameter"),
                                          query.Text(row, u"StrokePoints")});
    }
  });
}

}  // namespace

// The caller supplies StrokeID, while id_local comes from the counter row. The counter is moved
// only after the insert has succeeded: with a stored 4 the row gets 5, and then 5 is stored.
int32_t TaskInsertStroke(TaskArgs* args) {
  return WithInput<StrokeRecord>(args, [&](StrokeRecord* in) {
    IZNTinyDB* db = args->pDB;
    const int32_t id = GetNextLocalID(db);
    // Both texts go through Quoted, so quotes and brackets inside them remain part of the literal;
    // the other values are integers.
    const HRESULT hr = db->WriteSQLCommand(
        SqlText(u"INSERT INTO Stroke(id_local,StrokeID,ImageID,Type,Parameter,StrokePoints) values (",
                id, u",", in->nStrokeID, u",", in->nImageID, u",", in->nType, u",",
                Quoted{in->wstrParameter}, u",", Quoted{in->wstrStrokePoints}, u")")
            .c_str());
    if (FAILED(hr)) return kTaskFailed;  // the id stays free
    SetLocalIDCounter(db, id);
    return kTaskOk;
  });
}

int32_t TaskGetStrokesByStrokeIDs(TaskArgs* args) {
  return WithInput<StrokeIDsInput>(args, [&](StrokeIDsInput* in) {
    // The list is put into the statement as it stands, without quoting, so it has to pass this
    // check first. A text of any other form ends like a search without a match: kTaskOk and no
    // output.
    if (!IsIdListText(in->wstrStrokeIDs)) return kTaskOk;
    return QueryStrokes(args, SqlText(u"SELECT * FROM Stroke WHERE StrokeID IN ", in->wstrStrokeIDs,
                                      u" AND Type = ", in->nType));
  });
}

int32_t TaskGetStrokesByImageID(TaskArgs* args) {
  return WithInput<StrokeImageInput>(args, [&](StrokeImageInput* in) {
    return QueryStrokes(args, SqlText(u"SELECT * FROM Stroke WHERE ImageID = ", in->nImageID,
                                      u" AND Type = ", in->nType));
  });
}

int32_t TaskDeleteStrokesByStrokeIDs(TaskArgs* args) {
  return WithInput<StrokeIDsInput>(args, [&](StrokeIDsInput* in) {
    // The same check guards the delete, and a text that fails it deletes nothing. The type belongs
    // to the condition because one StrokeID can occur under several types.
    if (!IsIdListText(in->wstrStrokeIDs)) return kTaskOk;
    return TaskStatusOf(args->pDB->WriteSQLCommand(
        SqlText(u"DELETE FROM Stroke WHERE StrokeID IN ", in->wstrStrokeIDs, u" AND Type = ", in->nType)
            .c_str()));
  });
}

int32_t TaskGetAvailableMaxSelectionMaskID(TaskArgs* args) {
  return WithDatabase(args, [&] {
    // An empty table gives a NULL maximum, which the view drops.
    TaskQuery query(args->pDB, u"SELECT MAX(SelectionMaskID) FROM SelectionMask");
    // The column is looked up by the text of the expression, so this name has to match the SELECT
    // letter by letter. The result is the highest id in use, not the next free one: masks 3 and 7
    // give 7.
    if (query.HasRows()) args->output.n = query.Int(0, u"MAX(SelectionMaskID)");
    return query.NoRowStatus();
  });
}

// A mask is stored in one of two forms. As a block its bytes go in through a parameter, unchanged;
// as a text they become part of the statement.
int32_t TaskInsertSelectionMask(TaskArgs* args) {
  return WithInput<SelectionMaskRecord>(args, [&](SelectionMaskRecord* in) {
    // The text form needs a text, also an empty one.
    if (!IsWritableBlock(in->pData, in->nSize) || (!in->pData && !in->bSaveInBlob)) return kTaskOk;
    HRESULT hr;
    if (in->bSaveInBlob) {
      // The @pa1 mark stands for the block passed beside the statement, so zero bytes and invalid
      // UTF-8 do not meet a text conversion.
      hr = args->pDB->WriteBlobCommand(
          SqlText(u"INSERT INTO SelectionMask(SelectionMaskID,ImageID,SelectionMaskInfo) values (",
                  in->nSelectionMaskID, u",", in->nImageID, u",", u"@pa1)")
              .c_str(),
          in->pData, in->nSize);
    } else {
      // The view is built from pointer and nSize, so pData needs no terminator. Null data cannot
      // get here, because the check above lets it through in block form only.
      hr = args->pDB->WriteSQLCommand(
          SqlText(u"INSERT INTO SelectionMask(SelectionMaskID,ImageID,SelectionMaskInfo) values (",
                  in->nSelectionMaskID, u",", in->nImageID, u",",
                  Quoted{mask_tasks::PayloadText(std::string_view(in->pData, static_cast<size_t>(in->nSize)))}, u")")
              .c_str());
    }
    return TaskStatusOf(hr);
  });
}

int32_t TaskGetSelectionMaskByIDs(TaskArgs* args) {
  return WithInput<SelectionMaskQuery>(args, [&](SelectionMaskQuery* in) {
    const IdList& ids = in->selectionMaskIDs;
    // The number of ids is the row limit, cut to INT32_MAX before the cast. Ids {9, 4, 9} allow
    // three rows though two can match; no ids make the limit 0, and the read then succeeds without
    // running the statement.
    BlobRows rows(args->pDB,
                  SqlText(u"SELECT * FROM SelectionMask WHERE SelectionMaskID IN ", &ids),
                  static_cast<int32_t>(std::min<size_t>(ids.ids.size(), INT32_MAX)),
                  &mask_tasks::kSelectionMaskPayloads);
    if (FAILED(rows.status())) return kTaskFailed;
    LogA("[CDBTaskImp][GetSelectionMaskByIDs] The number of row is %d\n", rows.count());
    // The list is stored even when no row came back, unlike the stroke readers, which leave the
    // output unset.
    return StoreOutput<SelectionMaskList>(args, [&](SelectionMaskList& list) {
      list.masks.reserve(static_cast<size_t>(rows.count()));
      for (int32_t r = 0; r < rows.count(); ++r) {
        StoredSelectionMask& mask = list.masks.emplace_back();
        // Records the form the caller asked for, not the one the cell was stored in.
        mask.bSaveInBlob = in->bSaveInBlob;
        RowValues& row = rows.row(r);
        // Columns are matched by name, and those not named here are passed over.
        for (int32_t c = 0; c < row.nCount; ++c) {
          ColumnValue& cell = row.pColumns[c];
          if (std::strcmp(cell.szName, "SelectionMaskID") == 0) {
            mask.nSelectionMaskID = CellInt(cell);
          } else if (std::strcmp(cell.szName, "ImageID") == 0) {
            mask.nImageID = CellInt(cell);
          } else if (std::strcmp(cell.szName, "SelectionMaskInfo") == 0) {
            // The requested form decides how the cell is taken, whatever it holds. If TakeText
            // refuses, the mask still stays in the list with its ids.
            if (in->bSaveInBlob) {
              mask.payload.TakeBytes(&cell);
            } else if (!mask.payload.TakeText(&cell)) {
              LogA("[CDBTaskImp][GetSelectionMaskByIDs] SelectionMaskInfo size reached INT_MAX, "
                   "skipped writing data\n");
            }
          }
        }
      }
    });
  });
}

// Removes masks that are no longer in use, but only for clips named in the map. If clip 1 lists 4
// and 9 and clip 2 lists nothing, clip 1 loses its mask 3, clip 2 loses all its masks, and clip 3,
// which is not named, keeps its own.
int32_t TaskDeleteUnusingSelectionMask(TaskArgs* args) {
  return WithInput<MaskUseMap>(args, [&](MaskUseMap* in) {
    IdList clips;
    ClipValueSet kept;
    for (const auto& [clip, masks] : *in) {
      clips.ids.push_back(clip);
      // A mask is kept together with its clip, so the same number under another clip is not
      // protected by it. The inner keys play no part.
      for (const auto& [key, mask] : masks) kept.Add(clip, mask);
    }
    std::u16string condition;
    kept.AppendNotListed(u"SelectionMaskID", &condition);
    const std::u16string sql = mask_tasks::CleanupStatement(u"SelectionMask", clips, condition);
    // An empty statement means there is nothing to clean up, as with an empty map, and the
    // database is not called.
    if (!sql.empty()) args->pDB->WriteSQLCommand(sql.c_str());
    return kTaskOk;
  });
}
