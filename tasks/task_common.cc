/*
 * Holds what the tasks share: ids drawn from a counter row, queries that answer with default
 * values, rows with block cells, and numbers read from cells and texts. TaskQuery and BlobRows
 * keep the status of their read beside the rows, since a failed read and an empty answer both show
 * no rows. Ids are drawn either singly, with GetNextLocalID before a write and SetLocalIDCounter
 * after it, or through LocalIdCounter, which counts in memory until Store. The only state here
 * outside an object is the output slot offered on each thread.
 */
#include "tasks/task_common.h"

#include <charconv>
#include <climits>
#include <utility>

namespace {

// Has static storage, so TaskQuery::Text can hand out a pointer to it that stays valid.
constexpr char16_t kEmptyText[] = u"";

// A slot is meant for the one task call whose TaskArgs has this address; both pointers are null
// when nothing is offered.
struct OfferedSlot {
  const TaskArgs* owner = nullptr;
  IntValue* slot = nullptr;
};
// One per thread, so an offer made on one thread cannot be taken by a task on another.
thread_local OfferedSlot t_offer;

}  // namespace

// Offers can nest: the outer one is remembered here and put back by the destructor. They therefore
// have to end in reverse order, on the thread that made them.
IntOutputOffer::IntOutputOffer(const TaskArgs* owner, IntValue* slot)
    : m_pOuterOwner(t_offer.owner), m_pOuterSlot(t_offer.slot) {
  t_offer = {owner, slot};
}

IntOutputOffer::~IntOutputOffer() { t_offer = {m_pOuterOwner, m_pOuterSlot}; }

// Gives the slot only to the args it was offered for, and only once: the exchange clears it, so a
// second call gets null.
IntValue* IntOutputOffer::Take(const TaskArgs* args) {
  if (!args || t_offer.owner != args || !t_offer.slot) return nullptr;
  return std::exchange(t_offer.slot, nullptr);
}

// Only reads the counter, so two calls without SetLocalIDCounter between them return the same id.
// The result is -1 when there is no database, no counter row or a failed read.
int32_t GetNextLocalID(IZNTinyDB* db) {
  if (!db) return -1;
  int32_t last = 0;
  if (ReadFirstInt(db, "SELECT Value FROM VariableTable WHERE Name = 'LocalID_Counter'", &last) !=
      Found::kYes) {
    return -1;
  }
  if (last == -1) return -1;
  // Wraps instead of overflowing at the top of the range.
  return static_cast<int32_t>(static_cast<uint32_t>(last) + 1u);
}

// Looks up the row by name and then updates it by its id_local; without such a row nothing is
// written.
void SetLocalIDCounter(IZNTinyDB* db, int32_t id) {
  if (!db) return;
  int32_t row = 0;
  if (ReadFirstInt(db, "SELECT id_local FROM VariableTable WHERE Name = 'LocalID_Counter'", &row) !=
      Found::kYes) {
    return;
  }
  db->WriteBoundCommand(BoundSql(u"UPDATE VariableTable SET Value = ", id, u" WHERE id_local = ", row));
}

LocalIdCounter::LocalIdCounter(IZNTinyDB* db) : m_pDB(db) {
  // Read for every import: straight from the statement.
  ReadRows(db, "SELECT id_local, Value FROM VariableTable WHERE Name = 'LocalID_Counter'",
           [this](int argc, char** values) {
             // Only the first row counts, so the row id and the value belong together even if the
             // name occurs twice.
             if (m_bHasRow || argc < 2) return;
             m_bHasRow = true;
             m_nRowID = CellInt(values[0]);
             // A NULL Value reads as no counter (-1), which the first store
             // then writes.
             m_nLast = values[1] ? CellInt(values[1]) : -1;
           });
}

// Counts in memory: after reading 7 it returns 8 and then 9, while the database keeps 7 until
// Store. Without a counter row it returns -1 and leaves nothing to store.
int32_t LocalIdCounter::Next() {
  if (!m_bHasRow) return -1;
  // -1 stays -1, as GetNextLocalID answers and SetLocalIDCounter stores it.
  if (m_nLast != -1) m_nLast = static_cast<int32_t>(static_cast<uint32_t>(m_nLast) + 1u);
  m_bDirty = true;
  return m_nLast;
}

