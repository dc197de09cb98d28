// Table copies between two catalogues: whole tables for export, one clip's
// rows for the per-clip split and the effect export, and one clip's
// regional effects onto another clip of the same catalogue.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "diag/log.h"
#include "tasks/task_common.h"

namespace {

// With the defaults a row goes over unchanged. Overrides replace the value of the columns they
// name, and skip_names leaves columns out; within this document only
// TaskCopyRegionalDataFromOtherVideo passes either.
HRESULT CopyRows(IZNTinyDB* source, IZNTinyDB* destination, const std::u16string& sql,
                 const char16_t* table, const RowValues* overrides = nullptr,
                 const char* const* skip_names = nullptr, int32_t skip_count = 0) {
  return source->CopyTableResult(sql.c_str(), table, destination, overrides, skip_names,
                                 skip_count);
}

HRESULT CopyWholeTable(IZNTinyDB* source, IZNTinyDB* destination, const char16_t* table) {
  return CopyRows(source, destination, SqlText(u"SELECT * FROM ", table), table);
}

// Copies the tables in order; false at the first that fails.
bool CopyWholeTables(IZNTinyDB* source, IZNTinyDB* destination,
                     std::span<const char16_t* const> tables) {
  // A failure ends the loop at once, and the tables already copied are not undone here, so the
  // list order decides what the destination keeps.
  for (const char16_t* table : tables) {
    if (FAILED(CopyWholeTable(source, destination, table))) return false;
  }
  return true;
}

// LocalID_Counter is not listed, which is why TaskCopyAllTables sets the counter itself after the
// copy. VariableTable is, and it holds the DB_GUID row that TaskGetDBGUID reads, so a full copy
// offers the source's identity to the destination too.
constexpr const char16_t* kAllTables[] = {
    u"File",           u"Video",         u"LibraryVideo", u"ImageDevelopSetting",
    u"ImageDevelopHistoryStep", u"VariableTable", u"Stroke", u"SelectionMask",
    u"MagicMask",      u"TrackResult",   u"Settings",     u"LUT",
};
constexpr const char16_t* kLibraryTables[] = {u"File", u"LibraryVideo"};

// The largest id_local of the tables that draw their ids from
// LocalID_Counter; -1 when they are all empty.
int32_t LargestCountedID(IZNTinyDB* db) {
  // MAX over an integer primary key is a single index lookup per table.
  TaskQuery query(db,
                  u"SELECT MAX(m) FROM (SELECT MAX(id_local) AS m FROM Video"
                  u" UNION ALL SELECT MAX(id_local) FROM LibraryVideo"
                  u" UNION ALL SELECT MAX(id_local) FROM File"
                  u" UNION ALL SELECT MAX(id_local) FROM ImageDevelopSetting"
                  u" UNION ALL SELECT MAX(id_local) FROM ImageDevelopHistoryStep"
                  u" UNION ALL SELECT MAX(id_local) FROM Stroke)");
  // MAX without GROUP BY gives one row even over empty tables, so the -1 written here stands for a
  // query that gave no result. The column has no alias and is looked up by its expression text, so
  // the SELECT and this name must change together.
  return query.HasRows() ? query.Int(0, u"MAX(m)") : -1;
}

// Stores `value` as the destination's last id handed out, raised to the
// counter's current value and to every counted id the destination holds:
// copied rows keep their ids, so a counter set from either database alone
// can sit below a copied id and hand it out again.
void SetCounterAboveCopies(IZNTinyDB* destination, int32_t value) {
  // GetNextLocalID gives the id to come, while the counter stores the last one used, hence the
  // minus one; -1 is taken as no answer. With value 40, a next id of 58 and a largest copied id of
  // 61, value goes from 40 to 57 to 61, and 61 is stored.
  const int32_t next = GetNextLocalID(destination);
  if (next != -1) value = std::max(value, next - 1);
  value = std::max(value, LargestCountedID(destination));
  SetLocalIDCounter(destination, value);
}

// Integer columns of a develop setting copied only when they hold a value.
struct OptionalColumn {
  // The same column name in two encodings: the wide one reads the source row, the narrow one goes
  // into the SET clause. A new entry must spell both alike.
  const char16_t* pwzName;
  const char* szName;
};
constexpr OptionalColumn kOptionalSettingColumns[] = {
    {u"CroppedHeight", "CroppedHeight"}, {u"CroppedWidth", "CroppedWidth"},
    {u"FileHeight", "FileHeight"},       {u"FileWidth", "FileWidth"},
    {u"Grayscale", "Grayscale"},         {u"WhiteBalance", "WhiteBalance"},
    {u"LevelPreset", "LevelPreset"},
};

}  // namespace

