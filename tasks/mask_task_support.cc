/*
 * Holds the payload handling and the SQL building that the mask tasks share. PayloadBlock takes a
 * cell's buffer over, or copies it, as plain bytes or as terminated text. ClipValueSet collects
 * (clip, value) pairs through Add and then renders them as conditions, which CleanupStatement
 * wraps into one DELETE for all clips.
 */
#include "tasks/mask_task_support.h"

#include <climits>
#include <cstring>

#include "diag/log.h"
#include "platform/utf.h"

// ---------------------------------------------------------------------------
// PayloadBlock

void PayloadBlock::Clear() {
  m_pBytes.reset();
  m_pText.reset();
  m_nSize = 0;
}

void PayloadBlock::TakeBytes(ColumnValue* cell) {
  // Clearing first means that a cell of another type, NULL included, leaves an empty block.
  Clear();
  if (cell->vt == VT_BLOB) {
    m_pBytes.reset(static_cast<uint8_t*>(cell->blob.pData));
    m_nSize = cell->blob.nSize;
    // The block owns the buffer now; marking the cell empty keeps it from being released twice.
    cell->vt = VT_NONE;
  } else if (cell->vt == VT_TEXT && cell->pszText) {
    // The database layer blanks texts of INT_MAX bytes or more.
    const size_t length = std::strlen(cell->pszText);
    m_pText.reset(cell->pszText);
    m_nSize = static_cast<int32_t>(length);
    cell->vt = VT_NONE;
  }
}

// The size counts the terminator, so "abc" gives 4 and a NULL cell gives 1.
bool PayloadBlock::TakeText(ColumnValue* cell) {
  Clear();
  if (cell->vt == VT_TEXT && cell->pszText) {
    const size_t length = std::strlen(cell->pszText);
    // One more byte for the terminator would overflow the 32-bit size. The cell keeps its text in
    // that case.
    if (length >= static_cast<size_t>(INT_MAX)) return false;
    m_pText.reset(cell->pszText);
    m_nSize = static_cast<int32_t>(length) + 1;
    cell->vt = VT_NONE;
    return true;
  }
  size_t length = 0;
  const char* bytes = nullptr;
  if (cell->vt == VT_BLOB && cell->blob.nSize > 0) {
    length = static_cast<size_t>(cell->blob.nSize);
    bytes = static_cast<const char*>(cell->blob.pData);
  }
  if (length >= static_cast<size_t>(INT_MAX)) return false;
  // Zero-filled, so the copy ends with its terminator.
  m_pText.reset(new char[length + 1]());
  if (length > 0) std::memcpy(m_pText.get(), bytes, length);
  m_nSize = static_cast<int32_t>(length) + 1;
  return true;
}

namespace mask_tasks {

// Values of one clip must be added in a row, since only the last clip is compared.
void ClipValueSet::Add(int32_t clip, int32_t value) {
  if (m_clips.ids.empty() || m_clips.ids.back() != clip) m_clips.ids.push_back(clip);
  // Adding 2^31 makes the value part non-negative, so pairs never share a key: clip 1 with value 2
  // gives 6442450946.
  m_keys.push_back(static_cast<int64_t>(clip) * 4294967296LL + value + 2147483648LL);
}

void ClipValueSet::AppendClipsWithValues(bool bNegate, std::u16string* out) const {
  if (m_clips.ids.empty()) {
    out->append(bNegate ? u"1" : u"0");
    return;
  }
  out->append(bNegate ? u"ImageID NOT IN " : u"ImageID IN ");
  FormatIdList(&m_clips, out);
}

void ClipValueSet::AppendMatch(const char16_t* column, bool bNegate, std::u16string* out) const {
  // The key stays within 64 bits for 32-bit clips and values, which the
  // range test ensures of the value; the clip passed ImageID IN <clips>.
  const std::u16string_view c(column);
  if (m_keys.empty()) {
    out->append(bNegate ? u"1" : u"0");
    return;
  }
  // typeof() is 'null' for NULL, so this form alone would match NULLs; AppendNotListed excludes
  // them first.
  if (bNegate) {
    out->append(u"(typeof(").append(c).append(u") <> 'integer' OR ").append(c);
    out->append(u" NOT BETWEEN -2147483648 AND 2147483647 OR ImageID * 4294967296 + (");
    out->append(c).append(u" + 2147483648) NOT IN (");
  } else {
    out->append(u"(typeof(").append(c).append(u") = 'integer' AND ").append(c);
    out->append(u" BETWEEN -2147483648 AND 2147483647 AND ImageID * 4294967296 + (");
    out->append(c).append(u" + 2147483648) IN (");
  }
  for (size_t i = 0; i < m_keys.size(); ++i) {
    if (i) out->push_back(u',');
    FormatInt64(m_keys[i], out);
  }
  out->append(u"))");
}

void ClipValueSet::AppendNotListed(const char16_t* column, std::u16string* out) const {
  out->append(u"(");
  // Clips without values come first and without a NULL test, so they lose their NULL rows too.
  AppendClipsWithValues(true, out);
  out->append(u" OR (").append(column).append(u" IS NOT NULL AND ");
  AppendMatch(column, true, out);
  out->append(u"))");
}

void ClipValueSet::AppendListed(const char16_t* column, std::u16string* out) const {
  out->append(u"(");
  AppendClipsWithValues(false, out);
  out->append(u" AND ");
  AppendMatch(column, false, out);
  out->append(u")");
}

std::u16string CleanupStatement(std::u16string_view table, const IdList& clips,
                                std::u16string_view condition) {
  std::u16string sql;
  // No clips give an empty string, not a statement that could run.
  if (clips.ids.empty()) return sql;
  sql.append(u"DELETE FROM ");
  sql.append(table);
  sql.append(u" WHERE ImageID IN ");
  FormatIdList(&clips, &sql);
  // The parentheses keep an OR inside the condition from escaping the clip restriction.
  sql.append(u" AND (");
  sql.append(condition);
  sql.push_back(u')');
  return sql;
}

std::u16string PayloadText(std::string_view bytes) {
  const size_t end = bytes.find('\0');
  return platform::Utf8ToUtf16(end == std::string_view::npos ? bytes : bytes.substr(0, end));
}

void LogCell(const char* operation, const ColumnValue& cell) {
  LogA("[CDBTaskImp][%s] ColumnName: %s\n", operation, cell.szName);
  LogA("[CDBTaskImp][%s] vt: %d\n", operation, static_cast<int>(cell.vt));
}

}  // namespace mask_tasks
