// Thumbnails: images in Thumbnail, descriptions in ThumbnailMetadata.
#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include "diag/log.h"
#include "platform/utf.h"
#include "tasks/task_common.h"

void ImageBlockFree::operator()(const uint8_t* data) const {
  if (pfnReleaseOwner)
    pfnReleaseOwner(pOwner);
  else
    FreeBlobData(const_cast<uint8_t*>(data));
}

namespace {

// Where a zero-length image points, so that it is stored as an empty block
// rather than NULL (a null address binds NULL).
constexpr uint8_t kNoBytes[1] = {0};

std::u16string CellText(const ColumnValue& cell) {
  switch (cell.vt) {
    case VT_TEXT:
      return cell.pszText ? platform::Utf8ToUtf16(cell.pszText) : std::u16string();
    case VT_INT32: {
      std::u16string text;
      FormatInt(cell.nValue, &text);
      return text;
    }
    default:
      return std::u16string();
  }
}

// Takes the image over from its cell; anything but a block is an empty image.
void TakeImage(ColumnValue* cell, ThumbnailRecord* record) {
  if (cell->vt != VT_BLOB) return;
  record->block.reset(static_cast<const uint8_t*>(cell->blob.pData));
  record->pData = record->block.get();
  record->nSize = record->pData ? cell->blob.nSize : 0;
  cell->vt = VT_NONE;
  cell->blob.pData = nullptr;
}

// What a Thumbnail column holds for a record.
enum class Field { kOther, kImageID, kColor, kWidth, kHeight, kQuality, kImage };

Field FieldNamed(std::string_view name) {
  if (name == "ImageID") return Field::kImageID;
  if (name == "Color") return Field::kColor;
  if (name == "Quality") return Field::kQuality;
  if (name == "Width") return Field::kWidth;
  if (name == "Height") return Field::kHeight;
  if (name == "JpegRawData") return Field::kImage;
  return Field::kOther;
}

// False when the rows could not be read, also when only some of them could.
bool ReadThumbnails(IZNTinyDB* db, const IdList* ids, ThumbnailMap* map) {
  if (!ids || ids->ids.empty()) return true;
  const std::u16string sql = SqlText(u"SELECT * FROM Thumbnail WHERE ImageID IN", ids);
  // Reading at most as many rows as there are ids would let a clip with two
  // rows use up a later clip's share. One row more than that shows whether
  // some clip has several; only then are the rows counted and read again.
  const int32_t limit = static_cast<int32_t>(std::min<size_t>(ids->ids.size(), INT32_MAX - 1)) + 1;
  BlobRows rows(db, sql, limit);
  if (FAILED(rows.status())) return false;
  if (rows.count() >= limit) {
    TaskQuery count(db, SqlText(u"SELECT COUNT(*) AS n FROM Thumbnail WHERE ImageID IN", ids));
    if (FAILED(count.status())) return false;
    const int32_t wanted = count.Int(0, u"n");
    rows.Read(db, sql, wanted);
    if (FAILED(rows.status())) return false;
  }
  if (!rows.begin()) return true;
  LogA("[CDBTaskImp][GetThumbnail] The number of row is %d", rows.count());
  // Every row of the statement has the same columns: what each one holds is
  // found from its name once, not per cell.
  std::vector<Field> fields;
  for (RowValues& row : rows) {
    if (fields.size() != static_cast<size_t>(row.nCount)) {
      fields.resize(static_cast<size_t>(row.nCount));
      for (int32_t i = 0; i < row.nCount; ++i) fields[i] = FieldNamed(row.pColumns[i].szName);
    }
    ThumbnailRecord record;
    bool has_key = false;
    int32_t key = 0;
    for (int32_t i = 0; i < row.nCount; ++i) {
      ColumnValue& cell = row.pColumns[i];
      LogA("[CDBTaskImp][GetThumbnail] ColumnName: %s", cell.szName);
      LogA("[CDBTaskImp][GetThumbnail] vt: %d", static_cast<int>(cell.vt));
      switch (fields[i]) {
        case Field::kImageID:
          has_key = cell.vt == VT_INT32;
          key = cell.nValue;
          break;
        case Field::kColor:
          record.Color = CellText(cell);
          break;
        case Field::kQuality:
          record.Quality = CellText(cell);
          break;
        case Field::kWidth:
          record.Width = CellInt(cell);
          break;
        case Field::kHeight:
          record.Height = CellInt(cell);
          break;
        case Field::kImage:
          TakeImage(&cell, &record);
          break;
        case Field::kOther:
          break;
      }
    }
    // The first row of a clip stays; a later one is dropped with its image.
    if (has_key) map->records.try_emplace(key, std::move(record));
  }
  return true;
}

}  // namespace