int32_t CopyVideo(IZNTinyDB* source, IZNTinyDB* destination, int32_t nVideoID) {
  if (!destination || !source) return E_FAIL;
  CopyRows(source, destination, SqlText(u"SELECT * FROM Video WHERE id_local = ", nVideoID),
           u"Video");
  // Both stay 0 when the source has no Video row for this clip, and the three copies below still
  // run, with 0 as the id they look for.
  int32_t file_id = 0;
  int32_t lut_id = 0;
  {
    TaskQuery query(source, SqlText(u"SELECT FileID, LutID FROM Video WHERE id_local = ", nVideoID));
    if (query.HasRows()) {
      file_id = query.Int(0, u"FileID");
      lut_id = query.Int(0, u"LutID");
    }
  }
  CopyRows(source, destination, SqlText(u"SELECT * FROM LibraryVideo WHERE FileID = ", file_id),
           u"LibraryVideo");
  CopyRows(source, destination, SqlText(u"SELECT * FROM File WHERE id_local = ", file_id), u"File");
  CopyRows(source, destination, SqlText(u"SELECT * FROM LUT WHERE id_local = ", lut_id), u"LUT");
  return kTaskOk;
}

// ImageID in these three tables holds the clip's id, the number that CopyVideo matches against
// Video.id_local.
int32_t CopyRegionalEffect(IZNTinyDB* source, IZNTinyDB* destination, int32_t nVideoID) {
  if (!destination || !source) return E_FAIL;
  CopyRows(source, destination, SqlText(u"SELECT * FROM TrackResult WHERE ImageID = ", nVideoID),
           u"TrackResult");
  CopyRows(source, destination, SqlText(u"SELECT * FROM SelectionMask WHERE ImageID= ", nVideoID),
           u"SelectionMask");
  CopyRows(source, destination, SqlText(u"SELECT * FROM MagicMask WHERE ImageID = ", nVideoID),
           u"MagicMask");
  return kTaskOk;
}

