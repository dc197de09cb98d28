// The schemas of the three kinds of database, and the build that puts one
// into a freshly opened file.
#include "db/schema.h"

#include <iterator>
#include <string>

#include "db/zn_tiny_db_imp.h"

namespace db_schema {
namespace {

// Column lists. LibraryVideo shares Video's. The data tables of the
// thumbnail kinds declare "INTEGER PRIMARY KEY " with a trailing blank, which
// existing files carry in sqlite_master.
constexpr ColumnDef kVideoColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"id_global", u""},
    {u"CaptureTime", u""},
    {u"ModifiedTime", u"TEXT"},
    {u"MasterID", u"INTEGER"},
    {u"PresetCommand", u"TEXT"},
    {u"ThumbnailID", u"INTEGER"},
    {u"FileID", u"INTEGER NOT NULL"},
    {u"Rating", u"INTEGER"},
    {u"Pick", u"INTEGER"},
    {u"Colorlabel", u"TEXT"},
    {u"Reject", u"INTEGER"},
    {u"TouchTime", u"TIMESTAMP"},
    {u"FileType", u"TEXT"},
    {u"VideoType", u"TEXT"},
    {u"FileHeight", u"INTEGER"},
    {u"FileWidth", u"INTEGER"},
    {u"OriginalDuration", u"TEXT"},
    {u"OriginalDurationCNS", u"TEXT"},
    {u"MarkIn", u"TEXT"},
    {u"MarkOut", u"TEXT"},
    {u"VideoRotation", u"INTEGER"},
    {u"VideoBitrate", u"INTEGER"},
    {u"FrameRate", u"REAL"},
    {u"AspectRatioX", u"INTEGER"},
    {u"AspectRatioY", u"INTEGER"},
    {u"FrameType", u"INTEGER"},
    {u"AVCHDProfile", u"INTEGER"},
    {u"IsHasAudio", u"INTEGER"},
    {u"AudioType", u"TEXT"},
    {u"AudioSamplingRate", u"INTEGER"},
    {u"AudioBitrate", u"INTEGER"},
    {u"AudioChannels", u"INTEGER"},
    {u"Colors", u"INTEGER"},
    {u"CopyName", u"TEXT"},
    {u"Temperature", u"TEXT"},
    {u"RefreshModifiedTime", u"TEXT"},
    {u"ShareTo", u"INTEGER"},
    {u"IsValid", u"INTEGER"},
    {u"IsSceneDetected", u"INTEGER"},
    {u"IsHaveEffect", u"INTEGER"},
    {u"LutID", u"INTEGER"},
    {u"TSIdx", u"INTEGER"},
    {u"TSAliasIdx", u"INTEGER"},
    {u"AutoToneInfoCache", u"TEXT"},
    {u"AutoDenoiseInfoCache", u"TEXT"},
};

// In SQLite an INTEGER PRIMARY KEY column is the rowid itself, so a second row with the same
// id_local is refused and a NULL one is numbered by SQLite. An insert that leaves out FileName or
// RobustRepresentation fails on NOT NULL.
constexpr ColumnDef kFileColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"id_global", u""},
    {u"FileName", u"TEXT NOT NULL"},
    {u"FileExtension", u"TEXT"},
    {u"RobustRepresentation", u"TEXT NOT NULL"},
    {u"FolderID", u"INTEGER"},
    {u"LastModifiedTime", u"TEXT"},
};

// The column name Formating is part of the stored format as spelled here; a statement that spells
// it differently finds no such column.
constexpr ColumnDef kImageDevelopHistoryStepColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"id_global", u""},
    {u"DateCreated", u"INTEGER"},
    {u"HasDevelopAdjustments", u"INTEGER"},
    {u"IsBlackWhite", u"INTEGER"},
    {u"ImageID", u"INTEGER"},
    {u"Formating", u""},
    {u"Name", u""},
    {u"RelValueString", u""},
    {u"Text", u""},
    {u"ValueString", u""},
};