void LocalIdCounter::Store() {
  // Nothing is written unless Next has been called since the last Store.
  if (!m_bHasRow || !m_bDirty) return;
  m_bDirty = false;
  // One text for every value: the database keeps it compiled.
  ColumnValue values[2] = {};
  // The values follow the order of the ? marks: first the new counter, then the row it belongs to.
  values[0].vt = VT_INT32;
  values[0].nValue = m_nLast;
  values[1].vt = VT_INT32;
  values[1].nValue = m_nRowID;
  m_pDB->WriteColumnDataCommand(u"UPDATE VariableTable SET Value = ? WHERE id_local = ?", values, 2);
}

// Table and condition go into the statement as they stand, so the caller has to quote any text in
// the condition. kFailed is separate from kNo so that a failed lookup is not taken for a missing
// row.
Found RecordExists(IZNTinyDB* db, std::u16string_view table, std::u16string_view condition) {
  if (!db) return Found::kFailed;
  TaskQuery query(db, SqlText(u"SELECT id_local FROM ", table, u" WHERE ", condition));
  if (FAILED(query.status())) return Found::kFailed;
  return query.HasRows() ? Found::kYes : Found::kNo;
}

bool IsDatabaseOpen(IZNTinyDB* db) {
  // Two characters are enough, because the only question is whether the path is empty.
  char16_t path[2] = {};
  // A path too long for the buffer is still a path.
  return db && (db->GetDatabasePath(path, 2) == E_INVALIDARG || path[0] != u'\0');
}

int32_t CellInt(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stops the loop long before int64_t could overflow. The limit is one above INT32_MAX so that
    // "-2147483648" passes unchanged; without the minus the same digits are cut to INT32_MAX
    // below.
    if (value > int64_t{INT32_MAX} + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double ParseLeadingDouble(std::u16string_view text) {
  size_t i = 0;
  auto is_blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && is_blank(text[i])) ++i;
  // from_chars skips no blanks and takes no plus sign, so both are handled before it. "-1.5abc" is
  // read as 1.5 up to the "a" and then negated.
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // from_chars would take a second sign; _wtof does not.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) return 0.0;
  // Only ASCII can belong to a number, and from_chars reads narrow text.
  std::string ascii;
  while (i < text.size() && text[i] < 0x80) ascii.push_back(static_cast<char>(text[i++]));
  // Stays 0 when no number follows.
  double value = 0.0;
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::general);
  return negative ? -value : value;
}

TaskQuery::TaskQuery(IZNTinyDB* db, const char16_t* sql) : m_view(db ? db->CreateView() : nullptr) {
  Run(sql);
}

// Clears the row count first, so that a repeated run which fails does not show the rows of the one
// before.
void TaskQuery::Run(const char16_t* sql) {
  m_nRows = 0;
  if (!m_view) {
    m_hrQuery = E_FAIL;
    return;
  }
  m_hrQuery = m_view->Query(sql);
  int32_t count = 0;
  // Rows read before a failure are not the answer.
  if (SUCCEEDED(m_hrQuery) && SUCCEEDED(m_view->GetRowCount(&count))) m_nRows = count;
}

int32_t TaskQuery::Int(int32_t row, const char16_t* column) const {
  // This default is the answer when there is no view or when GetInt leaves it alone; the other
  // number readers work the same way.
  int32_t value = 0;
  if (m_view) m_view->GetInt(row, column, &value);
  return value;
}

int64_t TaskQuery::Int64(int32_t row, const char16_t* column) const {
  int64_t value = 0;
  if (m_view) m_view->GetInt64(row, column, &value);
  return value;
}

float TaskQuery::Float(int32_t row, const char16_t* column) const {
  float value = 0.0f;
  if (m_view) m_view->GetFloat(row, column, &value);
  return value;
}

