// Media import and file records: a File row per distinct file, clip rows in
// Video and LibraryVideo pointing at it, the checks made before importing
// and the lookups from a clip to its file.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "diag/log.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "tasks/task_common.h"

namespace {

// ---------------------------------------------------------------------------
// The columns an import writes, after id_local and FileID, with the metadata
// key each value is read from.

enum class ValueKind { kInt, kFloat, kText };

struct ImportColumn {
  const char16_t* pwzColumn;
  const char* pszKey;
  ValueKind kind;
};

constexpr ImportColumn kImportColumns[] = {
    {u"PresetCommand", "PresetCommand", ValueKind::kText},
    {u"FileHeight", "FileHeight", ValueKind::kInt},
    {u"FileWidth", "FileWidth", ValueKind::kInt},
    {u"ModifiedTime", "ModifiedTime", ValueKind::kText},
    {u"FileType", "FileType", ValueKind::kText},
    {u"VideoType", "VideoType", ValueKind::kText},
    {u"OriginalDuration", "OriginalDuration", ValueKind::kText},
    {u"OriginalDurationCNS", "OriginalDurationCNS", ValueKind::kText},
    {u"MarkIn", "MarkIn", ValueKind::kText},
    {u"MarkOut", "MarkOut", ValueKind::kText},
    {u"VideoRotation", "VideoRotation", ValueKind::kInt},
    {u"VideoBitrate", "VideoBitrate", ValueKind::kInt},
    {u"FrameRate", "FrameRate", ValueKind::kFloat},
    {u"AspectRatioX", "AspectRatioX", ValueKind::kInt},
    {u"AspectRatioY", "AspectRatioY", ValueKind::kInt},
    {u"FrameType", "FrameType", ValueKind::kInt},
    {u"AVCHDProfile", "AVCHDProfile", ValueKind::kInt},
    {u"IsHasAudio", "IsHasAudio", ValueKind::kInt},
    {u"AudioType", "AudioType", ValueKind::kText},
    {u"AudioSamplingRate", "AudioSamplingRate", ValueKind::kInt},
    {u"AudioBitrate", "AudioBitrate", ValueKind::kInt},
    {u"AudioChannels", "AudioChannels", ValueKind::kInt},
    {u"Colors", "Colors", ValueKind::kInt},
    {u"Rating", "Rating", ValueKind::kInt},
    {u"Temperature", "Temperature", ValueKind::kText},
    // The key has a capital L, the column not.
    {u"Colorlabel", "ColorLabel", ValueKind::kText},
    {u"RefreshModifiedTime", "RefreshModifiedTime", ValueKind::kText},
    {u"ShareTo", "ShareTo", ValueKind::kInt},
    {u"IsValid", "IsValid", ValueKind::kInt},
    {u"IsSceneDetected", "IsSceneDetected", ValueKind::kInt},
    {u"IsHaveEffect", "IsHaveEffect", ValueKind::kInt},
    {u"LutID", "LutID", ValueKind::kInt},
    {u"TSIdx", "TSIdx", ValueKind::kInt},
    {u"TSAliasIdx", "TSAliasIdx", ValueKind::kInt},
    {u"AutoToneInfoCache", "AutoToneInfoCache", ValueKind::kText},
    {u"AutoDenoiseInfoCache", "AutoDenoiseInfoCache", ValueKind::kText},
};
static_assert(std::size(kImportColumns) == 36);

// "id_local, FileID, PresetCommand, ..., AutoDenoiseInfoCache".
const std::u16string& ImportColumnList() {
  static const std::u16string list = [] {
    std::u16string text = u"id_local, FileID";
    for (const ImportColumn& column : kImportColumns) {
      text += u", ";
      text += column.pwzColumn;
    }
    return text;
  }();
  return list;
}

// The values of one parameterised INSERT. The statement text stays the
// same from row to row, so the database keeps it compiled; the values are
// bound as the literals of the text would be stored (a float as its text,
// which the column's affinity turns into the same REAL). The texts share one
// buffer, each with its terminator: one allocation for the row.
class BoundValues {
 public:
  explicit BoundValues(size_t count) {
    m_cells.reserve(count);
    m_texts.reserve(count * 24);
  }
  void Int(int32_t value) {
    ColumnValue& cell = NewCell();
    cell.vt = VT_INT32;
    cell.nValue = value;
  }
  void Text(std::string_view utf8) {
    const size_t start = BeginText();
    m_texts.append(utf8);
    EndText(start);
  }
  void Text(std::u16string_view text) {
    const size_t start = BeginText();
    platform::AppendUtf16ToUtf8(text, &m_texts);
    EndText(start);
  }
  // A metadata text as FieldValueSet::GetText finds it (the narrow text
  // first, then the wide one, else empty), without the round trip of a
  // narrow text through UTF-16.
  void Text(std::optional<std::string_view> narrow, std::optional<std::u16string_view> wide) {
    if (narrow)
      Text(*narrow);
    else if (wide)
      Text(*wide);
    else
      Text(std::string_view());
  }
  // Null for SQL NULL.
  void Null() {
    ColumnValue& cell = NewCell();
    cell.vt = VT_TEXT;
    cell.pszText = nullptr;
  }
  void Float(float value) {
    if (!std::isfinite(value)) {
      Null();  // no literal either
      return;
    }
    std::u16string text;
    FormatFloat(value, &text);
    Text(std::u16string_view(text));
  }
  // The parameters "?,?,...", one per value.
  static std::u16string Placeholders(size_t count) {
    std::u16string text;
    for (size_t i = 0; i < count; ++i) text += i ? u",?" : u"?";
    return text;
  }
  HRESULT Write(IZNTinyDB* db, const std::u16string& sql) {
    // The buffer does not move once all texts are in.
    for (size_t i = 0; i < m_textCells.size(); ++i)
      m_cells[m_textCells[i].first].pszText = m_texts.data() + m_textCells[i].second;
    return db->WriteColumnDataCommand(sql.c_str(), m_cells.data(),
                                      static_cast<int32_t>(m_cells.size()));
  }

