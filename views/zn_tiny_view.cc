#include "views/zn_tiny_view.h"

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "db/zn_tiny_db.h"
#include "platform/utf.h"
#include "views/wide_number.h"

namespace {

class CZNTinyView final : public IZNTinyView {
 public:
  explicit CZNTinyView(IZNTinyDB* pDB) : m_pDB(pDB) {}
  ~CZNTinyView() override = default;

  HRESULT Query(const char16_t* pwzSQL) override;
  HRESULT GetRowCount(int32_t* pnCount) override;
  HRESULT GetInt64(int32_t nRow, const char16_t* pwzColumn, int64_t* pnValue) override;
  HRESULT GetFloat(int32_t nRow, const char16_t* pwzColumn, float* pfValue) override;
  HRESULT GetString(int32_t nRow, const char16_t* pwzColumn, const char16_t** ppwzValue) override;
  HRESULT GetInt(int32_t nRow, const char16_t* pwzColumn, int32_t* pnValue) override;
  HRESULT BuildDistinctList(const char16_t* pwzColumn, int32_t* pnCount) override;
  HRESULT GetListString(int32_t nIndex, const char16_t** ppwzValue, int32_t* pnOccurrences) override;
  HRESULT GetListInt(int32_t nIndex, int32_t* pnValue, int32_t* pnOccurrences) override;
  void Release() override { delete this; }

 private:
  struct ListEntry {
    const std::u16string* pwstrValue;  // a cell of m_columns
    int32_t nCount;
  };

  static int OnRow(void* pContext, int nArgs, char** ppszValues, char** ppszNames);

  // The column named exactly `pwzColumn` (the first of equal names), or null.
  const std::vector<std::u16string>* FindColumn(const char16_t* pwzColumn) const;
  // The cell, or null when the view has no row, the column is unknown or the
  // row is out of range.
  const std::u16string* FindCell(int32_t nRow, const char16_t* pwzColumn) const;
  size_t RowCount() const { return m_columns.empty() ? 0 : m_columns.front().size(); }