int32_t CopyDevelopData(IZNTinyDB* source, IZNTinyDB* destination, int32_t nVideoID,
                        int32_t* pnMaxID) {
  if (!source || !destination) return E_FAIL;
  // The running maximum starts from the caller's value, so it can only rise; a null pnMaxID starts
  // it at 0 and the result is dropped.
  int32_t max_id = pnMaxID ? *pnMaxID : 0;
  TaskQuery query(source, SqlText(u"SELECT * FROM ImageDevelopSetting WHERE ImageID = ", nVideoID));
  // Declared outside the block because the step query below filters on it. Without a setting row
  // it stays 0, and that query then looks for step 0.
  int32_t history_id = 0;
  if (query.HasRows()) {
    auto text = [&](const char16_t* column) { return Quoted{query.Text(0, column)}; };
    auto integer = [&](const char16_t* column) { return query.Int(0, column); };
    const int32_t setting_id = integer(u"id_local");
    history_id = integer(u"HistorySettingsID");
    // Unlike the CopyRows steps, whose results CopyVideo and CopyRegionalEffect ignore, a failed
    // INSERT here ends the clip's copy with its status.
    HRESULT hr = destination->WriteSQLCommand(
        SqlText(u"INSERT INTO ImageDevelopSetting (id_local, BeforeSettingsIDCache,  "
                u"HasDevelopAdjustments, HistorySettingsID, ImageID, Text, IsBlackWhite) VALUES (",
                setting_id, u",", text(u"BeforeSettingsIDCache"), u",",
                integer(u"HasDevelopAdjustments"), u",", history_id, u",", nVideoID, u",",
                text(u"Text"), u",", integer(u"IsBlackWhite"), u")")
            .c_str());
    if (FAILED(hr)) return hr;
    FieldValueSet::Builder found;
    for (const OptionalColumn& column : kOptionalSettingColumns) {
      int32_t value = 0;
      // GetInt is called on the view because its status tells whether there is a value to copy. A
      // column that fails is left out of the UPDATE and keeps whatever the INSERT gave it.
      if (SUCCEEDED(query.view()->GetInt(0, column.pwzName, &value))) found.Int(column.szName, value);
    }
    const FieldValueSet values = found.Build();
    // With no column found the SET clause would be empty, which is not valid SQL, so the UPDATE is
    // skipped.
    if (!values.empty()) {
      std::u16string sql = u"UPDATE ImageDevelopSetting SET ";
      BuildSetClause(values, &sql);
      sql += SqlText(u" WHERE id_local = ", setting_id);
      if (FAILED(destination->WriteSQLCommand(sql.c_str()))) {
        // One retry; a second failure ends this clip's copy.
        hr = destination->WriteSQLCommand(sql.c_str());
        if (FAILED(hr)) return hr;
      }
    }
    max_id = std::max(max_id, setting_id);
  }
  // The clip's current step only.
  query.Run(SqlText(u"SELECT * FROM ImageDevelopHistoryStep WHERE ImageID = ", nVideoID,
                    u" AND id_local=", history_id));
  // Run has replaced the setting row with the step rows, so anything needed from the setting had
  // to be in locals before it. No matching step means no pass through the loop, and the copy still
  // succeeds.
  for (int32_t i = 0; i < query.RowCount(); ++i) {
    auto text = [&](const char16_t* column) { return Quoted{query.Text(i, column)}; };
    const int32_t step_id = query.Int(i, u"id_local");
    HRESULT hr = destination->WriteSQLCommand(
        SqlText(u"INSERT INTO ImageDevelopHistoryStep (id_local, DateCreated, HasDevelopAdjustments, "
                u"ImageID, Formating, Name, RelValueString, Text, ValueString) VALUES (",
                step_id, u",", text(u"DateCreated"), u",", query.Int(i, u"HasDevelopAdjustments"),
                u",", nVideoID, u",", text(u"Formating"), u",", text(u"Name"), u",",
                text(u"RelValueString"), u",", text(u"Text"), u",", text(u"ValueString"), u")")
            .c_str());
    if (FAILED(hr)) return hr;
    max_id = std::max(max_id, step_id);
  }
  // Reached only on success: the early returns above leave *pnMaxID as the caller passed it.
  if (pnMaxID) *pnMaxID = max_id;
  return kTaskOk;
}

int32_t TaskCopySettingsTable(TaskArgs* args) {
  // A missing database counts as nothing to do here, while TaskCopyAllTables returns E_FAIL and
  // TaskCopyLibraryVideoTable returns kTaskFailed for the same condition.
  if (!args || !args->pDB || !args->pTargetDB) return kTaskOk;
  return GuardTask([&] {
    CopyWholeTable(args->pDB, args->pTargetDB, u"Settings");
    return kTaskOk;
  });
}

int32_t TaskCopyAllTables(TaskArgs* args) {
  if (!args || !args->pDB || !args->pTargetDB) return E_FAIL;
  return GuardTask([&] {
    // This is the source's next id, passed on as a lower bound: if it is 101, the destination's
    // counter ends at 101 or higher, depending on what the destination already holds.
    const int32_t next = GetNextLocalID(args->pDB);
    if (!CopyWholeTables(args->pDB, args->pTargetDB, kAllTables)) return kTaskFailed;
    SetCounterAboveCopies(args->pTargetDB, next);
    return kTaskOk;
  });
}

int32_t TaskCopyLibraryVideoTable(TaskArgs* args) {
  if (!args || !args->pDB || !args->pTargetDB) return kTaskFailed;
  return GuardTask([&] {
    const int32_t next = GetNextLocalID(args->pDB);
    if (!CopyWholeTables(args->pDB, args->pTargetDB, kLibraryTables)) return kTaskFailed;
    SetCounterAboveCopies(args->pTargetDB, next);
    return kTaskOk;
  });
}