 private:
  ColumnValue& NewCell() {
    m_cells.emplace_back();
    return m_cells.back();
  }
  size_t BeginText() {
    NewCell().vt = VT_TEXT;
    return m_texts.size();
  }
  void EndText(size_t start) {
    m_texts.push_back('\0');
    m_textCells.emplace_back(m_cells.size() - 1, start);
  }
  std::vector<ColumnValue> m_cells;
  std::string m_texts;
  // (cell, offset of its text in m_texts).
  std::vector<std::pair<size_t, size_t>> m_textCells;
};

struct ClipTable {
  const char16_t* pwzInsertHead;  // "INSERT INTO <table> ("
  const char* pszLogFileID;
  const char* pszLogAdding;
  // "INSERT INTO <table> (<columns>) VALUES (?,...)".
  const std::u16string& InsertText() const;
};

constexpr ClipTable kVideoTable = {
    u"INSERT INTO Video (",
    "[CDBTaskImp] [addVideo] (FileID = %d)",
    "[CDBTaskImp::addVideo] adding new item into Video table",
};
constexpr ClipTable kLibraryVideoTable = {
    u"INSERT INTO LibraryVideo (",
    "[CDBTaskImp] [addVideoToLibrary] (FileID = %d)",
    "[CDBTaskImp::addVideoToLibrary] adding new item into LibraryVideo table",
};

const std::u16string& ClipTable::InsertText() const {
  static const std::u16string video = SqlText(kVideoTable.pwzInsertHead, ImportColumnList(),
                                              u") VALUES (", BoundValues::Placeholders(38), u")");
  static const std::u16string library =
      SqlText(kLibraryVideoTable.pwzInsertHead, ImportColumnList(), u") VALUES (",
              BoundValues::Placeholders(38), u")");
  return this == &kVideoTable ? video : library;
}

// The extension of the final path component of `name`, without its point.
std::u16string_view ExtensionOf(std::u16string_view name) {
  size_t slash = name.rfind(u'/');
  std::u16string_view last = slash == std::u16string_view::npos ? name : name.substr(slash + 1);
  size_t point = last.rfind(u'.');
  return point == std::u16string_view::npos ? std::u16string_view() : last.substr(point + 1);
}

// The File row of the path, inserted when no row has this name, extension
// and path. False when no row has the path afterwards.
bool AddFile(IZNTinyDB* db, LocalIdCounter* ids, const FieldValueSet& metadata,
             const std::u16string& path, const std::u16string& name, int32_t* file_id) {
  if (!db) return false;
  LogA("[CDBTaskImp] [addFile] (FilePath = %S, FileName = %S)", path.c_str(), name.c_str());
  const std::u16string_view extension = ExtensionOf(name);
  // One query on the path index answers both questions of an import: is
  // there a row with this name, extension and path (bSame, compared by
  // SQLite as the condition would be), and which row does the lookup by path
  // return first (row 0: the index keeps equal paths in id order). Asked as
  // one condition, SQLite would plan the test on idx_File_FileExtension and
  // read every file of the same extension for each import. Bound, so one
  // compiled statement serves every import.
  bool exists = false;
  bool found = false;
  int32_t first = 0;
  const HRESULT read = ReadRows(
      db,
      BoundSql(u"SELECT id_local, FileName = ", Quoted{name}, u" AND FileExtension = ",
               Quoted{extension}, u" AS bSame FROM File WHERE RobustRepresentation = ",
               Quoted{path}),
      [&](int argc, char** values) {
        if (!found) first = CellInt(values[0]);
        found = true;
        exists = exists || (argc > 1 && CellInt(values[1]) == 1);
      });
  if (FAILED(read)) return false;  // unreadable is not "no row"
  if (!exists) {
    const int32_t id = ids->Next();
    static const std::u16string insert =
        u"INSERT INTO File (id_local, FileName, FileExtension, RobustRepresentation, "
        u"LastModifiedTime) VALUES (" + BoundValues::Placeholders(5) + u")";
    BoundValues values(5);
    values.Int(id);
    values.Text(name);
    values.Text(extension);
    values.Text(path);
    constexpr std::string_view kModified = "LastModifiedTime";
    values.Text(metadata.narrowTexts().Find(kModified), metadata.wideTexts().Find(kModified));
    const HRESULT hr = values.Write(db, insert);
    if (SUCCEEDED(hr)) {
      if (!found || id < first) first = id;
      found = true;
    }
  }
  if (!found) return false;
  *file_id = first;
  return true;
}

// A clip row for the file in `table`; false for a null database or when the
// row could not be written.
bool AddClip(IZNTinyDB* db, LocalIdCounter* ids, const FieldValueSet& metadata, int32_t file_id,
             const ClipTable& table, int32_t* video_id) {
  if (!db) return false;
  LogA(table.pszLogFileID, file_id);
  LogA(table.pszLogAdding);
  *video_id = ids->Next();
  constexpr size_t kValues = 2 + std::size(kImportColumns);
  static_assert(kValues == 38);
  BoundValues values(kValues);
  values.Int(*video_id);
  values.Int(file_id);
  // The keys of each kind in the set's order, each with its column, made
  // once: the fields of each type are walked once for all of its columns.
  struct Keys {
    std::vector<NameSlot> ints, floats, texts;
  };
  static const Keys keys = [] {
    Keys made;
    for (size_t i = 0; i < std::size(kImportColumns); ++i) {
      const ImportColumn& column = kImportColumns[i];
      std::vector<NameSlot>& kind = column.kind == ValueKind::kInt     ? made.ints
                                    : column.kind == ValueKind::kFloat ? made.floats
                                                                       : made.texts;
      kind.push_back({column.pszKey, i});
    }
    for (std::vector<NameSlot>* kind : {&made.ints, &made.floats, &made.texts})
      std::sort(kind->begin(), kind->end(),
                [](const NameSlot& a, const NameSlot& b) { return a.name < b.name; });
    return made;
  }();
  constexpr size_t kColumns = std::size(kImportColumns);
  std::optional<int32_t> ints[kColumns];
  std::optional<float> floats[kColumns];
  std::optional<std::string_view> narrow[kColumns];
  std::optional<std::u16string_view> wide[kColumns];
  FindEach(metadata.ints(), keys.ints, ints);
  FindEach(metadata.floats(), keys.floats, floats);
  FindEach(metadata.narrowTexts(), keys.texts, narrow);
  FindEach(metadata.wideTexts(), keys.texts, wide);
  for (size_t i = 0; i < kColumns; ++i) {
    switch (kImportColumns[i].kind) {
      case ValueKind::kInt:
        values.Int(ints[i].value_or(0));
        break;
      case ValueKind::kFloat:
        values.Float(floats[i].value_or(0.0f));
        break;
      case ValueKind::kText:
        values.Text(narrow[i], wide[i]);
        break;
    }
  }
  return SUCCEEDED(values.Write(db, table.InsertText()));
}

// Copies each library clip into Video under a fresh id. Only a row this
// loop has just copied is renumbered: an id that already names a timeline
// clip, or names no library clip, is skipped. False when a statement failed
// (the other ids are still copied).
bool AddVideoListToTimelineTable(IZNTinyDB* db, const IdList& ids) {
  if (!db) return false;
  bool ok = true;
  for (int32_t id : ids.ids) {
    LogA("[CDBTaskImp::addVideoListToTimelineTable] adding item into Video table, nVideoID=%d", id);
    const std::u16string here = SqlText(u"id_local = ", id);
    // kYes once this id's copy is in Video.
    Found copied = RecordExists(db, u"Video", here);
    if (copied == Found::kYes) {
      copied = Found::kNo;  // a timeline clip already
    } else if (copied == Found::kNo) {
      copied = SUCCEEDED(db->WriteSQLCommand(
                   SqlText(u"INSERT INTO Video SELECT * FROM LibraryVideo WHERE id_local = ", id).c_str()))
                   ? RecordExists(db, u"Video", here)
                   : Found::kFailed;
    }
    if (copied == Found::kFailed) ok = false;
    if (copied != Found::kYes) {
      LogA("[CDBTaskImp] [addVideoListToTimelineTable] failed adding item! video ID = %d", id);
      continue;
    }
    const int32_t new_id = GetNextLocalID(db);
    LogA("[CDBTaskImp::addVideoListToTimelineTable] added item into Video table, nVideoID=%d, "
         "nNewVideoID=%d",
         id, new_id);
    const std::u16string update =
        SqlText(u"UPDATE Video SET id_local = ", new_id, u" WHERE id_local = ", id);
    LogW(u"[CDBTaskImp::addVideoListToTimelineTable] update wstrCommand = %s", update.c_str());
    if (FAILED(db->WriteSQLCommand(update.c_str()))) ok = false;
    SetLocalIDCounter(db, new_id);
  }
  return ok;
}

// GetFileNameByVideoID and GetFilePathByVideoID.
int32_t GetFileColumnOfVideo(TaskArgs* args, const char* log_format, const char16_t* select_head,
                             const char16_t* column) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    LogA(log_format, in->nValue);
    TaskQuery query(args->pDB, SqlText(u"SELECT FileID FROM Video WHERE id_local = ", in->nValue));
    if (!query.HasRows()) return query.NoRowStatus();
    query.Run(SqlText(select_head, query.Int(0, u"FileID")));
    if (!query.HasRows()) return query.NoRowStatus();
    return StoreTextOutput(args, query.Text(0, column));
  });
}

}  // namespace

