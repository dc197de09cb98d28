// Media import, file records, clip records and metadata.
// Declared beside tasks.h, which includes this header; see tasks.h for the
// task contract.
//
// A clip is a row of Video (the timeline) or LibraryVideo (the media
// library) pointing at one File row by FileID; one File row serves every
// clip of the same file. Input records hold their values (the manager fills
// them on its stack); ids are 32-bit.
#pragma once

#include <memory>

#include "tasks/tasks.h"

// ---------------------------------------------------------------------------
// Records.

// ImportVideoIntoDB.
struct ImportVideoInput {
  std::u16string wstrFilePath;
  std::u16string wstrFileName;
  FieldValueSet metadata;
  int32_t bToLibraryTable;
};

// IsDuplicateImage.
struct DuplicateImageInput {
  std::u16string wstrFileName;
  int64_t nFileSize;
};

// UpdateFilePath.
struct UpdateFilePathInput {
  int32_t nVideoID;
  std::u16string wstrFileName;
  std::u16string wstrFilePath;
};

// UpdateVideoFilepath: the id is a File id.
struct UpdateVideoFilepathInput {
  int32_t nFileID;
  std::u16string wstrFilePath;
};

// SetVideoValidFlag, SetSceneDetectFlag: only the low byte of the caller's
// flag is written.
struct VideoFlagInput {
  IdList ids;
  uint8_t nFlag;
};

// UpdateHasAdjustValue.
struct HasAdjustInput {
  int32_t nImageID;
  int32_t nValue;
};

// GetVideoMetadata: kinds is a METADATA_* mask (0x1 video, 0x2 file).
struct VideoMetadataInput {
  int32_t nVideoID;
  int32_t nKinds;
};

// UpdateVideoFileInfo: column names of Video and their new values.
struct VideoFileInfoInput {
  int32_t nVideoID;
  FieldValueSet values;
};

constexpr int32_t kMetadataVideo = 0x1;  // METADATA_VIDEO
constexpr int32_t kMetadataFile = 0x2;   // METADATA_FILE

struct FileMetadataRecord {
  std::u16string FileName;
  std::u16string RobustRepresentation;
  std::u16string LastModifiedTime;
};

// One clip row; each field is named after its column.
struct VideoMetadataRecord {
  std::u16string CaptureTime;
  std::u16string ModifiedTime;
  int32_t MasterID = 0;
  int32_t FileID = 0;
  std::u16string PresetCommand;
  int32_t Rating = 0;
  int32_t Pick = 0;
  std::u16string Colorlabel;
  std::u16string FileType;
  std::u16string VideoType;
  int32_t FileHeight = 0;
  int32_t FileWidth = 0;
  std::u16string OriginalDuration;
  std::u16string OriginalDurationCNS;
  std::u16string MarkIn;
  std::u16string MarkOut;
  int32_t VideoRotation = 0;
  int32_t VideoBitrate = 0;
  float FrameRate = 0.0f;
  int32_t AspectRatioX = 0;
  int32_t AspectRatioY = 0;
  int32_t FrameType = 0;
  int32_t AVCHDProfile = 0;
  int32_t IsHasAudio = 0;
  std::u16string AudioType;
  int32_t AudioSamplingRate = 0;
  int32_t AudioBitrate = 0;
  int32_t AudioChannels = 0;
  int32_t Colors = 0;
  std::u16string CopyName;
  std::u16string Temperature;
  std::u16string RefreshModifiedTime;
  int32_t ShareTo = 0;
  int32_t IsValid = 0;
  int32_t IsSceneDetected = 0;
  int32_t IsHaveEffect = 0;
  int32_t LutID = 0;
  int32_t TSIdx = 0;
  int32_t TSAliasIdx = 0;
  std::u16string AutoToneInfoCache;
  std::u16string AutoDenoiseInfoCache;
};

// The columns GetVideoMetadata reads, in the order it selects them (and the
// order of the video-metadata dictionary), each with its record field:
// exactly one of the three member pointers is set.
struct VideoMetadataField {
  const char16_t* pwzColumn;
  std::u16string VideoMetadataRecord::*pText;
  int32_t VideoMetadataRecord::*pInt;
  float VideoMetadataRecord::*pFloat;
};
extern const VideoMetadataField kVideoMetadataFields[41];