int32_t TaskUpdateThumbnail(TaskArgs* args) {
  return WithInput<UpdateThumbnailInput>(args, [&](UpdateThumbnailInput* in) {
    const ThumbnailRecord& thumb = in->thumb;
    if (!IsWritableBlock(thumb.pData, thumb.nSize)) return kTaskMissingObject;
    IZNTinyDB* db = args->pDB;
    const int32_t id = in->nImageID;
    const Found found = RecordExists(db, u"Thumbnail", SqlText(u"ImageID = ", id));
    if (found == Found::kFailed) return kTaskFailed;  // unreadable is not "no row"
    std::u16string sql;
    if (found == Found::kYes) {
      sql = SqlText(u"UPDATE Thumbnail SET JpegSize = ", thumb.nSize, u", Color = ",
                    Quoted{thumb.Color}, u", Width = ", thumb.Width, u", Height = ", thumb.Height,
                    u", Quality = ", Quoted{thumb.Quality}, u", JpegRawData = @pa1 WHERE ImageID = ",
                    id);
    } else {
      sql = SqlText(u"INSERT INTO Thumbnail(JpegSize,ImageID,Color,Width,Height,Quality,JpegRawData) "
                    u"values (",
                    thumb.nSize, u",", id, u",", Quoted{thumb.Color}, u",", thumb.Width, u",",
                    thumb.Height, u",", Quoted{thumb.Quality}, u",@pa1)");
    }
    return TaskStatusOf(
        db->WriteBlobCommand(sql.c_str(), thumb.pData ? thumb.pData : kNoBytes, thumb.nSize));
  });
}

int32_t TaskGetThumbnail(TaskArgs* args) {
  return WithInput<IdList>(args, [&](IdList* in) {
    // Each image spans several pages: read through a mapping, a page is
    // copied out of it instead of asked of the system one call at a time,
    // which was most of the read.
    args->pDB->MapFileForReads();
    ThumbnailMap map;
    if (!ReadThumbnails(args->pDB, in, &map)) return kTaskFailed;
    return StoreOutput<ThumbnailMap>(args, [&](ThumbnailMap& out) { out = std::move(map); });
  });
}

int32_t TaskRemoveThumbnail(TaskArgs* args) {
  return WithInput<ThumbnailQualityInput>(args, [&](ThumbnailQualityInput* in) {
    if (!in->pwzQuality) return kTaskMissingObject;
    return TaskStatusOf(args->pDB->WriteSQLCommand(SqlText(u"DELETE FROM Thumbnail WHERE ImageID = ",
                                                           in->nImageID, u" AND Quality = ",
                                                           Quoted{in->pwzQuality})
                                                       .c_str()));
  });
}

int32_t TaskIsThumbnailExist(TaskArgs* args) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    const Found found = RecordExists(args->pDB, u"Thumbnail", SqlText(u"ImageID = ", in->nValue));
    args->output.n = found == Found::kYes ? 1 : 0;
    return found == Found::kFailed ? kTaskFailed : kTaskOk;
  });
}

int32_t TaskUpdateThumbnailMetadata(TaskArgs* args) {
  return WithInput<ThumbnailMetadataInput>(args, [&](ThumbnailMetadataInput* in) {
    if (!in->pwzColor || !in->pwzQuality) return kTaskMissingObject;
    IZNTinyDB* db = args->pDB;
    const int32_t id = in->nImageID;
    Quoted color{in->pwzColor};
    Quoted quality{in->pwzQuality};
    const Found found = RecordExists(db, u"ThumbnailMetadata", SqlText(u"ImageID = ", id));
    if (found == Found::kFailed) return kTaskFailed;  // unreadable is not "no row"
    if (found == Found::kYes) {
      return TaskStatusOf(db->WriteSQLCommand(
          SqlText(u"UPDATE ThumbnailMetadata SET Color = ", color, u", Width = ", in->nWidth,
                  u", Height = ", in->nHeight, u", Quality = ", quality, u" WHERE ImageID = ", id)
              .c_str()));
    }
    return TaskStatusOf(db->WriteSQLCommand(
        SqlText(u"INSERT INTO ThumbnailMetadata(ImageID,Color,Width,Height,Quality) values (", id,
                u",", color, u",", in->nWidth, u",", in->nHeight, u",", quality, u")")
            .c_str()));
  });
}

int32_t TaskGetThumbnailMetadata(TaskArgs* args) {
  return WithInput<TextValue>(args, [&](TextValue* in) {
    // The text is pasted into the statement: only an id list may be.
    const bool valid = IsIdListText(in->wstrText);
    TaskQuery query(valid ? args->pDB : nullptr,
                    SqlText(u"SELECT * FROM ThumbnailMetadata WHERE ImageID IN",
                            std::u16string_view(in->wstrText)));
    if (valid && FAILED(query.status())) return kTaskFailed;
    return StoreOutput<ThumbnailMap>(args, [&](ThumbnailMap& map) {
      for (int32_t row = 0; row < query.RowCount(); ++row) {
        ThumbnailRecord record;
        record.Color = query.Text(row, u"Color");
        record.Width = query.Int(row, u"Width");
        record.Height = query.Int(row, u"Height");
        record.Quality = query.Text(row, u"Quality");
        // A later row of the clip replaces the earlier one.
        map.records.insert_or_assign(query.Int(row, u"ImageID"), std::move(record));
      }
    });
  });
}

int32_t TaskRemoveThumbnailMetadata(TaskArgs* args) {
  return WithInput<ThumbnailQualityInput>(args, [&](ThumbnailQualityInput* in) {
    if (!in->pwzQuality) return kTaskMissingObject;
    return TaskStatusOf(args->pDB->WriteSQLCommand(
        SqlText(u"DELETE FROM ThumbnailMetadata WHERE ImageID = ", in->nImageID, u" AND Quality = ",
                Quoted{in->pwzQuality})
            .c_str()));
  });
}