int32_t TaskImportVideoIntoDB(TaskArgs* args) {
  return WithInput<ImportVideoInput>(args, [&](ImportVideoInput* in) {
    LogW(u"[CDBTaskImp::ImportVideoIntoDB] FilePath=%s, FileName=%s, bToLibraryTable=%d",
         in->wstrFilePath.c_str(), in->wstrFileName.c_str(), in->bToLibraryTable);
    IZNTinyDB* db = args->pDB;
    // Both ids come from the counter, which is stored once at the end.
    LocalIdCounter ids(db);
    int32_t file_id = 0;
    if (!AddFile(db, &ids, in->metadata, in->wstrFilePath, in->wstrFileName, &file_id)) {
      ids.Store();
      return kTaskFailed;
    }
    int32_t video_id = 0;
    // A clip row that could not be written is a failed import, not an id
    // that names nothing.
    const bool added = AddClip(db, &ids, in->metadata, file_id,
                               in->bToLibraryTable ? kLibraryVideoTable : kVideoTable, &video_id);
    ids.Store();
    if (!added) return kTaskFailed;
    args->output.n = video_id;
    LogA("[CDBTaskImp] [ImportVideoIntoDB] (VideoID = %d)", video_id);
    return kTaskOk;
  });
}

int32_t TaskAddVideosToTimelineTable(TaskArgs* args) {
  return WithInput<IdList>(args, [&](IdList* in) {
    return AddVideoListToTimelineTable(args->pDB, *in) ? kTaskOk : kTaskFailed;
  });
}

