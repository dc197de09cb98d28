// Keeping what callers were told was written: waiting for a file that another
// connection holds, and noticing every write that did not make it.
//
// Other processes keep their transaction open between commits, so a
// statement here may find the file held. It then waits (OnBusy) with the
// file lock lent out: the holder may need that lock to commit and let go.
// A write that still fails, or a transaction SQLite rolled back by itself
// (full disk, I/O error, no memory), is remembered and reported by the next
// commit, and the transaction is begun again at once.
#include <iterator>
#include <mutex>
#include <utility>

#include "db/zn_tiny_db_imp.h"
#include "diag/log.h"
#include "platform/clock.h"

namespace {

// Failures that lose a write through no fault of the statement itself.
bool IsFault(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// Short sleeps first: most holds are one statement long.
constexpr uint32_t kBusyDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
constexpr uint32_t kLongestDelayMs = 100;

}  // namespace

void CZNTinyDB::InstallBusyHandler() {
  if (m_sqlite.m_psqlite3_busy_handler && m_pDB)
    m_sqlite.m_psqlite3_busy_handler(m_pDB, &CZNTinyDB::OnBusy, this);
}

int CZNTinyDB::OnBusy(void* self, int count) {
  auto* db = static_cast<CZNTinyDB*>(self);
  const uint32_t now = platform::TickCountMs();
  if (count == 0) {
    db->m_nBusyStartMs = now;
    db->m_nBusyWaits.fetch_add(1, std::memory_order_relaxed);
  }
  const uint32_t waited = now - db->m_nBusyStartMs;
  if (waited >= db->m_nBusyTimeoutMs) {
    LogA("[CZNTinyDB] Error!! %s stayed busy for %u ms, giving up\n", db->m_strBaseName.c_str(),
         waited);
    return 0;
  }
  uint32_t delay = count < static_cast<int>(std::size(kBusyDelaysMs)) ? kBusyDelaysMs[count]
                                                                       : kLongestDelayMs;
  if (delay > db->m_nBusyTimeoutMs - waited) delay = db->m_nBusyTimeoutMs - waited;
  // A nested hold (a row callback writing) cannot be lent: the outer one
  // would stay taken.
  HeldFileLock* held = HeldFileLock::Innermost();
  const bool lend = held && held->IsSoleHoldOf(db->m_pLock.get());
  if (lend) held->Suspend();
  platform::SleepMs(delay);
  if (lend) held->Resume();
  return 1;
}

bool CZNTinyDB::InTransaction() {
  UseGuard use(m_csUse);
  if (!m_pDB) return false;
  // Without the entry point, trust what was asked for.
  if (!m_sqlite.m_psqlite3_get_autocommit) return m_bWantTransaction;
  return m_sqlite.m_psqlite3_get_autocommit(m_pDB) == 0;
}

HRESULT CZNTinyDB::StatementResult(int rc, bool bWrite) {
  if (rc == SQLITE_OK) return S_OK;
  const HRESULT hr = MapSQLiteResult(rc);
  if (!m_bWantTransaction) return hr;
  if (bWrite && (rc & 0xFF) == SQLITE_BUSY && RestartToWrite(hr)) return hr;
  if (!InTransaction()) {
    LogA("[CZNTinyDB] Error!! SQLite rolled the transaction of %s back (err = %d); "
         "its writes are lost\n",
         m_strBaseName.c_str(), rc);
    if (SUCCEEDED(m_hrLostWrites)) m_hrLostWrites = hr;
    RestoreTransaction();
  } else if (bWrite && IsFault(rc) && SUCCEEDED(m_hrLostWrites)) {
    LogA("[CZNTinyDB] Error!! a write to %s failed (err = %d); the next commit reports it\n",
         m_strBaseName.c_str(), rc);
    m_hrLostWrites = hr;
  }
  return hr;
}

bool CZNTinyDB::RestartToWrite(HRESULT hrRefused) {
  // SQLite refuses at once, without a busy wait, a write of a connection
  // that holds a read lock while another holds the file for writing: each
  // would wait for the other. Only a transaction that has read and not
  // written may give up its read lock at no loss.
  if (!m_sqlite.m_psqlite3_txn_state || !m_pDB ||
      m_sqlite.m_psqlite3_txn_state(m_pDB, nullptr) != SQLITE_TXN_READ)
    return false;
  LogA("[CZNTinyDB] %s is being written by another connection; the read-only transaction "
       "begins again, waiting to write\n",
       m_strBaseName.c_str());
  if (FAILED(RunTransactionStatement("END TRANSACTION"))) return false;
  if (FAILED(RunTransactionStatement("BEGIN IMMEDIATE TRANSACTION"))) {
    // The writer held on longer than the wait: an ordinary transaction, and
    // the refused write stays reported.
    RunTransactionStatement("BEGIN TRANSACTION");
    if (SUCCEEDED(m_hrLostWrites)) m_hrLostWrites = hrRefused;
    return false;
  }
  // The new transaction is empty; until the task is taken back, the refused
  // write is what it lost.
  m_hrLostWrites = hrRefused;
  m_bRetryPending = true;
  return true;
}

void CZNTinyDB::EndReadOnlyTransaction() {
  UseGuard use(m_csUse);
  if (!m_bWantTransaction || !m_sqlite.m_psqlite3_txn_state || !m_pDB ||
      m_sqlite.m_psqlite3_txn_state(m_pDB, nullptr) != SQLITE_TXN_READ)
    return;
  if (SUCCEEDED(RunTransactionStatement("END TRANSACTION")))
    RunTransactionStatement("BEGIN TRANSACTION");
}

bool CZNTinyDB::WritesHeldForRetry() {
  if (!m_bRetryPending) return false;
  LogA("[CZNTinyDB] Error!! write to %s refused: its task must run again first\n",
       m_strBaseName.c_str());
  return true;
}

bool CZNTinyDB::TakeRetry(bool bRunAgain) {
  UseGuard use(m_csUse);
  if (!std::exchange(m_bRetryPending, false)) return false;
  if (bRunAgain) m_hrLostWrites = S_OK;
  return true;
}

void CZNTinyDB::RestoreTransaction() {
  if (!m_bWantTransaction || InTransaction()) return;
  RunTransactionStatement("BEGIN TRANSACTION");
}

HRESULT CZNTinyDB::CommitResult(HRESULT hrEnd) {
  m_bRetryPending = false;
  if (SUCCEEDED(hrEnd)) {
    m_bWantTransaction = false;
    const HRESULT lost = std::exchange(m_hrLostWrites, S_OK);
    if (FAILED(lost))
      LogA("[CZNTinyDB] Error!! %s committed without writes that failed before\n",
           m_strBaseName.c_str());
    return lost;
  }
  if (!m_bWantTransaction) return hrEnd;  // there was nothing to commit
  if (InTransaction()) {
    LogA("[CZNTinyDB] Error!! commit of %s failed; the transaction stays open for the next one\n",
         m_strBaseName.c_str());
  } else {
    LogA("[CZNTinyDB] Error!! commit of %s failed and SQLite rolled the transaction back\n",
         m_strBaseName.c_str());
    m_bWantTransaction = false;
    m_hrLostWrites = S_OK;
  }
  return hrEnd;
}

bool CZNTinyDB::CommitWouldChangeNothing() {
  std::unique_lock<std::recursive_mutex> use(m_csUse, std::try_to_lock);
  if (!use.owns_lock() || !m_pDB) return false;
  // Exactly the state EndTransaction and BeginTransaction would leave: the
  // transaction asked for and open, nothing to report, the journal flag set.
  if (!m_bWantTransaction || m_bRetryPending || FAILED(m_hrLostWrites) || !m_bHideJournal)
    return false;
  if (!m_sqlite.m_psqlite3_get_autocommit || !m_sqlite.m_psqlite3_txn_state) return false;
  // No read or write transaction on any schema: the commit would write
  // nothing and let go of no file lock.
  return m_sqlite.m_psqlite3_get_autocommit(m_pDB) == 0 &&
         m_sqlite.m_psqlite3_txn_state(m_pDB, nullptr) == SQLITE_TXN_NONE;
}

bool CommitWouldChangeNothing(IZNTinyDB* db) {
  auto* imp = dynamic_cast<CZNTinyDB*>(db);
  return imp != nullptr && imp->CommitWouldChangeNothing();
}

void CZNTinyDB::ForgetTransaction() {
  m_bRetryPending = false;
  m_bWantTransaction = false;
  m_hrLostWrites = S_OK;
}
