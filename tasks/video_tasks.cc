// Clip records: the id lists, the flags, deletion with everything that
// hangs off a clip, and the technical metadata of clips and their files.
#include <climits>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "diag/log.h"
#include "tasks/task_common.h"

#define TEXT_FIELD(name) {u## #name, &VideoMetadataRecord::name, nullptr, nullptr}
#define INT_FIELD(name) {u## #name, nullptr, &VideoMetadataRecord::name, nullptr}
#define FLOAT_FIELD(name) {u## #name, nullptr, nullptr, &VideoMetadataRecord::name}

const VideoMetadataField kVideoMetadataFields[41] = {
    INT_FIELD(FileID),
    TEXT_FIELD(FileType),
    TEXT_FIELD(VideoType),
    TEXT_FIELD(AudioType),
    INT_FIELD(MasterID),
    TEXT_FIELD(PresetCommand),
    INT_FIELD(FileHeight),
    INT_FIELD(FileWidth),
    TEXT_FIELD(OriginalDuration),
    TEXT_FIELD(OriginalDurationCNS),
    TEXT_FIELD(MarkIn),
    TEXT_FIELD(MarkOut),
    INT_FIELD(VideoRotation),
    INT_FIELD(VideoBitrate),
    FLOAT_FIELD(FrameRate),
    INT_FIELD(AspectRatioX),
    INT_FIELD(AspectRatioY),
    INT_FIELD(FrameType),
    INT_FIELD(AVCHDProfile),
    INT_FIELD(IsHasAudio),
    INT_FIELD(AudioSamplingRate),
    INT_FIELD(AudioBitrate),
    INT_FIELD(AudioChannels),
    INT_FIELD(Rating),
    INT_FIELD(Pick),
    TEXT_FIELD(Colorlabel),
    TEXT_FIELD(CaptureTime),
    TEXT_FIELD(ModifiedTime),
    INT_FIELD(Colors),
    TEXT_FIELD(CopyName),
    TEXT_FIELD(Temperature),
    TEXT_FIELD(RefreshModifiedTime),
    INT_FIELD(ShareTo),
    INT_FIELD(IsValid),
    INT_FIELD(IsSceneDetected),
    INT_FIELD(IsHaveEffect),
    INT_FIELD(LutID),
    INT_FIELD(TSIdx),
    INT_FIELD(TSAliasIdx),
    TEXT_FIELD(AutoToneInfoCache),
    TEXT_FIELD(AutoDenoiseInfoCache),
};

#undef TEXT_FIELD
#undef INT_FIELD
#undef FLOAT_FIELD

