// Single project values: named VariableTable rows, the PlaylistOrder row and
// the Settings texts. Fixed names are single-quoted literals, so nothing
// depends on SQLite reading a double-quoted unknown name as a string.
#include "tasks/task_common.h"

namespace {

// ---------------------------------------------------------------------------
// VariableTable: one row per name, the text in Value.

struct NamedValue {
  const char16_t* pwzSelect;     // the getter's query
  const char16_t* pwzMissing;    // getter result without a row; null: no output
  const char16_t* pwzCondition;  // RecordExists test; null: the getter's query
  const char16_t* pwzUpdateTail;
  const char16_t* pwzInsertHead;
  const char16_t* pwzInsertTail;
  // When the insert fails: the same insert without a fixed id; null: none.
  const char16_t* pwzFallbackInsertHead = nullptr;
};

constexpr NamedValue kBackupDBPath = {
    u"SELECT Value FROM VariableTable WHERE Name = 'DB_BACKUP_PATH'",
    nullptr,
    u"Name = 'DB_BACKUP_PATH'",
    u" WHERE Name = 'DB_BACKUP_PATH'",
    u"INSERT INTO VariableTable(Name,Value) values ('DB_BACKUP_PATH' ,",
    u")",
};
constexpr NamedValue kAllBookmarks = {
    u"SELECT Value FROM VariableTable WHERE Name = 'ALL_BOOKMARKS'",
    nullptr,
    u"Name = 'ALL_BOOKMARKS'",
    u" WHERE Name = 'ALL_BOOKMARKS'",
    u"INSERT INTO VariableTable(Name,Value) values ('ALL_BOOKMARKS' ,",
    u")",
};
// The id 3 is the one the schema's seed row for Version has. A file that
// lost that row may have given id 3 to another name since; the version is
// then stored under a new id rather than not at all.
constexpr NamedValue kProductVersion = {
    u"SELECT Value FROM VariableTable WHERE Name = 'Version'",
    u"1.0",
    nullptr,
    u" WHERE Name = 'Version'",
    u"INSERT INTO VariableTable (Name, Value, id_local) VALUES ('Version', ",
    u", 3)",
    u"INSERT INTO VariableTable (Name, Value) VALUES ('Version', ",
};
constexpr NamedValue kVCacheFilePath = {
    u"SELECT Value FROM VariableTable WHERE Name = 'VCacheFilePath'",
    u"",
    nullptr,
    u" WHERE Name = 'VCacheFilePath'",
    u"INSERT INTO VariableTable (Name, Value) VALUES ('VCacheFilePath', ",
    u")",
};
constexpr NamedValue kACacheFilePath = {
    u"SELECT Value FROM VariableTable WHERE Name = 'ACacheFilePath'",
    u"",
    nullptr,
    u" WHERE Name = 'ACacheFilePath'",
    u"INSERT INTO VariableTable (Name, Value) VALUES ('ACacheFilePath', ",
    u")",
};

int32_t GetNamedValue(TaskArgs* args, const NamedValue& named) {
  return WithDatabase(args, [&] {
    // A NULL Value counts as no row: the view drops the row.
    TaskQuery query(args->pDB, named.pwzSelect);
    if (query.HasRows()) return StoreTextOutput(args, query.Text(0, u"Value"));
    // Unreadable is not "missing": no stand-in value.
    if (FAILED(query.status())) return kTaskFailed;
    if (named.pwzMissing) return StoreTextOutput(args, named.pwzMissing);
    return kTaskOk;
  });
}

// Setters fail (kTaskFailed) when their existence test could not run or
// their write failed: a busy file read as "no row" would insert a second row.
int32_t SetNamedValue(TaskArgs* args, const NamedValue& named) {
  return WithInput<TextValue>(args, [&](TextValue* in) {
    IZNTinyDB* db = args->pDB;
    Found found;
    if (named.pwzCondition) {
      found = RecordExists(db, u"VariableTable", named.pwzCondition);
    } else {
      TaskQuery query(db, named.pwzSelect);
      found = FAILED(query.status()) ? Found::kFailed : query.HasRows() ? Found::kYes : Found::kNo;
    }
    if (found == Found::kFailed) return kTaskFailed;
    Quoted value{in->wstrText};
    if (found == Found::kYes) {
      return TaskStatusOf(db->WriteSQLCommand(
          SqlText(u"UPDATE VariableTable SET Value = ", value, named.pwzUpdateTail).c_str()));
    }
    HRESULT hr = db->WriteSQLCommand(SqlText(named.pwzInsertHead, value, named.pwzInsertTail).c_str());
    if (FAILED(hr) && named.pwzFallbackInsertHead)
      hr = db->WriteSQLCommand(SqlText(named.pwzFallbackInsertHead, value, u")").c_str());
    return TaskStatusOf(hr);
  });
}

// ---------------------------------------------------------------------------
// PlaylistOrder: the row with id_local 0.

struct PlaylistColumn {
  const char16_t* pwzColumn;
  const char16_t* pwzSelect;
  const char16_t* pwzUpdateHead;
  const char16_t* pwzInsertHead;
  bool (*accepts)(int32_t value);  // null: every value
};

constexpr PlaylistColumn kOrderList = {
    u"OrderList",
    u"SELECT OrderList FROM PlaylistOrder WHERE id_local = 0",
    u"UPDATE PlaylistOrder SET OrderList = ",
    u"INSERT INTO PlaylistOrder (id_local, OrderList) values (0, ",
    nullptr,
};
constexpr PlaylistColumn kFocusID = {
    u"FocusID",
    u"SELECT FocusID FROM PlaylistOrder WHERE id_local = 0",
    u"UPDATE PlaylistOrder SET FocusID = ",
    u"INSERT INTO PlaylistOrder (id_local, FocusID) values (0, ",
    [](int32_t value) { return value >= 0; },
};
constexpr PlaylistColumn kLibraryFocusID = {
    u"LibraryFocusID",
    u"SELECT LibraryFocusID FROM PlaylistOrder WHERE id_local = 0",
    u"UPDATE PlaylistOrder SET LibraryFocusID = ",
    u"INSERT INTO PlaylistOrder (id_local, LibraryFocusID) values (0, ",
    [](int32_t value) { return value != 0; },
};
constexpr PlaylistColumn kIsPackedPrj = {
    u"IsPackedPrj",
    u"SELECT IsPackedPrj FROM PlaylistOrder WHERE id_local = 0",
    u"UPDATE PlaylistOrder SET IsPackedPrj = ",
    u"INSERT INTO PlaylistOrder (id_local, IsPackedPrj) values (0, ",
    [](int32_t value) { return value == 0 || value == 1; },
};

// `value` is an int32_t or a Quoted text. The focus setters and getters
// run on every selection change: straight from kept statements, no view.
template <typename Value>
int32_t WritePlaylistValue(IZNTinyDB* db, const PlaylistColumn& column, const Value& value) {
  // Any row at all decides, though only row 0 is updated.
  int32_t any_row = 0;
  const Found row = ReadFirstInt(db, BoundSql(u"SELECT id_local FROM PlaylistOrder"), &any_row);
  if (row == Found::kFailed) return kTaskFailed;
  if (row == Found::kYes) {
    return TaskStatusOf(
        db->WriteBoundCommand(BoundSql(column.pwzUpdateHead, value, u" WHERE id_local = 0")));
  }
  return TaskStatusOf(db->WriteBoundCommand(BoundSql(column.pwzInsertHead, value, u")")));
}

int32_t SetPlaylistInt(TaskArgs* args, const PlaylistColumn& column) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    if (column.accepts && !column.accepts(in->nValue)) return kTaskOk;
    return WritePlaylistValue(args->pDB, column, in->nValue);
  });
}