// A column with an empty type has no affinity in SQLite: it keeps a value in the type it was bound
// with, so CroppedWidth can hold an integer in one row and text in the next.
constexpr ColumnDef kImageDevelopSettingColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"BeforeSettingsIDCache", u""},
    {u"CroppedHeight", u""},
    {u"CroppedWidth", u""},
    {u"FileHeight", u""},
    {u"FileWidth", u""},
    {u"Grayscale", u"INTEGER"},
    {u"HasDevelopAdjustments", u"INTEGER"},
    {u"HistorySettingsID", u"INTEGER"},
    {u"ImageID", u"INTEGER"},
    {u"Text", u""},
    {u"IsBlackWhite", u"INTEGER"},
    {u"WhiteBalance", u""},
    {u"LevelPreset", u""},
    {u"LastEditDate", u"TEXT"},
};

// Used by all three kinds. BLOB affinity converts nothing, which the seed rows depend on: the
// counter stays the integer 1 and the version stays the text "2.0", where a numeric type would
// turn that text into the number 2.
constexpr ColumnDef kVariableTableColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"Name", u""},
    {u"Value", u"BLOB"},
};

constexpr ColumnDef kStrokeColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"StrokeID", u"INTEGER"},
    {u"ImageID", u"INTEGER"},
    {u"Type", u"INTEGER"},
    {u"Parameter", u"TEXT"},
    {u"StrokePoints", u"TEXT"},
};

constexpr ColumnDef kSelectionMaskColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"SelectionMaskID", u"INTEGER"},
    {u"ImageID", u"INTEGER"},
    {u"SelectionMaskInfo", u"BLOB"},
};

constexpr ColumnDef kPlaylistOrderColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"OrderList", u"TEXT"},
    {u"FocusID", u"INTEGER"},
    {u"LibraryFocusID", u"INTEGER"},
    {u"IsPackedPrj", u"INTEGER"},
};

constexpr ColumnDef kMagicMaskColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"SelectionID", u"INTEGER"},
    {u"ImageID", u"INTEGER"},
    {u"MaskID", u"INTEGER"},
    {u"IncrementalID", u"INTEGER"},
    {u"StrokeStep", u"INTEGER"},
    {u"SelectionStroke", u"BLOB"},
    {u"SelectionMask", u"BLOB"},
    {u"ReferenceID", u"INTEGER"},
    {u"RefOffset", u"INTEGER"},
};

// REAL affinity stores a whole number written to CenterX or CenterY as floating point, so 5 reads
// back as 5.0.
constexpr ColumnDef kTrackResultColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"TrackingID", u"INTEGER"},
    {u"ImageID", u"INTEGER"},
    {u"MaskID", u"INTEGER"},
    {u"KeyFramePos", u"INTEGER"},
    {u"Mask", u"BLOB"},
    {u"CenterX", u"REAL"},
    {u"CenterY", u"REAL"},
};

constexpr ColumnDef kTrackHistoryStreamColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"ImageID", u"INTEGER"},
    {u"MaskID", u"INTEGER"},
    {u"HistoryStream", u"BLOB"},
};

// The setting's type is the key here, in place of an id_local, so there can be at most one row per
// SettingType.
constexpr ColumnDef kSettingsColumns[] = {
    {u"SettingType", u"INTEGER PRIMARY KEY"},
    {u"Text", u""},
};

constexpr ColumnDef kLUTColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY"},
    {u"Data", u"TEXT"},
    {u"FilePath", u"TEXT"},
};

constexpr ColumnDef kThumbnailColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY "},
    {u"ImageID", u"INTEGER"},
    {u"Color", u""},
    {u"Width", u""},
    {u"Height", u""},
    {u"Quality", u""},
    {u"JpegRawData", u"BLOB"},
    {u"JpegSize", u"INTEGER"},
};