namespace {

// ---------------------------------------------------------------------------
// Id lists.

int32_t GetIdList(TaskArgs* args, const char* sql) {
  return WithDatabase(args, [&] {
    // 100,000 ids need no table of wide texts.
    IdList ids;
    const HRESULT hr = ReadRows(args->pDB, sql,
                                [&ids](int, char** values) { ids.ids.push_back(CellInt(values[0])); });
    // Unreadable is not "no clips".
    if (FAILED(hr)) return kTaskFailed;
    if (ids.ids.empty()) return kTaskOk;
    return StoreOutput<IdList>(args, [&](IdList& out) { out.ids.swap(ids.ids); });
  });
}

int32_t SetVideoFlag(TaskArgs* args, const char16_t* prefix) {
  return WithInput<VideoFlagInput>(args, [&](VideoFlagInput* in) {
    if (in->ids.ids.empty()) return kTaskOk;
    return TaskStatusOf(args->pDB->WriteSQLCommand(
        SqlText(prefix, int32_t{in->nFlag}, u" WHERE id_local IN ", &in->ids).c_str()));
  });
}

// ---------------------------------------------------------------------------
// Deletion.
//
// Each listed clip that is a master (MasterID empty) takes its File row with
// it when, at its turn in row order, it is the only clip of Video and
// LibraryVideo pointing at that file. FileID has no index, so counting per
// clip would read both tables once per clip. Instead both tables are read
// once for all the files concerned, and the counts are brought down as the
// clips are deleted in turn: the same File rows go as with a count per clip.

struct ClipTables {
  const char16_t* pwzSelect;  // "SELECT FileID, MasterID, id_local FROM <table> WHERE id_local IN "
  const char16_t* pwzDelete;  // "DELETE FROM <table> WHERE id_local IN "
};

constexpr ClipTables kVideoClips = {
    u"SELECT FileID, MasterID, id_local FROM Video WHERE id_local IN ",
    u"DELETE FROM Video WHERE id_local IN ",
};
constexpr ClipTables kLibraryClips = {
    u"SELECT FileID, MasterID, id_local FROM LibraryVideo WHERE id_local IN ",
    u"DELETE FROM LibraryVideo WHERE id_local IN ",
};

struct ListedClip {
  int32_t nClipID;
  int32_t nFileID;
  bool bMaster;
  // Whether the row's stored FileID is the integer nFileID, so that it is
  // one of the rows "FileID = nFileID" counts.
  bool bCounted;
};

// "(a,b,c)" of a set of ids, ascending.
std::u16string IdText(const std::vector<int32_t>& ids) {
  IdList list{ids};
  std::u16string text;
  FormatIdList(&list, &text);
  return text;
}

// Adds, per file of `file_list`, the rows of `table` whose FileID is that
// file; false when they could not be counted.
bool CountFileUsers(IZNTinyDB* db, const char16_t* table, const std::u16string& file_list,
                    std::unordered_map<int32_t, int64_t>* users) {
  TaskQuery query(db, SqlText(u"SELECT FileID, COUNT(*) AS Users FROM ", table,
                              u" WHERE FileID IN ", file_list, u" GROUP BY FileID"));
  for (int32_t row = 0; row < query.RowCount(); ++row)
    (*users)[query.Int(row, u"FileID")] += query.Int64(row, u"Users");
  return SUCCEEDED(query.status());
}

// Deletes the listed clips of one table and the File rows only they used;
// `found` gets the ids of the clips that were found, in row order. False
// when a statement failed; when the clips could not be read nothing is
// deleted, and when their files' users could not be counted no file is.
bool DeleteClipsAndTheirFiles(IZNTinyDB* db, const ClipTables& tables,
                              const std::u16string& list_text, std::vector<int32_t>* found_ids) {
  std::vector<ListedClip> clips;
  std::vector<int32_t> master_files;
  {
    TaskQuery query(db, SqlText(tables.pwzSelect, list_text));
    if (FAILED(query.status())) return false;
    clips.reserve(query.RowCount());
    std::unordered_set<int32_t> seen;
    std::u16string decimal;
    for (int32_t row = 0; row < query.RowCount(); ++row) {
      ListedClip clip;
      clip.nClipID = query.Int(row, u"id_local");
      clip.nFileID = query.Int(row, u"FileID");
      clip.bMaster = query.Text(row, u"MasterID")[0] == u'\0';
      decimal.clear();
      FormatInt(clip.nFileID, &decimal);
      clip.bCounted = decimal == query.Text(row, u"FileID");
      if (clip.bMaster && seen.insert(clip.nFileID).second) master_files.push_back(clip.nFileID);
      clips.push_back(clip);
    }
  }
  std::vector<int32_t>& found = *found_ids;
  found.reserve(clips.size());
  for (const ListedClip& clip : clips) found.push_back(clip.nClipID);
  if (clips.empty()) return true;

  bool ok = true;
  std::vector<int32_t> files_to_delete;
  if (!master_files.empty()) {
    const std::u16string file_list = IdText(master_files);
    std::unordered_map<int32_t, int64_t> users;
    // Both counts, or a file still used could go.
    if (!CountFileUsers(db, u"LibraryVideo", file_list, &users) ||
        !CountFileUsers(db, u"Video", file_list, &users)) {
      ok = false;
      users.clear();
    }
    for (const ListedClip& clip : clips) {
      auto it = users.find(clip.nFileID);
      if (clip.bMaster && it != users.end() && it->second == 1) {
        files_to_delete.push_back(clip.nFileID);
      }
      // The clip's own row goes now; later clips no longer count it.
      if (clip.bCounted && it != users.end()) --it->second;
    }
  }
  if (!files_to_delete.empty() &&
      FAILED(db->WriteSQLCommand(
          SqlText(u"DELETE FROM File WHERE id_local IN ", IdText(files_to_delete)).c_str())))
    ok = false;
  if (FAILED(db->WriteSQLCommand(SqlText(tables.pwzDelete, IdText(found)).c_str()))) ok = false;
  return ok;
}

// ---------------------------------------------------------------------------
// Metadata.

std::u16string VideoMetadataSelect(const char16_t* from_table) {
  std::u16string sql = u"SELECT ";
  bool first = true;
  for (const VideoMetadataField& field : kVideoMetadataFields) {
    if (!first) sql += u", ";
    first = false;
    sql += field.pwzColumn;
  }
  sql += from_table;
  return sql;
}

void FillVideoRecord(const TaskQuery& query, VideoMetadataRecord* record) {
  for (const VideoMetadataField& field : kVideoMetadataFields) {
    if (field.pText)
      record->*field.pText = query.Text(0, field.pwzColumn);
    else if (field.pInt)
      record->*field.pInt = query.Int(0, field.pwzColumn);
    else
      record->*field.pFloat = query.Float(0, field.pwzColumn);
  }
}

// File columns by the index of their field id.
constexpr const char16_t* kFileFieldColumns[] = {
    u"FileName", u"FileExtension", u"RobustRepresentation", u"FolderID", u"LastModifiedTime",
};

// The File column a field id names, or null for any other field.
const char16_t* FileColumnOfField(int32_t field_id) {
  const auto id = static_cast<uint32_t>(field_id);
  if ((id >> kFieldCategoryShift) != kFieldCategoryFile || !(id & kFieldTypeText)) return nullptr;
  const uint32_t index = id & kFieldIndexMask;
  return index < std::size(kFileFieldColumns) ? kFileFieldColumns[index] : nullptr;
}

}  // namespace

