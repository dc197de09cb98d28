/*
 * Holds statements in a list ordered by last use, with an index by text. Lease and Add hand an
 * entry out, Return ends its use, and Clear drops idle entries and dooms leased ones.
 */
#include "db/statement_cache.h"

StatementCache::Entry* StatementCache::Lease(std::string_view text) {
  auto found = m_Index.find(text);
  if (found == m_Index.end() || found->second->bLeased) return nullptr;
  auto it = found->second;
  // Splicing moves the node without invalidating the iterator held in the index.
  m_Lru.splice(m_Lru.begin(), m_Lru, it);
  it->bLeased = true;
  ++m_nHits;
  return &*it;
}

StatementCache::Entry* StatementCache::Add(std::string_view text, sqlite3_stmt* stmt) {
  if (!m_pfnFinalize || text.size() > kMaxTextBytes || m_Index.count(text) != 0) return nullptr;
  // Make room first: the list only grows by the one entry below.
  auto victim = m_Lru.end();
  while (m_Index.size() >= kMaxEntries && victim != m_Lru.begin()) {
    --victim;
    if (victim->bLeased) continue;
    // Taken first, because Erase invalidates victim; the loop then steps back from here.
    auto next = std::next(victim);
    Erase(victim);
    victim = next;
  }
  m_Lru.emplace_front();
  Entry& entry = m_Lru.front();
  entry.strText.assign(text);
  entry.pStmt = stmt;
  entry.bLeased = true;
  // The key must view the entry's own string, as the caller's text may not outlive the call.
  m_Index.emplace(std::string_view(entry.strText), m_Lru.begin());
  ++m_nAdded;
  return &entry;
}

void StatementCache::Return(Entry* entry, bool keep) {
  entry->bLeased = false;
  if (keep && !entry->bDoomed) return;
  auto found = m_Index.find(std::string_view(entry->strText));
  // After a Clear, the same text may belong to a newer entry, which must stay.
  if (found != m_Index.end() && &*found->second == entry) {
    Erase(found->second);
    return;
  }
  // Doomed entries are no longer indexed; find the node itself.
  for (auto it = m_Lru.begin(); it != m_Lru.end(); ++it) {
    if (&*it == entry) {
      if (it->pStmt) m_pfnFinalize(it->pStmt);
      m_Lru.erase(it);
      return;
    }
  }
}

void StatementCache::Clear() {
  for (auto it = m_Lru.begin(); it != m_Lru.end();) {
    auto next = std::next(it);
    if (it->bLeased) {
      // Its user finalizes it; a new statement of the same text may be added.
      m_Index.erase(std::string_view(it->strText));
      it->bDoomed = true;
    } else {
      Erase(it);
    }
    it = next;
  }
}

void StatementCache::Erase(std::list<Entry>::iterator it) {
  // Unindexed before the node goes, since the key views its string.
  if (!it->bDoomed) m_Index.erase(std::string_view(it->strText));
  if (it->pStmt && m_pfnFinalize) m_pfnFinalize(it->pStmt);
  m_Lru.erase(it);
}