// The first six columns of Thumbnail, without the JPEG data and its size.
constexpr ColumnDef kThumbnailMetadataColumns[] = {
    {u"id_local", u"INTEGER PRIMARY KEY "},
    {u"ImageID", u"INTEGER"},
    {u"Color", u""},
    {u"Width", u""},
    {u"Height", u""},
    {u"Quality", u""},
};

// Takes the column count from the array itself, so nColumns cannot drift from the list. The
// argument must be the array, since std::size does not accept a pointer.
#define ZN_TABLE(name, columns) {name, static_cast<int32_t>(std::size(columns)), columns}

// BuildSchema creates the tables in this order, which also becomes their order in sqlite_master.
// kVideoColumns appears twice, so a change to it alters both Video and LibraryVideo.
constexpr TableDef kCatalogueTables[] = {
    ZN_TABLE(u"Video", kVideoColumns),
    ZN_TABLE(u"File", kFileColumns),
    ZN_TABLE(u"ImageDevelopHistoryStep", kImageDevelopHistoryStepColumns),
    ZN_TABLE(u"ImageDevelopSetting", kImageDevelopSettingColumns),
    ZN_TABLE(u"VariableTable", kVariableTableColumns),
    ZN_TABLE(u"Stroke", kStrokeColumns),
    ZN_TABLE(u"SelectionMask", kSelectionMaskColumns),
    ZN_TABLE(u"PlaylistOrder", kPlaylistOrderColumns),
    ZN_TABLE(u"MagicMask", kMagicMaskColumns),
    ZN_TABLE(u"TrackResult", kTrackResultColumns),
    ZN_TABLE(u"TrackHistoryStream", kTrackHistoryStreamColumns),
    ZN_TABLE(u"LibraryVideo", kVideoColumns),
    ZN_TABLE(u"Settings", kSettingsColumns),
    ZN_TABLE(u"LUT", kLUTColumns),
};

constexpr TableDef kThumbnailTables[] = {
    ZN_TABLE(u"Thumbnail", kThumbnailColumns),
    ZN_TABLE(u"VariableTable", kVariableTableColumns),
};

constexpr TableDef kThumbnailMetadataTables[] = {
    ZN_TABLE(u"ThumbnailMetadata", kThumbnailMetadataColumns),
    ZN_TABLE(u"VariableTable", kVariableTableColumns),
};

#undef ZN_TABLE

// The separator ends up in the stored statement text. SQLite reads a blank and a tab alike, but
// the texts differ, so swapping one for the other changes the format though not the index.
constexpr char16_t kBlank[] = u" ";
constexpr char16_t kTab[] = u"\t";

// Each entry names a table and columns from the catalogue lists above; a misspelled one would make
// its CREATE INDEX fail, and BuildSchema passes over that failure without returning it.
constexpr IndexDef kCatalogueIndexes[] = {
    {u"idx_File_idlocal", kBlank, u"File", u"id_local"},
    {u"idx_File_FileName", kTab, u"File", u"FileName"},
    {u"idx_File_idlocal_FileName", kBlank, u"File", u"id_local, FileName"},
    {u"idx_File_RobustRepresentation", kBlank, u"File", u"RobustRepresentation"},
    {u"idx_File_FolderID", kTab, u"File", u"FolderID"},
    {u"idx_File_FileExtension", kBlank, u"File", u"FileExtension"},
    {u"idx_History_idlocal", kBlank, u"ImageDevelopHistoryStep", u"id_local"},
    {u"idx_History_ImageID", kBlank, u"ImageDevelopHistoryStep", u"ImageID"},
    {u"idx_History_idlocal_ImageID", kBlank, u"ImageDevelopHistoryStep", u"id_local, ImageID"},
    {u"idx_DevelopSetting_idlocal", kBlank, u"ImageDevelopSetting", u"id_local"},
    {u"idx_DevelopSetting_HistorySettingsID", kBlank, u"ImageDevelopSetting", u"HistorySettingsID"},
    {u"idx_DevelopSetting_ImageID", kBlank, u"ImageDevelopSetting", u"ImageID"},
    {u"idx_DevelopSetting_ImageID_HasDevelopAdjustments", kBlank, u"ImageDevelopSetting",
     u"ImageID, HasDevelopAdjustments"},
    {u"idx_DevelopSetting_ImageID_IsBlackWhite", kBlank, u"ImageDevelopSetting",
     u"ImageID, IsBlackWhite"},
    {u"idx_Variable_Name", kBlank, u"VariableTable", u"Name"},
    {u"idx_Stroke_idlocal", kBlank, u"Stroke", u"id_local"},
    {u"idx_Stroke_ImageID", kBlank, u"Stroke", u"ImageID"},
};

