// Catalogue operations: plain task functions over plain records.
//
// The manager zero-fills a TaskArgs, points pDB at its database and pInput at
// the operation's input record, queues the task function and, once it ran,
// reads `output`: either an output object the task allocated (ownership
// passes to the manager, which converts and deletes it) or a 32-bit result
// written in place. Task functions return 0 when the operation ran (also
// when it found nothing), 2 when an output object could not be allocated.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "db/zn_tiny_db.h"
#include "platform/scratch_string.h"
#include "platform/utf.h"
#include "tasks/field_value_set.h"
#include "taskthread/db_access_thread_mgr.h"

struct TaskArgs {
  IZNTinyDB* pDB;        // the database worked on (the source of copies)
  IZNTinyDB* pTargetDB;  // destination of the copying operations, else null
  void* pInput;          // the operation's input record, or null
  union {
    void* p;             // an output object allocated by the task
    int32_t n;           // or a result written in place
  } output;
  uint32_t nFlags;       // METADATA_* mask and asynchronous-kind bits
};

// Task statuses.
constexpr int32_t kTaskOk = 0;
constexpr int32_t kTaskFailed = 1;
constexpr int32_t kTaskNoMemory = 2;

// Shared input and output records.
struct TextValue {
  std::u16string wstrText;
};
// Also the input of the operations that take one integer.
struct IntValue {
  int32_t nValue;
};

// A place for the IntValue output of the task running on `owner`, in the
// submitter's own call record, offered on the running thread for the
// offer's scope (StoreIntOutput takes it). A block the worker allocated and
// the submitter freed would move the allocator's lines between their
// processors on every call. A submitter that finds output.p at its slot
// copies the value into a block of its own before handing it on, so what
// the task's caller receives is a heap IntValue as ever. A task that frees
// an output itself must have it made on a TaskArgs of its own.
class IntOutputOffer {
 public:
  IntOutputOffer(const TaskArgs* owner, IntValue* slot);
  ~IntOutputOffer();
  IntOutputOffer(const IntOutputOffer&) = delete;
  IntOutputOffer& operator=(const IntOutputOffer&) = delete;
  // The slot when it is offered for `args` and not taken yet; taking it
  // ends the offer.
  static IntValue* Take(const TaskArgs* args);

 private:
  const TaskArgs* m_pOuterOwner;
  IntValue* m_pOuterSlot;
};
struct IdList {
  std::vector<int32_t> ids;
};
// Input of the operations that read named fields of several clips: the clip
// ids first, the field ids second. The asynchronous variants keep theirs in
// their heap record.
struct IdListPair {
  IdList first;
  IdList second;
};
// Output of those operations: clip id -> field name -> value, integer and
// text fields apart (GetMetadataEx, GetDevelopSettingEx). The manager's
// metadata conversion turns it into one dictionary per requested clip.
struct MetadataExResult {
  std::map<int32_t, std::map<std::u16string, int32_t>> intFields;
  std::map<int32_t, std::map<std::u16string, std::u16string>> textFields;
};

// ---------------------------------------------------------------------------
// SQL text rendering. Every helper appends to `out`, so a statement is built
// in one buffer; SqlText joins pieces in one call.

// Decimal, a minus sign for negatives.
void FormatInt(int32_t value, std::u16string* out);
void FormatInt64(int64_t value, std::u16string* out);
// "%f" (always with a '.', whatever the process locale), then trailing zeros
// and a trailing point removed: 25.5 -> 25.5, 30 -> 30, 0.25 -> 0.25.
// NaN and the infinities have no SQL literal: NULL.
void FormatFloat(float value, std::u16string* out);
// "(5,7)": the ids in list order, no blanks; "()" for a null or empty list.
void FormatIdList(const IdList* ids, std::u16string* out);
// An SQL string literal: the text between single quotes, each quote doubled.
void QuoteText(std::u16string_view text, std::u16string* out);
// A double-quoted SQL identifier (UTF-8 name), each double quote doubled.
void QuoteIdentifier(std::string_view name, std::u16string* out);
// "name" = value, ... over the narrow texts, wide texts, floats and integers
// in that order, each by ascending name; texts quoted, numbers as above.
void BuildSetClause(const FieldValueSet& values, std::u16string* out);

