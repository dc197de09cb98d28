#include <new>
#include <string>
#include <vector>

#include "db/zn_tiny_db.h"
#include "platform/utf.h"
#include "views/wide_number.h"
#include "views/zn_tiny_view.h"

namespace {

class CZNTinyViewEx final : public IZNTinyViewEx {
 public:
  explicit CZNTinyViewEx(IZNTinyDB* pDB) : m_pDB(pDB) {}
  ~CZNTinyViewEx() override = default;

  HRESULT SelectKeys(const char16_t* pwzTable, const char16_t* pwzKeyColumn, const char16_t* pwzClause) override;
  HRESULT GetKeyCount(int32_t* pnCount) override;
  HRESULT GetString(int32_t nIndex, const char16_t* pwzColumn, const char16_t** ppwzValue) override;
  HRESULT GetInt(int32_t nIndex, const char16_t* pwzColumn, int32_t* pnValue) override;
  void Release() override { delete this; }

 private:
  // Appends the first value of each row to the vector in `pContext`.
  static int AppendFirstValue(void* pContext, int nArgs, char** ppszValues, char** ppszNames);
  // Runs the query for one cell; the first result, or null when none.
  const std::u16string* ReadCell(int32_t nIndex, const char16_t* pwzColumn);

  IZNTinyDB* m_pDB;  // not counted: the view is released before its database
  std::u16string m_wstrTable;
  std::u16string m_wstrKeyColumn;
  std::u16string m_wstrClause;
  std::vector<std::u16string> m_keys;
  std::vector<std::u16string> m_results;
  const char16_t m_wzEmpty[1] = {0};
};

int CZNTinyViewEx::AppendFirstValue(void* pContext, int nArgs, char** ppszValues, char** /*ppszNames*/) {
  auto* pValues = static_cast<std::vector<std::u16string>*>(pContext);
  if (!pValues || nArgs <= 0 || !ppszValues || !ppszValues[0]) return 0;
  // Runs inside sqlite3_exec: out of memory stops the query instead of throwing.
  try {
    pValues->push_back(platform::Utf8ToUtf16(ppszValues[0]));
  } catch (...) {
    return 1;
  }
  return 0;
}

HRESULT CZNTinyViewEx::SelectKeys(const char16_t* pwzTable, const char16_t* pwzKeyColumn,
                                  const char16_t* pwzClause) {
  if (!m_pDB || !pwzTable || !pwzKeyColumn) return E_FAIL;
  m_wstrTable.clear();
  m_wstrKeyColumn.clear();
  m_wstrClause.clear();
  m_keys.clear();
  m_results.clear();
  std::u16string wstrQuery;
  try {
    m_wstrTable = pwzTable;
    m_wstrKeyColumn = pwzKeyColumn;
    if (pwzClause) m_wstrClause = pwzClause;
    // Table, key column and clause are the caller's SQL text, placed as given.
    wstrQuery.reserve(14 + m_wstrKeyColumn.size() + m_wstrTable.size() + m_wstrClause.size());
    wstrQuery.append(u"SELECT ").append(m_wstrKeyColumn).append(u" FROM ").append(m_wstrTable);
    wstrQuery.append(u" ").append(m_wstrClause);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  return m_pDB->ReadSQLCommand(wstrQuery.c_str(), &CZNTinyViewEx::AppendFirstValue, &m_keys);
}

HRESULT CZNTinyViewEx::GetKeyCount(int32_t* pnCount) {
  if (!pnCount) return E_POINTER;
  *pnCount = static_cast<int32_t>(m_keys.size());
  return S_OK;
}

const std::u16string* CZNTinyViewEx::ReadCell(int32_t nIndex, const char16_t* pwzColumn) {
  if (!m_pDB || nIndex < 0 || static_cast<size_t>(nIndex) >= m_keys.size() || !pwzColumn) return nullptr;
  m_results.clear();
  const std::u16string& wstrKey = m_keys[static_cast<size_t>(nIndex)];
  std::u16string wstrQuery;
  try {
    // The key came out of the database: it is always written as a string
    // literal, quotes doubled, never as SQL.
    wstrQuery.reserve(32 + platform::WStrLen(pwzColumn) + m_wstrTable.size() + m_wstrKeyColumn.size() +
                      wstrKey.size() * 2);
    wstrQuery.append(u"SELECT ").append(pwzColumn).append(u" FROM ").append(m_wstrTable);
    wstrQuery.append(u" WHERE ").append(m_wstrKeyColumn).append(u" = '");
    for (char16_t c : wstrKey) {
      if (c == u'\'') wstrQuery.push_back(u'\'');
      wstrQuery.push_back(c);
    }
    wstrQuery.push_back(u'\'');
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A failing query (an unknown column, say) simply leaves no result.
  m_pDB->ReadSQLCommand(wstrQuery.c_str(), &CZNTinyViewEx::AppendFirstValue, &m_results);
  return m_results.empty() ? nullptr : &m_results.front();
}

HRESULT CZNTinyViewEx::GetString(int32_t nIndex, const char16_t* pwzColumn, const char16_t** ppwzValue) {
  if (!ppwzValue) return E_POINTER;
  *ppwzValue = m_wzEmpty;
  const std::u16string* pwstrCell = ReadCell(nIndex, pwzColumn);
  if (!pwstrCell) return E_FAIL;
  *ppwzValue = pwstrCell->c_str();
  return S_OK;
}

HRESULT CZNTinyViewEx::GetInt(int32_t nIndex, const char16_t* pwzColumn, int32_t* pnValue) {
  if (!pnValue) return E_POINTER;
  *pnValue = 0;
  const std::u16string* pwstrCell = ReadCell(nIndex, pwzColumn);
  if (!pwstrCell) return E_FAIL;
  *pnValue = views::WToI(pwstrCell->c_str());
  return S_OK;
}

}  // namespace

IZNTinyViewEx* CreateZNTinyViewEx(IZNTinyDB* pDB) { return new (std::nothrow) CZNTinyViewEx(pDB); }