constexpr IndexDef kThumbnailIndexes[] = {
    {u"idx_Thumbnail_ImageID", kBlank, u"Thumbnail", u"ImageID"},
    {u"idx_Thumbnail_ImageID_Quality", kBlank, u"Thumbnail", u"ImageID, Quality"},
};

constexpr IndexDef kThumbnailMetadataIndexes[] = {
    {u"idx_ThumbnailMetadata_ImageID", kBlank, u"ThumbnailMetadata", u"ImageID"},
    {u"idx_ThumbnailMetadata_ImageID_Quality", kBlank, u"ThumbnailMetadata", u"ImageID, Quality"},
};

// Adding or removing an entry stops compilation until the count here is changed too. The 46
// columns count for both tables that share the list.
static_assert(std::size(kCatalogueTables) == 14);
static_assert(std::size(kCatalogueIndexes) == 17);
static_assert(std::size(kVideoColumns) == 46);

}  // namespace

// The spans refer to constant arrays that live as long as the program, so callers may keep them.
// An unknown kind gives an empty span, which BuildSchema takes to mean that there is nothing to
// build.
std::span<const TableDef> TablesOfKind(int32_t kind) {
  switch (kind) {
    case 0:
      return kCatalogueTables;
    case 1:
      return kThumbnailTables;
    case 2:
      return kThumbnailMetadataTables;
    default:
      return {};
  }
}

// The cases must pair up with those of TablesOfKind, because BuildSchema asks both with the same
// kind and creates these indexes on those tables.
std::span<const IndexDef> IndexesOfKind(int32_t kind) {
  switch (kind) {
    case 0:
      return kCatalogueIndexes;
    case 1:
      return kThumbnailIndexes;
    case 2:
      return kThumbnailMetadataIndexes;
    default:
      return {};
  }
}

// Names and types go in unquoted, so each name must be a plain SQL identifier. The table needs at
// least one column: with nColumns 0 the text would end in "()", which SQLite rejects.
std::u16string CreateTableStatement(const TableDef& table) {
  std::u16string sql = u"CREATE TABLE ";
  sql += table.pwzName;
  sql += u" (";
  for (int32_t i = 0; i < table.nColumns; ++i) {
    // The comma goes before every column but the first, so the list never ends in one.
    if (i > 0) sql += u", ";
    sql += table.pColumns[i].pwzName;
    sql += u' ';
    sql += table.pColumns[i].pwzType;
  }
  sql += u')';
  return sql;
}

// The separator is the only thing between the index name and "ON ", so it must be white space; an
// empty one would fuse the two into a single word.
std::u16string CreateIndexStatement(const IndexDef& index) {
  std::u16string sql = u"CREATE INDEX ";
  sql += index.pwzName;
  sql += index.pwzSeparator;
  sql += u"ON ";
  sql += index.pwzTable;
  sql += u" (";
  sql += index.pwzColumns;
  sql += u')';
  return sql;
}

}  // namespace db_schema