// A piece of SqlText rendered through QuoteText.
struct Quoted {
  std::u16string_view text;
};

namespace sql_detail {
inline void Append(std::u16string* out, std::u16string_view raw) { out->append(raw); }
inline void Append(std::u16string* out, int32_t value) { FormatInt(value, out); }
inline void Append(std::u16string* out, int64_t value) { FormatInt64(value, out); }
inline void Append(std::u16string* out, float value) { FormatFloat(value, out); }
inline void Append(std::u16string* out, const IdList* ids) { FormatIdList(ids, out); }
inline void Append(std::u16string* out, Quoted text) { QuoteText(text.text, out); }
}  // namespace sql_detail

// SqlText(u"... WHERE id_local = ", id, u" AND Name = ", Quoted{name}).
// Literal texts are copied as they are; other types have no implicit
// rendering (a double or size_t does not compile).
template <typename... Pieces>
std::u16string SqlText(const Pieces&... pieces) {
  std::u16string out;
  out.reserve(96);
  (sql_detail::Append(&out, pieces), ...);
  return out;
}

// The statement SqlText(pieces...) renders, with its numbers and quoted
// texts kept apart as values, for IZNTinyDB::ReadBoundCommand and
// WriteBoundCommand: the database compiles one statement for every value
// instead of one per text, and renders the text (exactly SqlText's) for the
// log lines only. Pieces are literal texts, int32_t, int64_t and Quoted, as
// in SqlText; make one with BoundSql(pieces...). A literal holding a
// parameter mark (? : @ $ #), or a text holding a NUL (where the rendered
// text ends), leaves the statement without values: it then runs as its
// rendered text. The object refers to the pieces' texts: they must outlive it.
namespace sql_detail {
// What a piece is kept as: a literal as a view, a value as itself.
template <typename T>
struct BoundArg {
  static_assert(std::is_convertible_v<const T&, std::u16string_view>,
                "BoundSql takes literal texts, int32_t, int64_t and Quoted");
  using type = std::u16string_view;
};
template <>
struct BoundArg<int32_t> {
  using type = int32_t;
};
template <>
struct BoundArg<int64_t> {
  using type = int64_t;
};
template <>
struct BoundArg<Quoted> {
  using type = Quoted;
};
}  // namespace sql_detail

template <typename... Kept>
class BoundSqlText final : public IZNBoundSql {
 public:
  explicit BoundSqlText(const Kept&... pieces) : m_pieces(pieces...) {
    m_strShape->reserve(128);
    // One allocation for the texts when they are ASCII (their usual form).
    m_strTexts->reserve((size_t{0} + ... + TextUnits(pieces)));
    (AddPiece(pieces), ...);
    if (!m_bBindable) {
      m_strShape->clear();
      Render(&*m_strShape);
      m_nValues = 0;
    }
  }
  BoundSqlText(const BoundSqlText&) = delete;
  BoundSqlText& operator=(const BoundSqlText&) = delete;

  std::string_view Shape() const override { return *m_strShape; }
  size_t ValueCount() const override { return m_nValues; }
  Value ValueAt(size_t index) const override {
    const Slot& slot = m_slots[index];
    if (!slot.bText) return Value{false, slot.nInt, nullptr, 0};
    return Value{true, 0, m_strTexts->data() + slot.nStart, slot.nLength};
  }
  void Render(std::string* out) const override {
    std::apply([out](const auto&... pieces) { platform::AppendUtf16ToUtf8(SqlText(pieces...), out); },
               m_pieces);
  }

 private:
  struct Slot {
    bool bText;
    int64_t nInt;
    size_t nStart;  // of the text in m_strTexts, which may still move while texts are added
    size_t nLength;
  };
  static constexpr size_t kMaxValues =
      (size_t{0} + ... + (std::is_same_v<Kept, std::u16string_view> ? 0 : 1));