int32_t TaskGetAllVideoID(TaskArgs* args) {
  return GetIdList(args, "SELECT id_local FROM Video Where IsValid == 1");
}

int32_t TaskGetAllInvalidVideoID(TaskArgs* args) {
  return GetIdList(args, "SELECT id_local FROM Video Where IsValid <> 1");
}

int32_t TaskGetAllLibraryVideoID(TaskArgs* args) {
  return GetIdList(args, "SELECT id_local FROM LibraryVideo");
}

int32_t TaskSetVideoValidFlag(TaskArgs* args) {
  return SetVideoFlag(args, u"Update Video Set IsValid=");
}

int32_t TaskSetSceneDetectFlag(TaskArgs* args) {
  return SetVideoFlag(args, u"Update Video Set IsSceneDetected=");
}

int32_t TaskUpdateHasAdjustValue(TaskArgs* args) {
  return WithInput<HasAdjustInput>(args, [&](HasAdjustInput* in) {
    return TaskStatusOf(args->pDB->WriteSQLCommand(
        SqlText(u"UPDATE ImageDevelopSetting SET HasDevelopAdjustments = ", in->nValue ? u"1" : u"0",
                u" WHERE ImageID = ", in->nImageID)
            .c_str()));
  });
}

int32_t TaskDeleteVideoList(TaskArgs* args) {
  return WithInput<IdList>(args, [&](IdList* in) {
    if (in->ids.empty()) return kTaskOk;
    IZNTinyDB* db = args->pDB;
    std::u16string list_text;
    FormatIdList(in, &list_text);
    std::vector<int32_t> found;
    bool ok = DeleteClipsAndTheirFiles(db, kVideoClips, list_text, &found);
    // Unreadable clips: nothing of theirs goes either.
    if (!ok && found.empty()) return kTaskFailed;
    // Every listed id, also those without a Video row.
    static constexpr const char16_t* kDependents[] = {
        u"DELETE FROM ImageDevelopSetting WHERE ImageID IN ",
        u"DELETE FROM ImageDevelopHistoryStep WHERE ImageID IN ",
        u"DELETE FROM Stroke WHERE ImageID IN ",
        u"DELETE FROM SelectionMask WHERE ImageID IN ",
        u"DELETE FROM MagicMask WHERE ImageID IN ",
        u"DELETE FROM TrackResult WHERE ImageID IN ",
    };
    for (const char16_t* head : kDependents)
      if (FAILED(db->WriteSQLCommand(SqlText(head, list_text).c_str()))) ok = false;
    return ok ? kTaskOk : kTaskFailed;
  });
}

int32_t TaskDeleteVideoListFromLibrary(TaskArgs* args) {
  return WithInput<IdList>(args, [&](IdList* in) {
    if (in->ids.empty()) return kTaskOk;
    IZNTinyDB* db = args->pDB;
    std::u16string list_text;
    FormatIdList(in, &list_text);
    std::vector<int32_t> found;
    bool ok = DeleteClipsAndTheirFiles(db, kLibraryClips, list_text, &found);
    if (!found.empty() &&
        FAILED(db->WriteSQLCommand(SqlText(u"UPDATE PlaylistOrder SET LibraryFocusID = -1 "
                                           u"WHERE LibraryFocusID IN ",
                                           IdText(found))
                                       .c_str())))
      ok = false;
    return ok ? kTaskOk : kTaskFailed;
  });
}

