// What the task functions share beyond tasks.h: the record-id counter, the
// existence test, the one-query pattern and output allocation.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tasks/tasks.h"
#include "views/zn_tiny_view.h"

// The Value of the VariableTable row "LocalID_Counter" plus 1; -1 for a null
// database, a missing row or a stored -1.
int32_t GetNextLocalID(IZNTinyDB* db);
// Stores `id` as the counter's Value; nothing when the row is missing.
void SetLocalIDCounter(IZNTinyDB* db, int32_t id);
// GetNextLocalID and SetLocalIDCounter for a task that takes several ids in
// a row: the counter is read once and stored once, with the same ids and the
// same final value as one GetNextLocalID / SetLocalIDCounter pair per id.
class LocalIdCounter {
 public:
  explicit LocalIdCounter(IZNTinyDB* db);
  // What GetNextLocalID would answer now (-1 without the row or at -1).
  int32_t Next();
  // The SetLocalIDCounter of the last id handed out; nothing without the
  // row, or when no id was taken since the last Store.
  void Store();

 private:
  IZNTinyDB* m_pDB;
  bool m_bHasRow = false;
  int32_t m_nRowID = 0;
  int32_t m_nLast = -1;
  bool m_bDirty = false;
};

// Many names of one type of a FieldValueSet looked up in one walk over its
// fields, instead of a search per name (an import reads some forty).
// `names` is sorted ascending and without repeats, each with the slot its
// value goes to; found[slot] becomes the value, untouched when absent.
struct NameSlot {
  std::string name;
  size_t slot;
};
template <typename Value>
void FindEach(const FieldValueSet::Fields<Value>& fields, const std::vector<NameSlot>& names,
              std::optional<Value>* found) {
  auto it = fields.begin();
  for (const NameSlot& wanted : names) {
    int order = -1;
    while (it != fields.end() && (order = (*it).name.compare(wanted.name)) < 0) ++it;
    if (it == fields.end()) return;
    if (order == 0) found[wanted.slot] = (*it).value;
  }
}

// Whether "SELECT id_local FROM <table> WHERE <condition>" yields a row.
// kFailed when the query could not run (no database, a busy file, a bad
// condition): a setter must then neither insert nor update.
enum class Found { kNo, kYes, kFailed };
Found RecordExists(IZNTinyDB* db, std::u16string_view table, std::u16string_view condition);

// True when `db` has a database open.
bool IsDatabaseOpen(IZNTinyDB* db);
// kTaskOk when `hr` succeeded, else kTaskFailed: the status of a task whose
// outcome is that of one statement.
inline int32_t TaskStatusOf(HRESULT hr) { return SUCCEEDED(hr) ? kTaskOk : kTaskFailed; }
// TaskStatusOf for a task whose caller reads output.n 1 as failed: a failed
// write also sets that flag.
inline int32_t FlagFailedWrite(TaskArgs* args, HRESULT hr) {
  if (FAILED(hr)) args->output.n = 1;
  return TaskStatusOf(hr);
}

// The leading integer of a cell's UTF-8 text as the view's GetInt reads it
// (blanks, sign, digits; saturated to 32 bits); 0 for NULL or no number.
int32_t CellInt(const char* text);

// Runs `sql` (UTF-8, a wide text or a BoundSql) and calls on_row(int argc,
// char** values), or on_row(argc, values, char** column_names), for each row
// whose first value is not NULL (the rows a view keeps), straight from the
// statement: for reads on a hot path or of many rows,
// where a table of wide texts would cost more than the query itself.
// Returns the query's status.
namespace task_detail {
template <typename OnRow>
int RowTrampoline(void* context, int argc, char** values, char** names) {
  if (argc > 0 && values[0]) {
    if constexpr (std::is_invocable_v<OnRow&, int, char**, char**>) {
      (*static_cast<OnRow*>(context))(argc, values, names);
    } else {
      (*static_cast<OnRow*>(context))(argc, values);
    }
  }
  return 0;
}
inline const char* SqlPointer(const char* sql) { return sql; }
inline const char16_t* SqlPointer(const std::u16string& sql) { return sql.c_str(); }
}  // namespace task_detail

template <typename Sql, typename OnRow>
HRESULT ReadRows(IZNTinyDB* db, const Sql& sql, OnRow&& on_row) {
  if (!db) return E_FAIL;
  using Fn = std::remove_reference_t<OnRow>;
  if constexpr (std::is_base_of_v<IZNBoundSql, Sql>) {
    return db->ReadBoundCommand(sql, &task_detail::RowTrampoline<Fn>, static_cast<void*>(&on_row));
  } else {
    return db->ReadSQLCommand(task_detail::SqlPointer(sql), &task_detail::RowTrampoline<Fn>,
                              static_cast<void*>(&on_row));
  }
}

// The first cell of the query's first row (that ReadRows delivers), read as
// TaskQuery's Int(0, column) reads it, into *value; kNo without a row,
// kFailed when the query failed.
template <typename Sql>
Found ReadFirstInt(IZNTinyDB* db, const Sql& sql, int32_t* value) {
  bool found = false;
  const HRESULT hr = ReadRows(db, sql, [&](int, char** values) {
    if (found) return;
    found = true;
    *value = CellInt(values[0]);
  });
  if (FAILED(hr)) return Found::kFailed;
  return found ? Found::kYes : Found::kNo;
}

// The longest numeric prefix of `text` as a double, in the manner of _wtof
// (leading blanks, sign, decimal or exponent form); 0 when there is none.
double ParseLeadingDouble(std::u16string_view text);