  IZNTinyDB* m_pDB;  // not counted: the view is released before its database
  std::vector<std::u16string> m_columnNames;
  // Column-major: m_columns[c][r]. All columns have the same length.
  std::vector<std::vector<std::u16string>> m_columns;
  // Points into m_columns, so Query empties it together with the columns.
  std::vector<ListEntry> m_valueList;
  const char16_t m_wzEmpty[1] = {0};
};

HRESULT CZNTinyView::Query(const char16_t* pwzSQL) {
  if (!m_pDB) return E_FAIL;
  m_valueList.clear();
  m_columnNames.clear();
  // Free the storage too, so one large result does not pin its memory.
  std::vector<std::vector<std::u16string>>().swap(m_columns);
  return m_pDB->ReadSQLCommand(pwzSQL, &CZNTinyView::OnRow, this);
}

int CZNTinyView::OnRow(void* pContext, int nArgs, char** ppszValues, char** ppszNames) {
  auto* pView = static_cast<CZNTinyView*>(pContext);
  // A row whose first value is NULL is never stored (MAX() over no rows).
  if (!pView || nArgs <= 0 || !ppszValues || !ppszValues[0] || !ppszNames || !ppszNames[0]) return 0;
  auto& names = pView->m_columnNames;
  auto& columns = pView->m_columns;
  // The callback runs inside sqlite3_exec: nothing may be thrown through it.
  try {
    if (names.empty()) {
      std::vector<std::u16string> newNames;
      newNames.reserve(static_cast<size_t>(nArgs));
      for (int i = 0; i < nArgs; ++i) {
        newNames.push_back(ppszNames[i] ? platform::Utf8ToUtf16(ppszNames[i]) : std::u16string());
      }
      columns.resize(static_cast<size_t>(nArgs));
      names.swap(newNames);
    }
    // The first row fixes the shape. A later statement of the same text may
    // deliver another number of values: extra values are dropped and missing
    // ones stored empty, so every column keeps the same length.
    const size_t nColumns = columns.size();
    for (size_t i = 0; i < nColumns; ++i) {
      std::u16string& wstrCell = columns[i].emplace_back();
      if (i < static_cast<size_t>(nArgs) && ppszValues[i]) platform::AppendUtf8ToUtf16(ppszValues[i], &wstrCell);
    }
  } catch (...) {
    // Out of memory: drop the partial row and stop the query; the rows
    // stored before stay readable.
    if (names.empty()) {
      columns.clear();
    } else {
      size_t nKeep = columns.front().size();
      for (const auto& column : columns) nKeep = std::min(nKeep, column.size());
      for (auto& column : columns) column.resize(nKeep);
      if (nKeep == 0) {
        names.clear();
        columns.clear();
      }
    }
    return 1;
  }
  return 0;
}

const std::vector<std::u16string>* CZNTinyView::FindColumn(const char16_t* pwzColumn) const {
  if (!pwzColumn) return nullptr;
  const std::u16string_view column(pwzColumn);
  const size_t nColumns = m_columnNames.size();
  for (size_t i = 0; i < nColumns; ++i) {
    if (m_columnNames[i] == column) return &m_columns[i];
  }
  return nullptr;
}

const std::u16string* CZNTinyView::FindCell(int32_t nRow, const char16_t* pwzColumn) const {
  if (m_columnNames.empty()) return nullptr;
  const std::vector<std::u16string>* pColumn = FindColumn(pwzColumn);
  if (!pColumn || nRow < 0 || static_cast<size_t>(nRow) >= pColumn->size()) return nullptr;
  return &(*pColumn)[static_cast<size_t>(nRow)];
}

HRESULT CZNTinyView::GetRowCount(int32_t* pnCount) {
  if (!pnCount) return E_POINTER;
  *pnCount = 0;
  if (m_columnNames.empty()) return E_FAIL;
  *pnCount = static_cast<int32_t>(RowCount());
  return S_OK;
}

HRESULT CZNTinyView::GetInt64(int32_t nRow, const char16_t* pwzColumn, int64_t* pnValue) {
  if (!pnValue) return E_POINTER;
  *pnValue = 0;
  const std::u16string* pCell = FindCell(nRow, pwzColumn);
  if (!pCell) return E_FAIL;
  *pnValue = views::WToI64(pCell->c_str());
  return S_OK;
}

HRESULT CZNTinyView::GetFloat(int32_t nRow, const char16_t* pwzColumn, float* pfValue) {
  if (!pfValue) return E_POINTER;
  *pfValue = 0.0f;
  const std::u16string* pCell = FindCell(nRow, pwzColumn);
  if (!pCell) return E_FAIL;
  *pfValue = views::WToF(pCell->c_str());
  return S_OK;
}

HRESULT CZNTinyView::GetString(int32_t nRow, const char16_t* pwzColumn, const char16_t** ppwzValue) {
  if (!ppwzValue) return E_POINTER;
  *ppwzValue = m_wzEmpty;
  const std::u16string* pCell = FindCell(nRow, pwzColumn);
  if (!pCell) return E_FAIL;
  *ppwzValue = pCell->c_str();
  return S_OK;
}

HRESULT CZNTinyView::GetInt(int32_t nRow, const char16_t* pwzColumn, int32_t* pnValue) {
  if (!pnValue) return E_POINTER;
  *pnValue = 0;
  const std::u16string* pCell = FindCell(nRow, pwzColumn);
  // An empty cell (NULL in the result) is a failure here, unlike GetInt64.
  if (!pCell || pCell->empty()) return E_FAIL;
  *pnValue = views::WToI(pCell->c_str());
  return S_OK;
}

HRESULT CZNTinyView::BuildDistinctList(const char16_t* pwzColumn, int32_t* pnCount) {
  if (!pnCount) return E_POINTER;
  *pnCount = 0;
  const std::vector<std::u16string>* pColumn = m_columnNames.empty() ? nullptr : FindColumn(pwzColumn);
  if (!pColumn) return E_FAIL;
  m_valueList.clear();
  try {
    // u16string_view compares code unit by code unit, a prefix first.
    std::map<std::u16string_view, ListEntry> counts;
    for (const std::u16string& wstrCell : *pColumn) {
      auto [it, bInserted] = counts.try_emplace(wstrCell, ListEntry{&wstrCell, 0});
      ++it->second.nCount;
    }
    m_valueList.reserve(counts.size());
    for (const auto& entry : counts) m_valueList.push_back(entry.second);
  } catch (const std::bad_alloc&) {
    m_valueList.clear();
    return E_FAIL;
  }
  *pnCount = static_cast<int32_t>(m_valueList.size());
  return S_OK;
}

HRESULT CZNTinyView::GetListString(int32_t nIndex, const char16_t** ppwzValue, int32_t* pnOccurrences) {
  if (!ppwzValue) return E_POINTER;
  *ppwzValue = m_wzEmpty;
  if (pnOccurrences) *pnOccurrences = 0;
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_valueList.size()) return E_FAIL;
  const ListEntry& entry = m_valueList[static_cast<size_t>(nIndex)];
  *ppwzValue = entry.pwstrValue->c_str();
  if (pnOccurrences) *pnOccurrences = entry.nCount;
  return S_OK;
}

HRESULT CZNTinyView::GetListInt(int32_t nIndex, int32_t* pnValue, int32_t* pnOccurrences) {
  if (!pnValue) return E_POINTER;
  *pnValue = 0;
  if (pnOccurrences) *pnOccurrences = 0;
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_valueList.size()) return E_FAIL;
  const ListEntry& entry = m_valueList[static_cast<size_t>(nIndex)];
  *pnValue = views::WToI(entry.pwstrValue->c_str());
  if (pnOccurrences) *pnOccurrences = entry.nCount;
  return S_OK;
}

}  // namespace

IZNTinyView* CreateZNTinyView(IZNTinyDB* pDB) { return new (std::nothrow) CZNTinyView(pDB); }