// Returns a usable pointer in every case: a missing view and a null from GetString both become the
// empty text.
const char16_t* TaskQuery::Text(int32_t row, const char16_t* column) const {
  const char16_t* value = kEmptyText;
  if (m_view) m_view->GetString(row, column, &value);
  return value ? value : kEmptyText;
}

void BlobRows::Read(IZNTinyDB* db, const std::u16string& sql, int32_t max_rows,
                    const LargeBlobColumns* large) {
  // Frees the rows of an earlier read and clears pointer and count before any return, so nothing
  // refers to freed memory.
  FreeRowValues(m_pRows, m_nCount);
  m_pRows = nullptr;
  m_nCount = 0;
  m_hrRead = db ? S_OK : E_FAIL;
  // A limit of 0 or less is a success without rows, and the statement is not run; only a missing
  // database is a failure.
  if (!db || max_rows <= 0) return;
  // Goes in as the room for rows and comes back as the number read.
  int32_t count = max_rows;
  RowValues* rows = nullptr;
  m_hrRead = large ? db->ReadLargeBlobCommand(sql.c_str(), *large, &rows, &count)
                   : db->ReadBlobCommand(sql.c_str(), &rows, &count);
  m_pRows = rows;
  // The array holds at most max_rows rows whatever the call reported.
  m_nCount = rows ? (count < 0 ? 0 : (count > max_rows ? max_rows : count)) : 0;
}

// Reads like CellInt on a text, but over the 64-bit range: blanks, one sign, then digits up to the
// first other character. Without digits the result is 0.
int64_t LeadingInteger(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i] - u'0';
    // Tests before multiplying, since signed overflow is undefined. After 922337203685477580 a 7
    // still fits and an 8 does not; with a minus that 8 gives INT64_MIN, which is the exact value.
    if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int32_t CellInt(const ColumnValue& cell) {
  switch (cell.vt) {
    case VT_INT32:
      return cell.nValue;
    case VT_INT64:
      // Keeps the low 32 bits, so 4294967298 gives 2; the overload for plain text cuts to the
      // nearest limit instead.
      return static_cast<int32_t>(cell.llValue);
    case VT_DOUBLE:
      // Converting a double outside the int range is undefined, so such values give 0. The negated
      // form also catches NaN, which fails both comparisons.
      if (!(cell.dValue >= INT_MIN && cell.dValue <= INT_MAX)) return 0;
      return static_cast<int32_t>(cell.dValue);
    case VT_TEXT: {
      if (!cell.pszText) return 0;
      // Only ASCII matters to the number; the rest ends it.
      std::u16string ascii;
      // 32 characters leave room for a sign and the 19 digits of the largest int64_t. Bytes from
      // 0x80 up become an x, which ends the number.
      for (const char* p = cell.pszText; *p && ascii.size() < 32; ++p)
        ascii.push_back(static_cast<unsigned char>(*p) < 0x80 ? char16_t(*p) : u'x');
      const int64_t value = LeadingInteger(ascii);
      return static_cast<int32_t>(value);
    }
    default:
      return 0;
  }
}

// Accepts (), or integers with an optional minus, separated by single commas: (5,-7) passes, while
// blanks, a plus sign or anything else inside the brackets fail. Callers put the text into SQL
// unquoted, so widening this check widens what can reach a statement.
bool IsIdListText(std::u16string_view text) {
  if (text.size() < 2 || text.front() != u'(' || text.back() != u')') return false;
  std::u16string_view ids = text.substr(1, text.size() - 2);
  if (ids.empty()) return true;
  size_t i = 0;
  while (true) {
    if (i < ids.size() && ids[i] == u'-') ++i;
    const size_t digits = i;
    while (i < ids.size() && ids[i] >= u'0' && ids[i] <= u'9') ++i;
    // No digit was found after the start, a minus or a comma, so (-) and (5,) fail here.
    if (i == digits) return false;
    if (i == ids.size()) return true;
    // Steps over the comma, after which another number has to follow.
    if (ids[i++] != u',') return false;
  }
}
