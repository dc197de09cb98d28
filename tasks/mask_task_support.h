// What the stroke and magic-mask task sources share: the clean-up
// statements and payload texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/task_common.h"

namespace mask_tasks {

// The values of one column that each clip of a clean-up map keeps. Per clip
// c of the map, the clean-up statement of old was
//   DELETE FROM <table> WHERE ImageID = c AND <column> NOT IN (<values of c>)
// one full scan per clip. The tests rendered here match the same rows for
// all clips in one scan: "ImageID IN <clips>" picks the clips, and a row's
// (clip, value) pair is looked up among the kept pairs as one 64-bit key
// (clip * 2^32 + value + 2^31) in a list of constants, which SQLite
// answers from one index built once. A row value IN would do the same but
// scans the whole list for every miss, to find out whether the answer is
// NULL. NOT IN's rules stay as they are: a clip without values loses every
// row, a NULL survives otherwise, and only an integer equal to a kept id
// matches (the columns have INTEGER affinity, so a text, blob or
// fractional value never equals an integer literal).
class ClipValueSet {
 public:
  void Add(int32_t clip, int32_t value);

  // True where the per-clip "<column> NOT IN (<values of the clip>)" is.
  void AppendNotListed(const char16_t* column, std::u16string* out) const;
  // True where the per-clip "<column> IN (<values of the clip>)" is.
  void AppendListed(const char16_t* column, std::u16string* out) const;

 private:
  void AppendMatch(const char16_t* column, bool bNegate, std::u16string* out) const;
  void AppendClipsWithValues(bool bNegate, std::u16string* out) const;

  IdList m_clips;  // the clips with values, each once
  std::vector<int64_t> m_keys;
};

// "DELETE FROM <table> WHERE ImageID IN <clips> AND (<condition>)", or
// nothing for no clips.
std::u16string CleanupStatement(std::u16string_view table, const IdList& clips,
                                std::u16string_view condition);

// The payload columns of the mask and tracking tables, whose blobs their
// readers take straight from the file (BlobRows with LargeBlobColumns).
inline constexpr const char* kSelectionMaskPayloadColumns[] = {"SelectionMaskInfo"};
inline constexpr LargeBlobColumns kSelectionMaskPayloads{"SelectionMask", kSelectionMaskPayloadColumns, 1};
inline constexpr const char* kMagicMaskPayloadColumns[] = {"SelectionStroke", "SelectionMask"};
inline constexpr LargeBlobColumns kMagicMaskPayloads{"MagicMask", kMagicMaskPayloadColumns, 2};
inline constexpr const char* kTrackHistoryPayloadColumns[] = {"HistoryStream"};
inline constexpr LargeBlobColumns kTrackHistoryPayloads{"TrackHistoryStream", kTrackHistoryPayloadColumns, 1};

// The text form of a byte payload: its bytes up to the first zero byte,
// converted from UTF-8 (invalid sequences become U+FFFD).
std::u16string PayloadText(std::string_view bytes);

// Logs the name and type of a cell under the tag of `operation`.
void LogCell(const char* operation, const ColumnValue& cell);

}  // namespace mask_tasks