int32_t TaskGetVideoMetadata(TaskArgs* args) {
  return WithInput<VideoMetadataInput>(args, [&](VideoMetadataInput* in) {
    LogA("[CDBTaskImp] [GetVideoMetadata] (VideoID = %d)", in->nVideoID);
    std::unique_ptr<VideoMetadataRecord> video;
    std::unique_ptr<FileMetadataRecord> file;
    if (in->nKinds & (kMetadataVideo | kMetadataFile)) {
      IZNTinyDB* db = args->pDB;
      TaskQuery query(db, SqlText(VideoMetadataSelect(u" FROM Video WHERE id_local = "),
                                  in->nVideoID));
      if (FAILED(query.status())) return kTaskFailed;
      if (!query.HasRows())
        query.Run(SqlText(VideoMetadataSelect(u" FROM LibraryVideo WHERE id_local = "),
                          in->nVideoID));
      if (FAILED(query.status())) return kTaskFailed;
      if (query.HasRows()) {
        const int32_t file_id = query.Int(0, u"FileID");
        if (in->nKinds & kMetadataVideo) {
          video = std::make_unique<VideoMetadataRecord>();
          FillVideoRecord(query, video.get());
        }
        if (in->nKinds & kMetadataFile) {
          file = std::make_unique<FileMetadataRecord>();
          query.Run(SqlText(u"SELECT FileName, RobustRepresentation, LastModifiedTime FROM File "
                            u"WHERE id_local = ",
                            file_id));
          if (FAILED(query.status())) return kTaskFailed;
          if (query.HasRows()) {
            file->FileName = query.Text(0, u"FileName");
            file->RobustRepresentation = query.Text(0, u"RobustRepresentation");
            file->LastModifiedTime = query.Text(0, u"LastModifiedTime");
          }
        }
      }
    }
    return StoreOutput<VideoMetadataResult>(args, [&](VideoMetadataResult& out) {
      out.video = std::move(video);
      out.file = std::move(file);
    });
  });
}

int32_t TaskGetMetadataEx(TaskArgs* args) {
  return WithInput<IdListPair>(args, [&](IdListPair* in) {
    auto result = std::unique_ptr<MetadataExResult>(new (std::nothrow) MetadataExResult());
    if (!result) return kTaskNoMemory;
    const uint32_t flags = args->nFlags;
    // File metadata only without METADATA_IMAGE (0x1).
    if (!(flags & kMetadataVideo) && (flags & kMetadataFile) && !in->first.ids.empty()) {
      IZNTinyDB* db = args->pDB;
      // Each clip's file: its Video row, else its LibraryVideo row.
      std::unordered_map<int32_t, int32_t> file_of_clip;
      std::u16string list_text;
      FormatIdList(&in->first, &list_text);
      TaskQuery query(db, SqlText(u"SELECT id_local, FileID FROM Video WHERE id_local IN ",
                                  list_text));
      if (FAILED(query.status())) return kTaskFailed;
      for (int32_t row = 0; row < query.RowCount(); ++row)
        file_of_clip.emplace(query.Int(row, u"id_local"), query.Int(row, u"FileID"));
      std::vector<int32_t> missing;
      for (int32_t id : in->first.ids)
        if (!file_of_clip.count(id)) missing.push_back(id);
      if (!missing.empty()) {
        query.Run(SqlText(u"SELECT id_local, FileID FROM LibraryVideo WHERE id_local IN ",
                          IdText(missing)));
        if (FAILED(query.status())) return kTaskFailed;
        for (int32_t row = 0; row < query.RowCount(); ++row)
          file_of_clip.emplace(query.Int(row, u"id_local"), query.Int(row, u"FileID"));
      }
      if (!file_of_clip.empty()) {
        std::vector<const char16_t*> columns;
        std::u16string select = u"SELECT id_local ";
        for (int32_t field : in->second.ids) {
          if (const char16_t* column = FileColumnOfField(field)) {
            columns.push_back(column);
            select += u", ";
            select += column;
          }
        }
        std::vector<int32_t> file_ids;
        std::unordered_set<int32_t> seen;
        for (const auto& entry : file_of_clip)
          if (seen.insert(entry.second).second) file_ids.push_back(entry.second);
        query.Run(SqlText(select, u" FROM File WHERE id_local IN ", IdText(file_ids)));
        if (FAILED(query.status())) return kTaskFailed;
        std::unordered_map<int32_t, int32_t> row_of_file;
        for (int32_t row = 0; row < query.RowCount(); ++row)
          row_of_file.emplace(query.Int(row, u"id_local"), row);
        for (int32_t clip : in->first.ids) {
          auto file = file_of_clip.find(clip);
          if (file == file_of_clip.end()) continue;
          auto row = row_of_file.find(file->second);
          if (row == row_of_file.end()) continue;
          auto& fields = result->textFields[clip];
          for (const char16_t* column : columns) fields[column] = query.Text(row->second, column);
        }
      }
    }
    args->output.p = result.release();
    return kTaskOk;
  });
}

int32_t TaskUpdateVideoFileInfo(TaskArgs* args) {
  return WithInput<VideoFileInfoInput>(args, [&](VideoFileInfoInput* in) {
    if (in->values.empty()) return kTaskOk;
    std::u16string update = u"UPDATE Video SET ";
    BuildSetClause(in->values, &update);
    update += SqlText(u" WHERE id_local = ", in->nVideoID);
    LogW(u"[CDBTaskImp::UpdateVideoFileInfo] wstrCommand = %s", update.c_str());
    return TaskStatusOf(args->pDB->WriteSQLCommand(update.c_str()));
  });
}