int32_t TaskCopyEffectTables(TaskArgs* args) {
  if (!args) return kTaskMissingObject;
  auto* in = InputOf<IntValue>(args);
  if (!in) return kTaskMissingObject;
  return GuardTask([&] {
    IZNTinyDB* source = args->pDB;
    IZNTinyDB* destination = args->pTargetDB;
    // Here the lower bound comes from the destination's own counter, not the source's as in the
    // two whole-table tasks.
    const int32_t next = GetNextLocalID(destination);
    // CopyVideo fails only for a null database, so this branch means one of the two is missing;
    // rows that could not be copied do not lead here.
    if (!source || FAILED(CopyVideo(source, destination, in->nValue))) {
      LogA("CDBTaskImp::CopyEffectTables CopyVideo failed");
    } else if (FAILED(CopyWholeTable(source, destination, u"ImageDevelopSetting"))) {
      LogA("CDBTaskImp::CopyEffectTables CopyDevelopSettingdata failed");
    } else if (FAILED(CopyRegionalEffect(source, destination, in->nValue))) {
      LogA("CDBTaskImp::CopyEffectTables CopyRegionalEffect failed");
    }
    if (destination) SetCounterAboveCopies(destination, next);
    return kTaskOk;
  });
}

int32_t TaskCopyTableByImageIDs(TaskArgs* args) {
  if (!args) return kTaskMissingObject;
  auto* in = InputOf<IdList>(args);
  if (!in) return kTaskMissingObject;
  return GuardTask([&] {
    IZNTinyDB* source = args->pDB;
    IZNTinyDB* destination = args->pTargetDB;
    std::unique_ptr<VideoCopyResultList> list(new VideoCopyResultList());
    // Reserving first means any allocation failure for the results comes before a row is copied,
    // and the push_back calls below never need to grow the vector.
    list->results.reserve(in->ids.size());
    // Carried from clip to clip as the running maximum: starting at 50, a clip that writes setting
    // 72 and step 75 leaves 75 for the next one.
    int32_t next = GetNextLocalID(destination);
    for (int32_t id : in->ids) {
      int32_t status = CopyDevelopData(source, destination, id, &next);
      // Each step runs only if the one before succeeded, so the status recorded is that of the
      // first failure, and the loop goes on to the next id.
      if (SUCCEEDED(status)) status = CopyVideo(source, destination, id);
      if (SUCCEEDED(status)) status = CopyRegionalEffect(source, destination, id);
      list->results.push_back({id, status});
    }
    // Clips that failed partway did not raise next, but the rows they left are still counted,
    // because SetCounterAboveCopies reads the largest ids from the tables.
    if (destination) SetCounterAboveCopies(destination, next);
    // Ownership passes to the output only once all the work is done; until then the unique_ptr
    // frees the list if an exception cuts the loop short.
    args->output.p = list.release();
    return kTaskOk;
  });
}

int32_t TaskCopyRegionalDataFromOtherVideo(TaskArgs* args) {
  return WithInput<RegionalCopyInput>(args, [&](RegionalCopyInput* in) {
    // Onto itself the copy would only duplicate the clip's effects, doubling
    // them at every call.
    if (in->nFromVideoID == in->nToVideoID) return kTaskOk;
    IZNTinyDB* db = args->pDB;
    ColumnValue image{};
    image.vt = VT_INT32;
    // sizeof counts the terminating NUL, so 8 bytes are copied and the name is properly ended.
    std::memcpy(image.szName, "ImageID", sizeof("ImageID"));
    image.nValue = in->nToVideoID;
    // Holds a pointer to image, not a copy, so image must live until the last CopyRows below has
    // returned.
    const RowValues overrides{1, &image};
    // Source and destination are the same database, so a kept id_local would clash with the very
    // row it was copied from; leaving the column out lets new ids be assigned.
    static const char* const kNewID[] = {"id_local"};
    const int32_t from = in->nFromVideoID;
    // The new rows carry the target clip's ImageID, so they never match this SELECT on the source
    // clip.
    CopyRows(db, db, SqlText(u"SELECT * FROM TrackResult WHERE ImageID = ", from), u"TrackResult",
             &overrides, kNewID, 1);
    CopyRows(db, db, SqlText(u"SELECT * FROM SelectionMask WHERE ImageID= ", from),
             u"SelectionMask", &overrides, kNewID, 1);
    CopyRows(db, db, SqlText(u"SELECT * FROM MagicMask WHERE ImageID = ", from), u"MagicMask",
             &overrides, kNewID, 1);
    // No counter update is needed: these three tables are not among those LargestCountedID covers.
    return kTaskOk;
  });
}
