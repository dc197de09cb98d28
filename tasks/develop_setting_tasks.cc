// Develop settings: each clip's current state in ImageDevelopSetting.
#include <new>

#include "platform/utf.h"
#include "tasks/field_columns.h"
#include "tasks/task_common.h"

namespace {

// By field index (PY_DEVSETTING_*). The schema spells the grey-scale column
// "Grayscale" and the view matches names exactly, so it is read under that
// spelling and reported under the key callers know.
constexpr FieldColumn kDevelopSettingColumns[] = {
    {u"BeforeSettingsIDCache", u"BeforeSettingsIDCache"},
    {u"CroppedHeight", u"CroppedHeight"},
    {u"CroppedWidth", u"CroppedWidth"},
    {u"FileHeight", u"FileHeight"},
    {u"FileWidth", u"FileWidth"},
    {u"Grayscale", u"GrayScale"},
    {u"HasDevelopAdjustments", u"HasDevelopAdjustments"},
    {u"HistorySettingsID", u"HistorySettingsID"},
    {u"Text", u"Text"},
    {u"IsBlackWhite", u"IsBlackWhite"},
    {u"WhiteBalance", u"WhiteBalance"},
    {u"LevelPreset", u"LevelPreset"},
    {u"LastEditDate", u"LastEditDate"},
};
// Entries are addressed by position, so a new one belongs at the end; in the middle it would shift
// the index of each entry after it. The last index is now 12, so field id 0x5020000D, index 13, is
// skipped.
constexpr FieldCategory kDevelopSettingFields = {
    0x50000000u, kDevelopSettingColumns,
    sizeof(kDevelopSettingColumns) / sizeof(kDevelopSettingColumns[0])};

}  // namespace

// Reads the step, looks for the clip's setting row, then updates that row or inserts one. Nothing
// is written until both reads have succeeded, so an early return leaves the setting as it was.
int32_t TaskUpdateDevelopSetting(TaskArgs* args) {
  return WithInput<DevelopSettingUpdateInput>(args, [&](DevelopSettingUpdateInput* in) {
    IZNTinyDB* db = args->pDB;
    // Run on every slider release: straight from the statements, by position.
    bool found = false;
    int32_t has_adjustments = 0;
    int32_t black_white = 0;
    std::u16string text;
    bool out_of_memory = false;
    const HRESULT read = ReadRows(db,
             BoundSql(u"SELECT HasDevelopAdjustments, IsBlackWhite, Text FROM "
                      u"ImageDevelopHistoryStep WHERE id_local = ",
                      in->nHistoryID),
             [&](int argc, char** values) {
               // Takes the first row only. A row with fewer than three cells is passed over, which
               // keeps values[2] in range; the indexes follow the order of the SELECT list.
               if (found || argc < 3) return;
               found = true;
               has_adjustments = CellInt(values[0]);
               black_white = CellInt(values[1]);
               try {
                 if (values[2]) platform::AppendUtf8ToUtf16(values[2], &text);
               } catch (const std::bad_alloc&) {
                 out_of_memory = true;  // the row callback must not throw
               }
             });
    // Has to come before any write: found was already set when the append threw, so without this
    // check the setting row would get an empty or cut-off text.
    if (out_of_memory) return kTaskNoMemory;
    if (FAILED(read)) return kTaskFailed;
    if (!found) return kTaskOk;
    const Quoted quoted_text{text};
    const Quoted last_edit{in->wstrLastEditDate};

    int32_t setting_id = 0;
    const Found setting = ReadFirstInt(
        db, BoundSql(u"SELECT id_local FROM ImageDevelopSetting WHERE ImageID = ", in->nImageID),
        &setting_id);
    // Unreadable is not "no setting yet": that would add a second row.
    if (setting == Found::kFailed) return kTaskFailed;
    HRESULT hr;
    // Updates by the row id just found, so the row written is the one reported in nFirst. Columns
    // left out of the statement, such as WhiteBalance, keep their values.
    if (setting == Found::kYes) {
      hr = db->WriteBoundCommand(
          BoundSql(u"UPDATE ImageDevelopSetting SET HasDevelopAdjustments = ", has_adjustments,
                   u", IsBlackWhite = ", black_white, u", HistorySettingsID = ", in->nHistoryID,
                   u", Text = ", quoted_text, u", LastEditDate = ", last_edit,
                   u" WHERE id_local = ", setting_id));
    } else {
      setting_id = GetNextLocalID(db);
      hr = db->WriteBoundCommand(
          BoundSql(u"INSERT INTO ImageDevelopSetting (id_local, ImageID, HasDevelopAdjustments,"
                   u"IsBlackWhite, HistorySettingsID, Text, LastEditDate) VALUES (",
                   setting_id, u",", in->nImageID, u", ", has_adjustments, u", ", black_white,
                   u", ", in->nHistoryID, u", ", quoted_text, u", ", last_edit, u")"));
      // Runs whether or not the insert succeeded. With the counter at 2 the new id is 3; if a row
      // already has that id, the insert fails but the counter still moves to 3 and the next call
      // draws 4. Skipping this on failure would make each retry draw 3 again.
      SetLocalIDCounter(db, setting_id);
    }
    // The caller takes a result for a step made current; a write that did
    // not happen must not read as one.
    if (FAILED(hr)) return kTaskOk;
    return StoreOutput<DevelopSettingResult>(args, [&](DevelopSettingResult& result) {
      result.nFirst = setting_id;
      result.nSecond = has_adjustments;
      result.nIsBlackWhite = black_white;
      result.wstrText = text;
    });
  });
}