int32_t GetPlaylistInt(TaskArgs* args, const PlaylistColumn& column) {
  return WithDatabase(args, [&] {
    // A NULL column gives no row, as in a view.
    int32_t value = 0;
    const Found found = ReadFirstInt(args->pDB, BoundSql(column.pwzSelect), &value);
    if (found == Found::kFailed) return kTaskFailed;
    if (found == Found::kNo) return kTaskOk;
    return StoreIntOutput(args, value);
  });
}

}  // namespace

int32_t TaskGetBackupDBPath(TaskArgs* args) { return GetNamedValue(args, kBackupDBPath); }
int32_t TaskUpdateBackupDBPath(TaskArgs* args) { return SetNamedValue(args, kBackupDBPath); }
int32_t TaskGetAllBookmarks(TaskArgs* args) { return GetNamedValue(args, kAllBookmarks); }
int32_t TaskSetAllBookmarks(TaskArgs* args) { return SetNamedValue(args, kAllBookmarks); }
int32_t TaskGetProductVersion(TaskArgs* args) { return GetNamedValue(args, kProductVersion); }
int32_t TaskSetProductVersion(TaskArgs* args) { return SetNamedValue(args, kProductVersion); }
int32_t TaskGetVCacheFilePath(TaskArgs* args) { return GetNamedValue(args, kVCacheFilePath); }
int32_t TaskSetVCacheFilePath(TaskArgs* args) { return SetNamedValue(args, kVCacheFilePath); }
int32_t TaskGetACacheFilePath(TaskArgs* args) { return GetNamedValue(args, kACacheFilePath); }
int32_t TaskSetACacheFilePath(TaskArgs* args) { return SetNamedValue(args, kACacheFilePath); }

