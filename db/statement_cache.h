// Prepared statements of one connection, kept by their text so that a text
// run again is not compiled again. Only texts of one statement are kept;
// the owner decides which (see CZNTinyDB::RunSql) and finalizes through the
// function given at construction.
//
// An entry in use (leased) is never evicted nor finalized under its user: a
// row callback may run more statements on the same connection, even the
// same text (that one then gets a statement of its own) or a Clear.
//
// Not thread-safe: the owning database object's m_csUse guards it.
// Cost: a hash of the text per lookup; eviction scans nothing (LRU list).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class StatementCache {
 public:
  // At most this many statements are kept; the least recently used go first.
  static constexpr size_t kMaxEntries = 64;
  // Longer texts are never kept (bulk statements with inlined values).
  static constexpr size_t kMaxTextBytes = 4096;

  struct Entry {
    std::string strText;
    sqlite3_stmt* pStmt = nullptr;
    // Column names, then values and their terminating null, handed to the
    // row callback; kept to spare an allocation per run.
    std::vector<char*> cells;
    bool bLeased = false;
    // Cleared while leased: finalized when handed back.
    bool bDoomed = false;
  };

  using Finalizer = int (*)(sqlite3_stmt*);

  StatementCache() = default;
  ~StatementCache() { Clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Set once the library is loaded; without it nothing is kept.
  void SetFinalizer(Finalizer finalize) { m_pfnFinalize = finalize; }

  // The statement kept for `text`, leased to the caller until Return; null
  // when there is none or it is leased already.
  Entry* Lease(std::string_view text);
  // Keeps `stmt` (prepared from `text`) and leases it to the caller. Null,
  // with `stmt` still the caller's, when the text is too long or already has
  // a (leased) entry. May finalize the least recently used idle statement.
  Entry* Add(std::string_view text, sqlite3_stmt* stmt);
  // Ends a lease. With `keep` false (the statement failed), or when a Clear
  // came meanwhile, the statement is finalized and the entry forgotten.
  void Return(Entry* entry, bool keep);
  // Finalizes every idle statement; leased ones follow on their Return.
  void Clear();

  size_t size() const { return m_Index.size(); }

  // Counters for tests.
  size_t TEST_Hits() const { return m_nHits; }
  size_t TEST_Prepared() const { return m_nAdded; }

 private:
  void Erase(std::list<Entry>::iterator it);

  Finalizer m_pfnFinalize = nullptr;
  // Most recently used first.
  std::list<Entry> m_Lru;
  // Keys view the texts of the list's entries, whose nodes never move.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> m_Index;
  size_t m_nHits = 0;
  size_t m_nAdded = 0;
};
