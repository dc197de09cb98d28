// What the stroke and magic-mask task sources share: typed cells read
// through ReadBlobCommand, id-list texts and the clean-up statements.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/task_common.h"

namespace mask_tasks {

// The rows ReadBlobCommand delivered, freed at the end.
class BlobRows {
 public:
  // Reads at most `max_rows` rows of `sql` (none for 0 or less).
  BlobRows(IZNTinyDB* db, const std::u16string& sql, int32_t max_rows);
  ~BlobRows() { FreeRowValues(m_pRows, m_nCount); }
  BlobRows(const BlobRows&) = delete;
  BlobRows& operator=(const BlobRows&) = delete;

  int32_t count() const { return m_nCount; }
  RowValues& row(int32_t i) const { return m_pRows[i]; }

 private:
  RowValues* m_pRows = nullptr;
  int32_t m_nCount = 0;
};

// The integer a cell holds: its value, or the leading integer of its text
// (0 for NULL and for blobs).
int32_t CellInt(const ColumnValue& cell);

// The leading decimal integer of a text in the manner of atoi (blanks, a
// sign, digits), clamped to 64 bits; 0 without digits.
int64_t LeadingInteger(std::u16string_view text);

// True for "(" ids ")" with the ids decimal integers joined by "," (as
// FormatIdList renders them), "()" included: the only texts a statement
// may take as an id list.
bool IsIdListText(std::u16string_view text);

// (clip, value) pairs of one column for the clean-up. Per clip c of the map,
// the clean-up statement of old was
//   DELETE FROM <table> WHERE ImageID = c AND <column> NOT IN (<values of c>)
// one full scan per clip. The same rows are matched for every clip in one
// scan by "ImageID IN (<clips>) AND (ImageID, <column>) NOT IN <pairs>": a
// row value compares NULL only against its own clip's pairs, so a NULL in
// <column> survives unless the clip lists nothing, and a clip without
// values loses every row, exactly as NOT IN and NOT IN () do.
class ClipValuePairs {
 public:
  // `name` names the set in the statement's WITH clause.
  explicit ClipValuePairs(const char16_t* name) : m_pwzName(name) {}
  void Add(int32_t clip, int32_t value) { m_pairs.push_back({clip, value}); }
  bool empty() const { return m_pairs.empty(); }

  // "<name>(c, v) AS (VALUES (1,2),...)"; nothing when empty.
  void AppendDefinition(std::u16string* out) const;
  // "(ImageID, <column>) [NOT ]IN <name>", or the constant it is when the
  // set is empty: NOT IN matches all, IN nothing.
  void AppendTest(const char16_t* column, bool bNegate, std::u16string* out) const;

 private:
  const char16_t* m_pwzName;
  std::vector<std::pair<int32_t, int32_t>> m_pairs;
};

// "WITH <each non-empty set> DELETE FROM <table> WHERE ImageID IN <clips>
// AND (<condition>)", or nothing for no clips.
std::u16string CleanupStatement(std::u16string_view table, const IdList& clips,
                                std::initializer_list<const ClipValuePairs*> sets,
                                std::u16string_view condition);

// The text form of a byte payload: its bytes up to the first zero byte,
// converted from UTF-8 (invalid sequences become U+FFFD).
std::u16string PayloadText(std::string_view bytes);

// Logs the name and type of a cell under the tag of `operation`.
void LogCell(const char* operation, const ColumnValue& cell);

}  // namespace mask_tasks
