/*
 * Turns field ids into SQL column text and into the fields to read back per row; both use one
 * table lookup, so for the same list and category each reported field was also selected.
 */
#include "tasks/field_columns.h"

namespace {

const FieldColumn* ColumnOf(int32_t id, const FieldCategory& category) {
  const uint32_t index = field_ids::Index(id);
  // With the nine history columns, 0x60200007 has index 7 and gives Text, while index 9 gives
  // null.
  return index < category.nCount ? &category.pColumns[index] : nullptr;
}

}  // namespace

void AppendFieldColumns(const IdList* fields, const FieldCategory& category, std::u16string* out) {
  if (!fields) return;
  for (int32_t id : fields->ids) {
    if (const FieldColumn* column = ColumnOf(id, category)) {
      // The leading comma means the caller's SELECT must already name a column.
      out->append(u", ");
      out->append(column->pwzColumn);
    }
  }
}

std::vector<ReportedField> ReportedFields(const IdList* fields, const FieldCategory& category,
                                          size_t firstIndex) {
  std::vector<ReportedField> reported;
  if (!fields) return reported;
  for (int32_t id : fields->ids) {
    if (field_ids::Category(id) != category.nCategory) continue;
    if (field_ids::Index(id) < firstIndex) continue;
    const FieldColumn* column = ColumnOf(id, category);
    if (!column) continue;
    const uint32_t bits = static_cast<uint32_t>(id);
    // Testing text first gives 0x60300007 one text entry, not two.
    if (bits & field_ids::kTypeText) {
      reported.push_back({column, true});
    } else if (bits & field_ids::kTypeInt) {
      reported.push_back({column, false});
    }
  }
  return reported;
}