int32_t TaskIsAlreadyImported(TaskArgs* args) {
  return WithInput<TextValue>(args, [&](TextValue* in) {
    const Found found =
        RecordExists(args->pDB, u"File", SqlText(u"RobustRepresentation = ", Quoted{in->wstrText}));
    args->output.n = found == Found::kYes ? 1 : 0;
    return found == Found::kFailed ? kTaskFailed : kTaskOk;
  });
}

int32_t TaskIsDuplicateImage(TaskArgs* args) {
  return WithInput<DuplicateImageInput>(args, [&](DuplicateImageInput* in) {
    LogA("[CDBTaskImp] [IsDuplicateImage] (FilePath = %S, FileSize = %lld)",
         in->wstrFileName.c_str(), static_cast<long long>(in->nFileSize));
    args->output.n = 0;
    TaskQuery query(args->pDB,
                    SqlText(u"SELECT id_local, RobustRepresentation FROM File WHERE FileName = ",
                            Quoted{in->wstrFileName}));
    if (FAILED(query.status())) return kTaskFailed;
    if (!query.HasRows()) {
      LogA("[CDBTaskImp] [IsDuplicateImage] Error!! (FileName = %S) doesn't exist in File table",
           in->wstrFileName.c_str());
      return kTaskOk;
    }
    for (int32_t row = 0; row < query.RowCount(); ++row) {
      const char16_t* path = query.Text(row, u"RobustRepresentation");
      int64_t size = 0;
      // Folders and files that cannot be opened count as no match.
      if (!platform::GetFileSize(platform::Utf16ToUtf8(path), &size)) {
        LogA("[CDBTaskImp] [IsDuplicateImage] Error (RobustRepresentation = %S) doesn't exist",
             path);
        continue;
      }
      if (size == in->nFileSize) {
        args->output.n = 1;
        break;
      }
    }
    return kTaskOk;
  });
}