  static size_t TextUnits(const Quoted& text) { return text.text.size(); }
  template <typename Other>
  static size_t TextUnits(const Other&) {
    return 0;
  }

  void AddPiece(std::u16string_view literal) {
    // Every unit looked at, no early exit: the compiler checks many at once
    // (this runs for each call of a bound statement).
    bool mark = false;
    for (char16_t c : literal)
      mark |= (c == u'?') | (c == u':') | (c == u'@') | (c == u'$') | (c == u'#');
    if (mark) m_bBindable = false;
    platform::AppendUtf16ToUtf8(literal, &*m_strShape);
  }
  void AddPiece(int32_t value) { AddPiece(int64_t{value}); }
  void AddPiece(int64_t value) {
    m_strShape->push_back('?');
    m_slots[m_nValues++] = Slot{false, value, 0, 0};
  }
  void AddPiece(Quoted text) {
    if (text.text.find(u'\0') != std::u16string_view::npos) m_bBindable = false;
    m_strShape->push_back('?');
    const size_t start = m_strTexts->size();
    platform::AppendUtf16ToUtf8(text.text, &*m_strTexts);
    m_slots[m_nValues++] = Slot{true, 0, start, m_strTexts->size() - start};
  }

  std::tuple<Kept...> m_pieces;
  // Lent buffers: one object is made per run of a statement.
  platform::ScratchString m_strShape;
  platform::ScratchString m_strTexts;  // the texts' UTF-8 forms, one after the other
  Slot m_slots[kMaxValues > 0 ? kMaxValues : 1] = {};
  size_t m_nValues = 0;
  bool m_bBindable = true;
};

template <typename... Pieces>
BoundSqlText<typename sql_detail::BoundArg<Pieces>::type...> BoundSql(const Pieces&... pieces) {
  return BoundSqlText<typename sql_detail::BoundArg<Pieces>::type...>(pieces...);
}

// ---------------------------------------------------------------------------
// Input records of the database-level and settings operations.

// CreateDB: the file to create or open and the DBKind of its schema.
struct CreateDBInput {
  const char16_t* pwzPath;
  int32_t nKind;
  // A result file of this process that nobody reads before it is closed
  // (IZNTinyDB::CreateOutputDatabase).
  bool bOutputFile = false;
};
// UpdateSettingData: the setting and its new text (NUL-terminated).
struct SettingDataInput {
  int32_t nSettingType;
  const char16_t* pwzText;
};
// GetSettingData.
struct SettingTypeInput {
  int32_t nSettingType;
};

// CheckDBValid results.
constexpr int32_t kDBValid = 0;                // PY_DB_VALID
constexpr int32_t kDBInvalidGuidBroken = 1;    // PY_DB_INVALID_GUID_BROKEN
constexpr int32_t kDBInvalidTableCount = 2;    // PY_DB_INVALID_TABLE_COUNT
constexpr int32_t kDBCheckFailed = -1;         // the check could not read the file
// Tables of a catalogue database (DB_KIND_CATALOGUE).
constexpr int32_t kCatalogueTableCount = 14;

// ---------------------------------------------------------------------------
// Task functions (TaskFn). Each is queued under "<Operation> Task". A
// required object that is null (database, input) gives 0x80004005 and
// leaves `output` as it is, unless the line says otherwise.