// GetVideoMetadata's output; either part may be missing.
struct VideoMetadataResult {
  std::unique_ptr<FileMetadataRecord> file;
  std::unique_ptr<VideoMetadataRecord> video;
};

// Field ids of the File category (PY_FILE_*): category in the top four bits,
// 0x200000 for a text field, the index in the low twelve bits.
constexpr uint32_t kFieldCategoryShift = 28;
constexpr uint32_t kFieldCategoryFile = 2;
constexpr uint32_t kFieldTypeText = 0x200000;  // PY_FIELD_TYPE_WSTRING
constexpr uint32_t kFieldIndexMask = 0xfff;

// ---------------------------------------------------------------------------
// Task functions. A null database gives 0x80004005 with `output` untouched;
// a null input record as well.

// in ImportVideoInput; output.n the new clip id in LibraryVideo (flag set)
// or Video, 0 with status 1 when the file's row cannot be found after the
// insert-if-missing. Both tables and File draw ids from LocalID_Counter.
int32_t TaskImportVideoIntoDB(TaskArgs* args);
// in IdList of LibraryVideo ids; output unchanged. Copies each library row
// into Video and gives the copy a fresh id; an id without a library row
// copies and renumbers nothing.
int32_t TaskAddVideosToTimelineTable(TaskArgs* args);
// in TextValue path; output.n 1 when a File row has this path, else 0.
int32_t TaskIsAlreadyImported(TaskArgs* args);
// in DuplicateImageInput; output.n 1 when a File row of this name points at
// a regular file of this size (opened read-only), else 0.
int32_t TaskIsDuplicateImage(TaskArgs* args);
// in IntValue clip id; output.p a new IntValue with its FileID (Video, then
// LibraryVideo), or null; 2 when it cannot be allocated.
int32_t TaskGetFileIDByVideoID(TaskArgs* args);
// in IntValue clip id of Video (library clips are not looked at); output.p
// a new TextValue with File.FileName / File.RobustRepresentation, or null.
int32_t TaskGetFileNameByVideoID(TaskArgs* args);
int32_t TaskGetFilePathByVideoID(TaskArgs* args);
// in UpdateFilePathInput; output unchanged. Renames the File row of a Video
// clip (the File row with id 0 for an unknown clip).
int32_t TaskUpdateFilePath(TaskArgs* args);
// in UpdateVideoFilepathInput; output unchanged.
int32_t TaskUpdateVideoFilepath(TaskArgs* args);

// No input; output.p a new IdList in row order, or null when there is no
// row; 2 when it cannot be allocated. Valid Video clips (IsValid 1), the
// other Video clips, every LibraryVideo clip.
int32_t TaskGetAllVideoID(TaskArgs* args);
int32_t TaskGetAllInvalidVideoID(TaskArgs* args);
int32_t TaskGetAllLibraryVideoID(TaskArgs* args);
// in VideoFlagInput; output unchanged; an empty list writes nothing.
int32_t TaskSetVideoValidFlag(TaskArgs* args);
int32_t TaskSetSceneDetectFlag(TaskArgs* args);
// in HasAdjustInput; output unchanged.
int32_t TaskUpdateHasAdjustValue(TaskArgs* args);
// in IdList; output unchanged. Deletes the Video clips with their develop,
// history, stroke, mask and tracking rows (for every listed id), and each
// master clip's File row when no other clip uses it.
int32_t TaskDeleteVideoList(TaskArgs* args);
// in IdList; output unchanged. Deletes the LibraryVideo clips and the File
// rows only they used, and clears PlaylistOrder.LibraryFocusID (-1) where
// it named one of them.
int32_t TaskDeleteVideoListFromLibrary(TaskArgs* args);
// in VideoMetadataInput; output.p a new VideoMetadataResult (both parts
// null for an unknown clip or a mask without 0x1 and 0x2); 2 when it cannot
// be allocated.
int32_t TaskGetVideoMetadata(TaskArgs* args);
// in IdListPair {clip ids, File field ids}; nFlags a METADATA_* mask;
// output.p a new MetadataExResult whose text map holds, for each listed clip
// with a file (Video first, then LibraryVideo), the requested File columns;
// empty unless the mask has 0x2 without 0x1. 2 when it cannot be allocated.
int32_t TaskGetMetadataEx(TaskArgs* args);
// in VideoFileInfoInput; output unchanged; an empty set writes nothing.
int32_t TaskUpdateVideoFileInfo(TaskArgs* args);