int32_t TaskGetPlaylistOrderList(TaskArgs* args) {
  return WithDatabase(args, [&] {
    TaskQuery query(args->pDB, kOrderList.pwzSelect);
    if (!query.HasRows()) return query.NoRowStatus();
    return StoreTextOutput(args, query.Text(0, kOrderList.pwzColumn));
  });
}

int32_t TaskSetPlaylistOrderList(TaskArgs* args) {
  return WithInput<TextValue>(args, [&](TextValue* in) {
    return WritePlaylistValue(args->pDB, kOrderList, Quoted{in->wstrText});
  });
}

int32_t TaskGetPlaylistFocusID(TaskArgs* args) { return GetPlaylistInt(args, kFocusID); }
int32_t TaskSetPlaylistFocusID(TaskArgs* args) { return SetPlaylistInt(args, kFocusID); }
int32_t TaskGetLibraryFocusID(TaskArgs* args) { return GetPlaylistInt(args, kLibraryFocusID); }
int32_t TaskSetLibraryFocusID(TaskArgs* args) { return SetPlaylistInt(args, kLibraryFocusID); }
int32_t TaskGetIsPackedPrj(TaskArgs* args) { return GetPlaylistInt(args, kIsPackedPrj); }
int32_t TaskSetIsPackedPrj(TaskArgs* args) { return SetPlaylistInt(args, kIsPackedPrj); }

// ---------------------------------------------------------------------------
// Settings: one Text per SettingType.

int32_t TaskUpdateSettingData(TaskArgs* args) {
  return WithInput<SettingDataInput>(args, [&](SettingDataInput* in) {
    if (!in->pwzText) return kTaskMissingObject;
    IZNTinyDB* db = args->pDB;
    const int32_t type = in->nSettingType;
    Quoted text{in->pwzText};
    TaskQuery query(db, SqlText(u"SELECT SettingType FROM Settings WHERE SettingType = ", type));
    if (FAILED(query.status())) return kTaskFailed;
    if (query.HasRows()) {
      // No blank before WHERE: the closing quote ends the literal.
      return TaskStatusOf(db->WriteSQLCommand(
          SqlText(u"UPDATE Settings Set Text = ", text, u"WHERE SettingType = ", type).c_str()));
    }
    return TaskStatusOf(db->WriteSQLCommand(
        SqlText(u"INSERT INTO Settings(SettingType,Text) values (", type, u",", text, u")")
            .c_str()));
  });
}

int32_t TaskGetSettingData(TaskArgs* args) {
  return WithInput<SettingTypeInput>(args, [&](SettingTypeInput* in) {
    TaskQuery query(args->pDB, SqlText(u"SELECT SettingType, Text FROM Settings WHERE SettingType = ",
                                       in->nSettingType));
    if (!query.HasRows()) return query.NoRowStatus();
    return StoreTextOutput(args, query.Text(0, u"Text"));
  });
}