// One query on a fresh view of `db`, released on every path. A query that
// failed (also a database whose view cannot be made) has no rows and a
// failed status(): a getter must not read it as "nothing found". Getters
// give 0 or an empty text (never null) for empty cells, unknown columns and
// rows out of range.
class TaskQuery {
 public:
  TaskQuery(IZNTinyDB* db, const char16_t* sql);
  TaskQuery(IZNTinyDB* db, const std::u16string& sql) : TaskQuery(db, sql.c_str()) {}
  TaskQuery(const TaskQuery&) = delete;
  TaskQuery& operator=(const TaskQuery&) = delete;

  // Replaces the rows with those of `sql`, on the same view.
  void Run(const char16_t* sql);
  void Run(const std::u16string& sql) { Run(sql.c_str()); }

  HRESULT status() const { return m_hrQuery; }
  // What a task returns when it has no row to report: kTaskOk when the
  // query found none, kTaskFailed when it could not run.
  int32_t NoRowStatus() const { return FAILED(m_hrQuery) ? kTaskFailed : kTaskOk; }
  int32_t RowCount() const { return m_nRows; }
  bool HasRows() const { return m_nRows > 0; }

  int32_t Int(int32_t row, const char16_t* column) const;
  int64_t Int64(int32_t row, const char16_t* column) const;
  float Float(int32_t row, const char16_t* column) const;
  // Valid until the next Run or the end of this object.
  const char16_t* Text(int32_t row, const char16_t* column) const;

  IZNTinyView* view() const { return m_view.get(); }

 private:
  ViewPtr m_view;
  int32_t m_nRows = 0;
  HRESULT m_hrQuery = E_FAIL;
};

// Runs a task body so that no exception leaves the task function: running
// out of memory gives kTaskNoMemory, anything else kTaskFailed.
template <typename Body>
int32_t GuardTask(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kTaskNoMemory;
  } catch (...) {
    return kTaskFailed;
  }
}

// Allocates a T without throwing, lets `fill` set it and hands it to
// args->output. kTaskNoMemory (output untouched) when memory runs out.
template <typename T, typename Fill>
int32_t StoreOutput(TaskArgs* args, Fill&& fill) noexcept {
  T* object = new (std::nothrow) T();
  if (!object) return kTaskNoMemory;
  try {
    fill(*object);
  } catch (const std::bad_alloc&) {
    delete object;
    return kTaskNoMemory;
  }
  args->output.p = object;
  return kTaskOk;
}

inline int32_t StoreTextOutput(TaskArgs* args, std::u16string_view text) noexcept {
  return StoreOutput<TextValue>(args, [text](TextValue& out) { out.wstrText.assign(text); });
}

// Into the slot of an IntOutputOffer for `args` when there is one.
inline int32_t StoreIntOutput(TaskArgs* args, int32_t value) noexcept {
  if (IntValue* slot = IntOutputOffer::Take(args)) {
    slot->nValue = value;
    args->output.p = slot;
    return kTaskOk;
  }
  return StoreOutput<IntValue>(args, [value](IntValue& out) { out.nValue = value; });
}

// The input record of `args` as a T, or null.
template <typename T>
T* InputOf(TaskArgs* args) {
  return static_cast<T*>(args->pInput);
}

// Status of a task whose database or input record is missing.
constexpr int32_t kTaskMissingObject = E_FAIL;

inline bool HasDatabase(const TaskArgs* args) { return args && args->pDB; }

// Whether `size` bytes at `data` can be written: no negative size, no bytes
// without their data.
inline bool IsWritableBlock(const void* data, int32_t size) { return size >= 0 && (size == 0 || data); }

// The frame of a task function: kTaskMissingObject without a database (or,
// for WithInput, without an input record of type T); otherwise the body,
// given the record, under GuardTask.
template <typename Body>
int32_t WithDatabase(TaskArgs* args, Body&& body) noexcept {
  if (!HasDatabase(args)) return kTaskMissingObject;
  return GuardTask(body);
}
template <typename T, typename Body>
int32_t WithInput(TaskArgs* args, Body&& body) noexcept {
  if (!HasDatabase(args)) return kTaskMissingObject;
  T* in = InputOf<T>(args);
  if (!in) return kTaskMissingObject;
  return GuardTask([&] { return body(in); });
}

// The rows ReadBlobCommand delivered, freed at the end.
//
// A reader of a table whose blobs may be large (masks, tracking streams)
// names those columns: its text "SELECT * FROM <table> WHERE ..." then runs
// through ReadLargeBlobCommand, which gives the same rows and cells but reads
// each such blob from the file straight into the block its cell hands over.
class BlobRows {
 public:
  // Reads at most `max_rows` rows of `sql` (none for 0 or less); with
  // `large`, as ReadLargeBlobCommand.
  BlobRows(IZNTinyDB* db, const std::u16string& sql, int32_t max_rows,
           const LargeBlobColumns* large = nullptr) {
    Read(db, sql, max_rows, large);
  }
  ~BlobRows() { FreeRowValues(m_pRows, m_nCount); }
  // Frees the rows held, then reads as the constructor does.
  void Read(IZNTinyDB* db, const std::u16string& sql, int32_t max_rows,
            const LargeBlobColumns* large = nullptr);
  BlobRows(const BlobRows&) = delete;
  BlobRows& operator=(const BlobRows&) = delete;

  int32_t count() const { return m_nCount; }
  RowValues& row(int32_t i) const { return m_pRows[i]; }
  RowValues* begin() const { return m_pRows; }
  RowValues* end() const { return m_pRows ? m_pRows + m_nCount : nullptr; }
  // The read's status: a failure also after some rows (those are kept),
  // E_FAIL for a null database, S_OK when no row was asked for.
  HRESULT status() const { return m_hrRead; }

 private:
  RowValues* m_pRows = nullptr;
  int32_t m_nCount = 0;
  HRESULT m_hrRead = S_OK;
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