// Reads the row, lays the given values over it and writes all three columns back. With 1, "Base",
// 0 stored and only IsBlackWhite = 1 given, it writes 1, "Base", 1; an empty set writes back what
// was read. HistorySettingsID and LastEditDate are not in the statement and stay as they are.
int32_t TaskUpdateExistDevelopSetting(TaskArgs* args) {
  return WithInput<ExistDevelopSettingInput>(args, [&](ExistDevelopSettingInput* in) {
    IZNTinyDB* db = args->pDB;
    TaskQuery query(db, SqlText(u"SELECT HasDevelopAdjustments, Text, IsBlackWhite FROM "
                                u"ImageDevelopSetting WHERE ImageID = ",
                                in->nImageID));
    if (!query.HasRows()) {
      args->output.n = 1;
      return kTaskOk;
    }
    int32_t has_adjustments = query.Int(0, u"HasDevelopAdjustments");
    int32_t black_white = query.Int(0, u"IsBlackWhite");
    std::u16string text = query.Text(0, u"Text");

    const FieldValueSet& values = in->values;
    // Find tests for presence, not for a nonzero value, so a given 0 does overwrite a stored 1.
    // The lookup goes by type as well as name: a float under "IsBlackWhite" is not among the ints
    // and changes nothing.
    if (auto value = values.ints().Find("HasDevelopAdjustments")) has_adjustments = *value;
    if (auto value = values.ints().Find("IsBlackWhite")) black_white = *value;
    // A byte string first; a Unicode text too, which is how Python 3 hands
    // over every text.
    if (auto narrow = values.narrowTexts().Find("Text")) {
      text = platform::Utf8ToUtf16(*narrow);
    } else if (auto wide = values.wideTexts().Find("Text")) {
      text = *wide;
    }
    return FlagFailedWrite(
        args, db->WriteSQLCommand(SqlText(u"UPDATE ImageDevelopSetting SET HasDevelopAdjustments = ",
                                          has_adjustments, u", IsBlackWhite = ", black_white,
                                          u", Text = ", Quoted{text}, u" WHERE ImageID = ",
                                          in->nImageID)
                                      .c_str()));
  });
}

// Collects the row in a local record and allocates the output only once a row is found, so a clip
// without one leaves output.p null.
int32_t TaskGetDevelopSetting(TaskArgs* args) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    DevelopSettingResult setting{};
    bool found = false;
    bool out_of_memory = false;
    const HRESULT read = ReadRows(args->pDB,
             BoundSql(u"SELECT HasDevelopAdjustments, HistorySettingsID, Text, IsBlackWhite "
                      u"FROM ImageDevelopSetting WHERE ImageID = ",
                      in->nValue),
             [&](int argc, char** values) {
               if (found || argc < 4) return;
               found = true;
               setting.nFirst = CellInt(values[0]);
               setting.nSecond = CellInt(values[1]);
               // IsBlackWhite is selected last here, so its cell is 3; in TaskUpdateDevelopSetting
               // it is 1.
               setting.nIsBlackWhite = CellInt(values[3]);
               try {
                 if (values[2]) platform::AppendUtf8ToUtf16(values[2], &setting.wstrText);
               } catch (const std::bad_alloc&) {
                 out_of_memory = true;  // the row callback must not throw
               }
             });
    if (out_of_memory) return kTaskNoMemory;
    if (FAILED(read)) return kTaskFailed;
    if (!found) return kTaskOk;
    return StoreOutput<DevelopSettingResult>(
        args, [&](DevelopSettingResult& result) { result = std::move(setting); });
  });
}

// Turns the field ids into a SELECT list and into the list of keys to report, then files each row
// under its clip id. For clip 5 and field id 0x50200005 the query reads Grayscale and the clip's
// text map gets the key "GrayScale".
int32_t TaskGetDevelopSettingEx(TaskArgs* args) {
  return WithInput<IdListPair>(args, [&](IdListPair* in) {
    std::u16string sql = u"SELECT ImageID ";
    AppendFieldColumns(&in->second, kDevelopSettingFields, &sql);
    sql.append(u" FROM ImageDevelopSetting WHERE ImageID IN");
    FormatIdList(&in->first, &sql);
    // Not the same set as the selected columns: 0x50000008 adds Text to the query, but without a
    // type bit it yields no reported field.
    const std::vector<ReportedField> fields = ReportedFields(&in->second, kDevelopSettingFields);
    TaskQuery query(args->pDB, sql);
    // Returns before an output exists, so a failed read cannot be taken for a query that matched
    // no clip.
    if (FAILED(query.status())) return kTaskFailed;
    return StoreOutput<DevelopSettingFieldResult>(args, [&](DevelopSettingFieldResult& result) {
      const int32_t rows = query.RowCount();
      for (int32_t row = 0; row < rows; ++row) {
        const int32_t clip = query.Int(row, u"ImageID");
        // A later row of the same clip replaces what an earlier one gave.
        auto& ints = result.intFields[clip];
        // Indexing creates the entry in both maps, so a clip with a row is in each of them even
        // when it reports no field of that type.
        auto& texts = result.textFields[clip];
        ints.clear();
        texts.clear();
        ReadFieldRow(query, row, fields, &ints, &texts);
      }
    });
  });
}