// Database and identity.
// A database open on another path is committed first; when that commit
// fails nothing changes and output.n is 1.
// in CreateDBInput; output.n 1 when creation failed (null path or database
// too), else 0 and the file's transaction is begun.
int32_t TaskCreateDB(TaskArgs* args);
// in TextValue path; output.n 1 when the open fails (a refused path leaves
// the database open before as it was, in its transaction) or the file fails
// its quick check (it is closed again, also for a null database), else 0 and
// a transaction is begun.
int32_t TaskOpenDB(TaskArgs* args);
// no input; commits, REINDEX, VACUUM, closes; output.n 1 when the commit or
// the close failed, else 0. A commit that failed with its transaction still
// open stops there (the database stays open, nothing is lost); when SQLite
// gave the transaction up the close goes on. Nothing open: output.n 0.
int32_t TaskCloseDB(TaskArgs* args);
// no input; commits and begins the next transaction; also the task function
// of AsyncSync. output.n 1 and kTaskFailed when the commit failed or writes
// since the last commit were lost (a failed commit's transaction stays open
// for the next Sync); nothing open: output.n 0, kTaskOk.
int32_t TaskSync(TaskArgs* args);
// no input; output.p new TextValue with the DB_GUID value, null without the
// row; 2 when it cannot be allocated.
int32_t TaskGetDBGUID(TaskArgs* args);
// no input; output.n kDBValid, kDBInvalidGuidBroken (no DB_GUID row) or
// kDBInvalidTableCount (not 14 tables). Logs under the name IsDBValid. A
// query that cannot run on an open database (a busy file) gives kTaskFailed
// and output.n kDBCheckFailed, never an alarm; nothing open reads as no GUID.
int32_t TaskCheckDBValid(TaskArgs* args);
// no input; output used as scratch and null afterwards. A catalogue whose
// Version reads as 1.x (or is missing) gets LutID, TSIdx and TSAliasIdx
// added to Video and LibraryVideo; Version is left as it is.
int32_t TaskUpdateDBCompatible(TaskArgs* args);

// Named values of VariableTable. Getters: no input; output.p a new TextValue,
// or, without a row (or with a NULL value), null for GetBackupDBPath and
// GetAllBookmarks, "1.0" for GetProductVersion, an empty text for the cache
// paths; 2 when it cannot be allocated. Setters: in TextValue, stored as it
// is; output unchanged. Every setter of this file and the two below gives
// kTaskFailed when its existence test or its write failed (a failed read is
// never taken for "no row"), so also without an open database.
int32_t TaskGetBackupDBPath(TaskArgs* args);
int32_t TaskUpdateBackupDBPath(TaskArgs* args);
int32_t TaskGetAllBookmarks(TaskArgs* args);
int32_t TaskSetAllBookmarks(TaskArgs* args);
int32_t TaskGetProductVersion(TaskArgs* args);
int32_t TaskSetProductVersion(TaskArgs* args);
int32_t TaskGetVCacheFilePath(TaskArgs* args);
int32_t TaskSetVCacheFilePath(TaskArgs* args);
int32_t TaskGetACacheFilePath(TaskArgs* args);
int32_t TaskSetACacheFilePath(TaskArgs* args);

// The PlaylistOrder row (id_local 0). Getters: no input; output.p a new
// TextValue (OrderList) or IntValue, null without the row or with the column
// NULL; 2 when it cannot be allocated. Setters: in TextValue (OrderList) or
// IntValue; output unchanged; they update row 0 when the table has any row,
// else insert it. Ignored values: FocusID < 0, LibraryFocusID 0, IsPackedPrj
// other than 0 and 1.
int32_t TaskGetPlaylistOrderList(TaskArgs* args);
int32_t TaskSetPlaylistOrderList(TaskArgs* args);
int32_t TaskGetPlaylistFocusID(TaskArgs* args);
int32_t TaskSetPlaylistFocusID(TaskArgs* args);
int32_t TaskGetLibraryFocusID(TaskArgs* args);
int32_t TaskSetLibraryFocusID(TaskArgs* args);
int32_t TaskGetIsPackedPrj(TaskArgs* args);
int32_t TaskSetIsPackedPrj(TaskArgs* args);

// Settings rows; queued as "UpdateSettingData" and "GetSettingData".
// in SettingDataInput; output unchanged; one row per type, updated or
// inserted; a null text writes nothing.
int32_t TaskUpdateSettingData(TaskArgs* args);
// in SettingTypeInput; output.p a new TextValue with the setting's text, or
// null without the row; 2 when it cannot be allocated.
int32_t TaskGetSettingData(TaskArgs* args);

// The catalogue operations of each area, one header each.
#include "tasks/copy_tasks.h"
#include "tasks/develop_tasks.h"
#include "tasks/lut_tasks.h"
#include "tasks/mask_tasks.h"
#include "tasks/media_tasks.h"
#include "tasks/thumbnail_tasks.h"
