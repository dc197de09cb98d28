// Result views over an IZNTinyDB.
//
// IZNTinyView holds the whole result of one query as a column-major table of
// wide texts and converts cells on request (in the manner of _wtoi, _wtoi64
// and _wtof: leading blanks, optional sign, stop at the first non-digit).
// A row whose first value is NULL is never stored; other NULL cells read as
// empty text. Getters leave a neutral output (0, or an empty text, never
// null) and return E_FAIL for unknown columns, out-of-range rows or an empty
// view. Texts handed out stay valid until the next Query or Release.
//
// IZNTinyViewEx walks one table by key: SelectKeys collects the key column,
// then each cell read runs one query for the row with that key.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/status.h"

class IZNTinyDB;

class IZNTinyView {
 public:
  // Clears the view and runs `sql`; keeps the rows that arrived even when the
  // status is a failure. E_FAIL when the view has no database.
  virtual HRESULT Query(const char16_t* sql) = 0;
  // E_FAIL with *count 0 when the view holds no row.
  virtual HRESULT GetRowCount(int32_t* count) = 0;
  virtual HRESULT GetInt64(int32_t row, const char16_t* column, int64_t* value) = 0;
  virtual HRESULT GetFloat(int32_t row, const char16_t* column, float* value) = 0;
  virtual HRESULT GetString(int32_t row, const char16_t* column, const char16_t** value) = 0;
  // Also E_FAIL (with 0) when the cell is empty.
  virtual HRESULT GetInt(int32_t row, const char16_t* column, int32_t* value) = 0;
  // Distinct texts of one column in UTF-16 code-unit order, with counts.
  virtual HRESULT BuildDistinctList(const char16_t* column, int32_t* count) = 0;
  virtual HRESULT GetListString(int32_t index, const char16_t** value, int32_t* occurrences) = 0;
  virtual HRESULT GetListInt(int32_t index, int32_t* value, int32_t* occurrences) = 0;
  virtual void Release() = 0;
  virtual ~IZNTinyView() = default;
};

class IZNTinyViewEx {
 public:
  // Collects "SELECT <key> FROM <table> <clause>"; clause may be null.
  virtual HRESULT SelectKeys(const char16_t* table, const char16_t* key_column,
                             const char16_t* clause) = 0;
  virtual HRESULT GetKeyCount(int32_t* count) = 0;
  virtual HRESULT GetString(int32_t index, const char16_t* column, const char16_t** value) = 0;
  virtual HRESULT GetInt(int32_t index, const char16_t* column, int32_t* value) = 0;
  virtual void Release() = 0;
  virtual ~IZNTinyViewEx() = default;
};

IZNTinyView* CreateZNTinyView(IZNTinyDB* db);
IZNTinyViewEx* CreateZNTinyViewEx(IZNTinyDB* db);

// Releases a view at the end of a scope, on every path.
struct ViewReleaser {
  template <typename V>
  void operator()(V* view) const {
    if (view) view->Release();
  }
};
using ViewPtr = std::unique_ptr<IZNTinyView, ViewReleaser>;
using ViewExPtr = std::unique_ptr<IZNTinyViewEx, ViewReleaser>;