int32_t TaskGetFileIDByVideoID(TaskArgs* args) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    LogA("[CDBTaskImp] [GetFileIDByVideoID] (VideoID = %d)", in->nValue);
    TaskQuery query(args->pDB, SqlText(u"SELECT FileID FROM Video WHERE id_local = ", in->nValue));
    if (FAILED(query.status())) return kTaskFailed;
    if (!query.HasRows())
      query.Run(SqlText(u"SELECT FileID FROM LibraryVideo WHERE id_local = ", in->nValue));
    if (!query.HasRows()) return query.NoRowStatus();
    return StoreIntOutput(args, query.Int(0, u"FileID"));
  });
}

int32_t TaskGetFileNameByVideoID(TaskArgs* args) {
  return GetFileColumnOfVideo(args, "[CDBTaskImp] [GetFileNameByVideoID] (VideoID = %d)",
                              u"SELECT FileName FROM File WHERE id_local = ", u"FileName");
}

int32_t TaskGetFilePathByVideoID(TaskArgs* args) {
  return GetFileColumnOfVideo(args, "[CDBTaskImp] [GetFilePathByVideoID] (VideoID = %d)",
                              u"SELECT RobustRepresentation FROM File WHERE id_local = ",
                              u"RobustRepresentation");
}

int32_t TaskUpdateFilePath(TaskArgs* args) {
  return WithInput<UpdateFilePathInput>(args, [&](UpdateFilePathInput* in) {
    IZNTinyDB* db = args->pDB;
    TaskQuery query(db, SqlText(u"SELECT FileID FROM Video WHERE id_local = ", in->nVideoID));
    // Unreadable is not "no clip": that would rename file 0.
    if (FAILED(query.status())) return kTaskFailed;
    const int32_t file_id = query.HasRows() ? query.Int(0, u"FileID") : 0;
    const std::u16string update =
        SqlText(u"UPDATE File SET FileName=", Quoted{in->wstrFileName}, u",RobustRepresentation=",
                Quoted{in->wstrFilePath}, u" WHERE id_local = ", file_id);
    const HRESULT hr = db->WriteSQLCommand(update.c_str());
    LogW(u"[CDBTaskImp::UpdateFilePath] wstrCommand = %s", update.c_str());
    return TaskStatusOf(hr);
  });
}

int32_t TaskUpdateVideoFilepath(TaskArgs* args) {
  return WithInput<UpdateVideoFilepathInput>(args, [&](UpdateVideoFilepathInput* in) {
    return TaskStatusOf(args->pDB->WriteSQLCommand(SqlText(u"UPDATE File SET RobustRepresentation = ",
                                                           Quoted{in->wstrFilePath},
                                                           u" WHERE id_local = ", in->nFileID)
                                                       .c_str()));
  });
}
