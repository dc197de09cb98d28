// The column tables behind the field ids of the *Ex reads, shared by the
// task sources that turn a list of field ids into a column list and read
// each row's values into per-name maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tasks/task_common.h"

namespace field_ids {

// Field id layout (the module's PY_* constants).
constexpr uint32_t kCategoryMask = 0xF0000000u;
constexpr uint32_t kTypeInt = 0x00100000u;   // PY_FIELD_TYPE_INT
constexpr uint32_t kTypeText = 0x00200000u;  // PY_FIELD_TYPE_WSTRING
constexpr uint32_t kIndexMask = 0x00000FFFu;

constexpr uint32_t Category(int32_t id) { return static_cast<uint32_t>(id) & kCategoryMask; }
constexpr uint32_t Index(int32_t id) { return static_cast<uint32_t>(id) & kIndexMask; }

}  // namespace field_ids

// One column a field index names.
struct FieldColumn {
  const char16_t* pwzColumn;  // selected, and looked up in the view, as declared
  const char16_t* pwzKey;     // the name its value is reported under
};

// The columns of one field category, by index.
struct FieldCategory {
  uint32_t nCategory;  // the category bits of its ids
  const FieldColumn* pColumns;
  size_t nCount;
};

// A field id that a row reports, resolved against its category.
struct ReportedField {
  const FieldColumn* pColumn;
  bool bText;  // else an integer
};

// Appends ", <column>" for each id, in order, whose index the table has,
// whatever its category; other ids add nothing.
void AppendFieldColumns(const IdList* fields, const FieldCategory& category, std::u16string* out);

// The ids, in order, that rows report: of the category, with index at
// least `firstIndex` within the table and with a type bit.
std::vector<ReportedField> ReportedFields(const IdList* fields, const FieldCategory& category,
                                          size_t firstIndex = 0);

// Fills the maps from row `row`: texts by GetString, integers by GetInt; a
// later field of the same key replaces an earlier one. Keys are made from
// the column table's key texts (std::u16string or std::u16string_view maps).
template <typename IntMap, typename TextMap>
void ReadFieldRow(const TaskQuery& query, int32_t row, const std::vector<ReportedField>& fields,
                  IntMap* ints, TextMap* texts) {
  for (const ReportedField& field : fields) {
    const FieldColumn& column = *field.pColumn;
    if (field.bText) {
      (*texts)[column.pwzKey] = query.Text(row, column.pwzColumn);
    } else {
      (*ints)[column.pwzKey] = query.Int(row, column.pwzColumn);
    }
  }
}
