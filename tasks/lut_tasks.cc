// LUT records: ids, the Data blob, and the clips that point at a LUT.
#include <cstring>

#include "diag/log.h"
#include "tasks/task_common.h"

namespace {

// The bytes a Data cell holds, by its kind: a blob's bytes, a text's UTF-8
// (NULL arrives as the empty text), an integer's decimal digits.
void CopyCellBytes(const ColumnValue& cell, LUTDataResult* out) {
  const char* bytes = nullptr;
  size_t size = 0;
  std::string digits;
  switch (cell.vt) {
    case VT_BLOB:
      if (cell.blob.pData && cell.blob.nSize > 0) {
        bytes = static_cast<const char*>(cell.blob.pData);
        size = static_cast<size_t>(cell.blob.nSize);
      }
      break;
    case VT_TEXT:
      if (cell.pszText) {
        bytes = cell.pszText;
        size = std::strlen(cell.pszText);
      }
      break;
    case VT_INT32:
      digits = std::to_string(cell.nValue);
      bytes = digits.data();
      size = digits.size();
      break;
    default:
      break;
  }
  // Never null for a row, so an empty LUT stays distinguishable from none.
  out->pData.reset(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(out->pData.get(), bytes, size);
  out->nSize = static_cast<int32_t>(size);
}

// The bytes a LUTInfoInput writes; false when its blob cannot be trusted.
bool BlobOf(const LUTInfoInput& in, const void** data, int32_t* size) {
  *data = nullptr;
  *size = 0;
  if (!IsWritableBlock(in.blob.pData, in.blob.nSize)) {
    LogA("[CDBTaskImp] LUT data refused: size %d does not match its data\n", in.blob.nSize);
    return false;
  }
  *data = in.blob.pData;
  *size = in.blob.nSize;
  return true;
}

}  // namespace

int32_t TaskGenerateLUTID(TaskArgs* args) {
  return WithInput<TextValue>(args, [&](TextValue* in) {
    // MAX over no rows is a NULL row, which the view drops.
    TaskQuery query(args->pDB, SqlText(u"SELECT MAX(id_local) FROM LUT WHERE id_local <> 0 AND FilePath = ",
                                       Quoted{in->wstrText}));
    // Unreadable is not "a new LUT": its id could be taken.
    if (FAILED(query.status())) return kTaskFailed;
    LUTIDResult result{};
    if (query.HasRows()) {
      result.nID = query.Int(0, u"MAX(id_local)");
      result.nIsNew = 0;
    } else {
      query.Run(u"SELECT MAX(id_local) FROM LUT WHERE id_local <> 0");
      if (FAILED(query.status())) return kTaskFailed;
      result.nID = query.HasRows() ? query.Int(0, u"MAX(id_local)") + 1 : 1;
      result.nIsNew = 1;
    }
    return StoreOutput<LUTIDResult>(args, [&](LUTIDResult& out) { out = result; });
  });
}

int32_t TaskGetLUTFilePath(TaskArgs* args) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    TaskQuery query(args->pDB, SqlText(u"SELECT FilePath FROM LUT WHERE id_local = ", in->nValue));
    if (!query.HasRows()) return query.NoRowStatus();
    return StoreTextOutput(args, query.Text(0, u"FilePath"));
  });
}

int32_t TaskGetLUTInfo(TaskArgs* args) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    // id_local is the key: one row at most.
    BlobRows rows(args->pDB, SqlText(u"SELECT Data FROM LUT WHERE id_local = ", in->nValue), 1);
    if (FAILED(rows.status())) return kTaskFailed;
    return StoreOutput<LUTDataResult>(args, [&](LUTDataResult& out) {
      for (const RowValues& row : rows) {
        if (row.nCount > 0 && row.pColumns) CopyCellBytes(row.pColumns[0], &out);
      }
    });
  });
}

int32_t TaskAddLUTInfo(TaskArgs* args) {
  return WithInput<LUTInfoInput>(args, [&](LUTInfoInput* in) {
    const void* data;
    int32_t size;
    if (!BlobOf(*in, &data, &size)) return kTaskMissingObject;
    return TaskStatusOf(args->pDB->WriteBlobCommand(
        SqlText(u"INSERT INTO LUT (id_local, Data, FilePath) VALUES (", in->nID, u",", u"@pa1", u",",
                Quoted{in->wstrFilePath}, u")")
            .c_str(),
        data, size));
  });
}

int32_t TaskUpdateLUTInfo(TaskArgs* args) {
  return WithInput<LUTInfoInput>(args, [&](LUTInfoInput* in) {
    const void* data;
    int32_t size;
    if (!BlobOf(*in, &data, &size)) return kTaskMissingObject;
    Quoted path{in->wstrFilePath};
    std::u16string sql;
    const Found reserved = in->nID != 0 ? Found::kYes : RecordExists(args->pDB, u"LUT", u"id_local = 0");
    if (reserved == Found::kFailed) return kTaskFailed;  // unreadable is not "no row"
    if (reserved == Found::kYes) {
      sql = SqlText(u"UPDATE LUT SET FilePath = ", path, u", Data = @pa1", u" WHERE id_local = ",
                    in->nID);
    } else {
      sql = SqlText(u"INSERT INTO LUT (id_local, Data, FilePath) VALUES (0, @pa1, ", path, u")");
    }
    return TaskStatusOf(args->pDB->WriteBlobCommand(sql.c_str(), data, size));
  });
}

int32_t TaskSetLUTID(TaskArgs* args) {
  return WithInput<SetLUTIDInput>(args, [&](SetLUTIDInput* in) {
    if (in->ids.ids.empty()) return kTaskOk;
    TaskQuery clips(args->pDB, u"SELECT id_local FROM Video");
    if (FAILED(clips.status())) return kTaskFailed;
    if (!clips.HasRows()) return kTaskOk;
    bool ok = true;
    for (int32_t id : in->ids.ids) {
      std::u16string sql = SqlText(u"UPDATE Video SET LutID = ", in->nLutID, u" WHERE id_local = ", id);
      if (FAILED(args->pDB->WriteSQLCommand(sql.c_str()))) ok = false;
      LogW(u"[CDBTaskImp::SetLutInfo] wstrCommand = %s", sql.c_str());
    }
    return ok ? kTaskOk : kTaskFailed;
  });
}

int32_t TaskClearUnusedLutInfo(TaskArgs* args) {
  return WithDatabase(args, [&] {
    // NULL LutIDs are dropped by the view.
    TaskQuery query(args->pDB, u"SELECT DISTINCT LutID FROM Video");
    // Unread uses are not "no uses": that would delete every LUT.
    if (FAILED(query.status())) return kTaskFailed;
    IdList used;
    used.ids.reserve(static_cast<size_t>(query.RowCount()) + 1);
    bool has_reserved = false;
    for (int32_t row = 0; row < query.RowCount(); ++row) {
      int32_t id = query.Int(row, u"LutID");
      has_reserved = has_reserved || id == 0;
      used.ids.push_back(id);
    }
    if (!has_reserved) used.ids.push_back(0);
    return TaskStatusOf(
        args->pDB->WriteSQLCommand(SqlText(u"DELETE FROM LUT WHERE id_local NOT IN ", &used).c_str()));
  });
}