namespace {

// SQLite can set the page size only while the file has no content (or through a later VACUUM), so
// this has to run before the first CREATE TABLE.
constexpr char kPageSize[] = "PRAGMA page_size=4096";
// A positive value counts pages: 2000 pages of 4096 bytes allow a cache of about 8 MB. The setting
// belongs to the connection and is not stored in the file.
constexpr char kCacheSize[] = "PRAGMA cache_size=2000";
constexpr char kSeedCounter[] =
    "INSERT INTO VariableTable (Name, Value, id_local) VALUES ('LocalID_Counter', 1,1)";
// The row's values follow in the order Name, Value, id_local, so the id comes last in each tail
// appended below.
constexpr char16_t kSeedInsert[] = u"INSERT INTO VariableTable (Name, Value, id_local) VALUES (";

// The parentheses build the tail as a std::u16string first; without them two character arrays
// would be added, which does not compile. The GUID is placed between quotes as it is, so it must
// not contain a quote.
std::u16string SeedGuid(const std::u16string& guid) {
  return kSeedInsert + (u"'DB_GUID', '" + guid + u"',2)");
}

// The "Version" row; the catalogue numbers it 3, the thumbnail kinds 1.
std::u16string SeedVersion(const char16_t* id) {
  // For id "3" the text ends in VALUES ('Version', '2.0', 3). The quotes make the version a text
  // value, while the id goes in as a bare number.
  return kSeedInsert + (u"'Version', '" + std::u16string(db_schema::kSchemaVersion) + u"', " + id +
                        u")");
}

}  // namespace

// Needs an open database. A catalogue is built whole or reported as failed, with index failures
// excepted; the thumbnail kinds try every statement and are judged by their last insert.
HRESULT CZNTinyDB::BuildSchema(int32_t kind) {
  const auto tables = db_schema::TablesOfKind(kind);
  const auto indexes = db_schema::IndexesOfKind(kind);
  // A kind without tables succeeds here before any transaction starts, so nothing is written to
  // the file.
  if (tables.empty()) return S_OK;

  HRESULT hr;
  if (kind == DB_KIND_CATALOGUE) {
    // Any failure but an index's stops the build; the caller closes the file,
    // which discards the unended transaction and every table made so far.
    BeginTransaction();
    if (FAILED(hr = WriteSQLCommand(kPageSize))) return hr;
    if (FAILED(hr = WriteSQLCommand(kCacheSize))) return hr;
    for (const auto& table : tables) {
      // There is no IF NOT EXISTS, so a table that is already there makes this fail. A build over
      // an existing catalogue therefore stops at Video, the first table.
      if (FAILED(hr = WriteSQLCommand(db_schema::CreateTableStatement(table).c_str()))) return hr;
    }
    // Results are ignored because a missing index changes only the speed of a query, not the rows
    // it returns.
    for (const auto& index : indexes) WriteSQLCommand(db_schema::CreateIndexStatement(index).c_str());
    // The seed rows go into VariableTable, so they can be written only after the table loop has
    // made it.
    if (FAILED(hr = WriteSQLCommand(kSeedCounter))) return hr;
    // Without a GUID the file would have no identity of its own.
    std::u16string guid = CreateGuidString();
    if (guid.empty()) return E_FAIL;
    if (FAILED(hr = WriteSQLCommand(SeedGuid(guid).c_str()))) return hr;
    // The counter and the GUID already hold ids 1 and 2, and id_local is the primary key.
    if (FAILED(hr = WriteSQLCommand(SeedVersion(u"3").c_str()))) return hr;
    // The commit can fail as well, so its result decides whether the catalogue counts as built.
    return EndTransaction();
  }

  // The thumbnail kinds insist only on their Version row.
  BeginTransaction();
  WriteSQLCommand(kPageSize);
  WriteSQLCommand(kCacheSize);
  // A table that already exists keeps its shape and rows, and the loop goes on to the next one.
  for (const auto& table : tables) WriteSQLCommand(db_schema::CreateTableStatement(table).c_str());
  for (const auto& index : indexes) WriteSQLCommand(db_schema::CreateIndexStatement(index).c_str());
  // This insert also stands in for the checks skipped above: it fails when VariableTable could not
  // be made, and when a row with id 1 is already there, as after an earlier build. It then returns
  // with the transaction still open.
  if (FAILED(hr = WriteSQLCommand(SeedVersion(u"1").c_str()))) return hr;
  EndTransaction();
  return S_OK;
}
