// Thumbnails in thumbnail and thumbnail-metadata databases.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
//
// Table Thumbnail (a DB_KIND_THUMBNAIL database) holds each clip's encoded
// image with its description, table ThumbnailMetadata (DB_KIND_THUMBNAIL_
// METADATA) the description alone. Each operation touches one table; the
// two update operations keep one row per clip, replacing the clip's row
// whatever its quality.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tasks/tasks.h"

// Frees an image block: one taken over from a database read, or, when
// pfnReleaseOwner is set, one that belongs to pOwner (the caller's encode
// buffer), which is released instead.
struct ImageBlockFree {
  void (*pfnReleaseOwner)(void* owner) = nullptr;
  void* pOwner = nullptr;
  void operator()(const uint8_t* data) const;
};
using ImageBlock = std::unique_ptr<const uint8_t, ImageBlockFree>;

// One thumbnail as it travels between the manager and the task functions.
// `pData` is only read; `block` keeps it alive: a block taken over from the
// database in records a task allocated, the caller's encode buffer in
// UpdateThumbnail's input (or nothing, when the caller keeps the bytes alive
// itself). A record read from ThumbnailMetadata has no image (null, 0).
struct ThumbnailRecord {
  std::u16string Color;
  int32_t Width = 0;
  int32_t Height = 0;
  std::u16string Quality;
  const uint8_t* pData = nullptr;
  int32_t nSize = 0;  // bytes at pData; also stored as JpegSize
  ImageBlock block;
};

// Clip id to its thumbnail, in ascending id order; owns its records.
struct ThumbnailMap {
  std::map<int32_t, ThumbnailRecord> records;
};

// UpdateThumbnail.
struct UpdateThumbnailInput {
  int32_t nImageID;
  ThumbnailRecord thumb;
};
// RemoveThumbnail and RemoveThumbnailMetadata (NUL-terminated quality).
struct ThumbnailQualityInput {
  int32_t nImageID;
  const char16_t* pwzQuality;
};
// UpdateThumbnailMetadata (NUL-terminated texts).
struct ThumbnailMetadataInput {
  int32_t nImageID;
  const char16_t* pwzColor;
  int32_t nWidth;
  int32_t nHeight;
  const char16_t* pwzQuality;
};

// Writers and IsThumbnailExist give 1 (kTaskFailed) when the existence test
// or the statement fails: a file that cannot be read is not one without the
// row, and nothing is written then.
//
// in UpdateThumbnailInput; output unchanged. Updates the clip's Thumbnail
// row (image, JpegSize, colour, size and quality) or inserts one. A
// zero-length image is stored as an empty block, not NULL. An image whose
// size is negative, or positive without bytes, writes nothing (E_FAIL).
int32_t TaskUpdateThumbnail(TaskArgs* args);
// in IdList of clip ids; output.p a new ThumbnailMap (possibly empty), 2 and
// null when it cannot be allocated. Every listed clip that has a row is in
// the map, also when clips have several rows (the first row read of a clip
// wins); a row whose image is NULL or not a block reads as an empty image.
// Image blocks are taken over from the read, not copied again.
int32_t TaskGetThumbnail(TaskArgs* args);
// in ThumbnailQualityInput; output unchanged. Deletes the clip's rows of
// exactly that quality.
int32_t TaskRemoveThumbnail(TaskArgs* args);
// in IntValue (the clip id); output.n 1 when the clip has a Thumbnail row,
// else 0.
int32_t TaskIsThumbnailExist(TaskArgs* args);
// in ThumbnailMetadataInput; output unchanged. Updates the clip's
// ThumbnailMetadata row or inserts one.
int32_t TaskUpdateThumbnailMetadata(TaskArgs* args);
// in TextValue, an id list in FormatIdList form ("(3,8)"); output.p a new
// ThumbnailMap without images (possibly empty), 2 and null when it cannot be
// allocated. A later row of a clip replaces an earlier one. A text that is
// not such a list queries nothing and gives an empty map.
int32_t TaskGetThumbnailMetadata(TaskArgs* args);
// in ThumbnailQualityInput; output unchanged.
int32_t TaskRemoveThumbnailMetadata(TaskArgs* args);
