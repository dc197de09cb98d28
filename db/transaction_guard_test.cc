// Waiting for a file another process holds, and keeping or reporting every
// write: the second process is this test binary, run again with a switch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "db/zn_tiny_db_imp.h"

extern char** environ;

using ::testing::HasSubstr;

namespace db_test {
namespace {

constexpr char kChildSwitch[] = "--db-holder-child";
// Only to fail a hung test; nothing here is timed.
constexpr int kHangMs = 30000;

CZNTinyDB* Imp(IZNTinyDB* db) { return static_cast<CZNTinyDB*>(db); }

// ---- Child side: a second process working on the file through its own
// database object. One command per line on stdin, one answer line each:
//   begin | end | write <sql> | read <sql>   ->  "<status in hex>"
int RunHolder(const std::string& path) {
  InitSQLiteDllPath(nullptr);
  IZNTinyDB* db = CreateZNTinyDB();
  std::u16string wide = U16(path);
  if (FAILED(db->OpenDatabase(wide.c_str()))) return 2;
  Imp(db)->TEST_SetBusyTimeout(kHangMs);
  std::string line;
  std::string pending;
  char chunk[512];
  for (;;) {
    size_t newline;
    while ((newline = pending.find('\n')) == std::string::npos) {
      ssize_t n = read(0, chunk, sizeof chunk);
      if (n <= 0) return 0;  // the parent is gone
      pending.append(chunk, static_cast<size_t>(n));
    }
    line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    HRESULT hr = E_INVALIDARG;
    if (line == "begin") hr = db->BeginTransaction();
    if (line == "end") hr = db->EndTransaction();
    if (line.rfind("write ", 0) == 0) hr = db->WriteSQLCommand(line.c_str() + 6);
    if (line.rfind("read ", 0) == 0) hr = db->ReadSQLCommand(line.c_str() + 5, nullptr, nullptr);
    char answer[32];
    int length = snprintf(answer, sizeof answer, "%x\n", static_cast<unsigned>(hr));
    ssize_t ignored = write(1, answer, static_cast<size_t>(length));
    (void)ignored;
  }
}

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Runs before main so a child never enters the test runner.
[[maybe_unused]] const bool kIsChild = [] {
  std::vector<std::string> args = OwnArguments();
  if (args.size() != 3 || args[1] != kChildSwitch) return false;
  _exit(RunHolder(args[2]));
}();

// ---- Parent side
class Holder {
 public:
  explicit Holder(const std::string& path) {
    signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string self = "/proc/self/exe", flag = kChildSwitch, file = path;
    char* argv[] = {self.data(), flag.data(), file.data(), nullptr};
    if (posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) {
      ADD_FAILURE() << "posix_spawn failed";
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    m_in = to_child[1];
    m_out = from_child[0];
  }
  ~Holder() {
    if (m_in >= 0) close(m_in);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      int status;
      waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) close(m_out);
  }

  void Send(const std::string& command) {
    std::string line = command + "\n";
    ssize_t ignored = write(m_in, line.data(), line.size());
    (void)ignored;
  }
  // The status of the command sent first and not yet answered.
  HRESULT Answer() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    for (;;) {
      size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        HRESULT hr = static_cast<HRESULT>(std::stoul(m_buffer.substr(0, newline), nullptr, 16));
        m_buffer.erase(0, newline + 1);
        return hr;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the holder hung";
        return E_FAIL;
      }
      pollfd pfd = {m_out, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[64];
      ssize_t n = read(m_out, chunk, sizeof chunk);
      if (n <= 0) {
        ADD_FAILURE() << "the holder is gone";
        return E_FAIL;
      }
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  HRESULT Do(const std::string& command) {
    Send(command);
    return Answer();
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

// A database with a table t(a) committed, open with a transaction begun.
DBPtr OpenWithTable(const std::string& path) {
  DBPtr db(CreateZNTinyDB());
  std::u16string wide = U16(path);
  EXPECT_EQ(db->OpenDatabase(wide.c_str()), S_OK);
  EXPECT_EQ(db->WriteSQLCommand("CREATE TABLE t (a)"), S_OK);
  EXPECT_EQ(db->BeginTransaction(), S_OK);
  return db;
}

// Waits until `db` is in a busy wait begun after `before` of them.
void AwaitBusyWait(IZNTinyDB* db, uint32_t before) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  while (Imp(db)->TEST_BusyWaits() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_GT(Imp(db)->TEST_BusyWaits(), before);
}

}  // namespace

// A writer in another process holds the file: the write waits for its
// commit instead of failing at once.
TEST(TransactionGuard, WriteWaitsForAnotherProcessToCommit) {
  TempDir dir;
  std::string path = dir.File("wait.db");
  DBPtr db = OpenWithTable(path);
  ASSERT_EQ(db->EndTransaction(), S_OK);
  ASSERT_EQ(db->BeginTransaction(), S_OK);

  Holder other(path);
  ASSERT_EQ(other.Do("begin"), S_OK);
  ASSERT_EQ(other.Do("write INSERT INTO t VALUES ('theirs')"), S_OK);  // holds the file

  uint32_t before = Imp(db.get())->TEST_BusyWaits();
  HRESULT written = E_FAIL;
  std::thread writer([&] { written = db->WriteSQLCommand("INSERT INTO t VALUES ('ours')"); });
  AwaitBusyWait(db.get(), before);
  EXPECT_EQ(other.Do("end"), S_OK);
  writer.join();
  EXPECT_EQ(written, S_OK);
  EXPECT_EQ(db->EndTransaction(), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)"),
            "ours,theirs");
}

// Our commit waits for another process's read transaction; that process
// needs the file lock our commit holds to end it, and gets it while we wait.
TEST(TransactionGuard, CommitWaitingForAReaderLendsItTheFileLock) {
  TempDir dir;
  std::string path = dir.File("lend.db");
  DBPtr db = OpenWithTable(path);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (1)"), S_OK);

  Holder reader(path);
  ASSERT_EQ(reader.Do("begin"), S_OK);
  ASSERT_EQ(reader.Do("read SELECT * FROM sqlite_master"), S_OK);  // keeps a shared lock

  uint32_t before = Imp(db.get())->TEST_BusyWaits();
  HRESULT committed = E_FAIL;
  std::thread commit([&] { committed = db->EndTransaction(); });
  AwaitBusyWait(db.get(), before);
  EXPECT_EQ(reader.Do("end"), S_OK);
  commit.join();
  EXPECT_EQ(committed, S_OK);
  EXPECT_FALSE(db->InTransaction());
}

// A commit that fails for a busy file keeps its transaction, and the writes
// in it; the next commit makes them durable.
TEST(TransactionGuard, FailedCommitKeepsTheTransactionForTheNext) {
  TempDir dir;
  std::string path = dir.File("retry.db");
  DBPtr db = OpenWithTable(path);
  Imp(db.get())->TEST_SetBusyTimeout(50);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES ('kept')"), S_OK);

  Holder reader(path);
  ASSERT_EQ(reader.Do("begin"), S_OK);
  ASSERT_EQ(reader.Do("read SELECT * FROM t"), S_OK);
  LogCapture log;
  EXPECT_EQ(db->EndTransaction(), E_ACCESSDENIED);
  EXPECT_THAT(log.Stop(), HasSubstr("the transaction stays open for the next one"));
  EXPECT_TRUE(db->InTransaction());
  // The transaction goes on: beginning is no error, nothing is lost.
  EXPECT_EQ(db->BeginTransaction(), S_OK);
  EXPECT_EQ(reader.Do("end"), S_OK);

  EXPECT_EQ(db->EndTransaction(), S_OK);
  DBPtr check(CreateZNTinyDB());
  std::u16string wide = U16(path);
  ASSERT_EQ(check->OpenDatabase(wide.c_str()), S_OK);
  EXPECT_EQ(Scalar(check.get(), "SELECT a FROM t"), "kept");
}

// A write whose wait runs out fails visibly, and the next commit, which
// keeps the other writes, reports that one was lost.
TEST(TransactionGuard, WriteThatCannotWaitLongerIsReportedByTheNextCommit) {
  TempDir dir;
  std::string path = dir.File("lost.db");
  DBPtr db = OpenWithTable(path);
  ASSERT_EQ(db->EndTransaction(), S_OK);
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  Imp(db.get())->TEST_SetBusyTimeout(50);

  Holder other(path);
  ASSERT_EQ(other.Do("begin"), S_OK);
  ASSERT_EQ(other.Do("write INSERT INTO t VALUES ('theirs')"), S_OK);
  LogCapture log;
  EXPECT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES ('lost')"), E_ACCESSDENIED);
  std::string text = log.Stop();
  EXPECT_THAT(text, HasSubstr("stayed busy for"));
  EXPECT_THAT(text, HasSubstr("the next commit reports it"));
  EXPECT_EQ(other.Do("end"), S_OK);

  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES ('kept')"), S_OK);
  EXPECT_EQ(db->EndTransaction(), E_ACCESSDENIED);
  // Reported once: the next transaction starts clean.
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  EXPECT_EQ(db->EndTransaction(), S_OK);
  EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)"),
            "kept,theirs");
}

// A statement that fails by design loses nothing else and is not reported
// again by the commit.
TEST(TransactionGuard, StatementErrorsAreNotLostWrites) {
  TempDir dir;
  DBPtr db = OpenWithTable(dir.File("errors.db"));
  EXPECT_EQ(db->WriteSQLCommand("INSERT INTO t (nosuchcolumn) VALUES (1)"), E_FAIL);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (1)"), S_OK);
  EXPECT_EQ(db->EndTransaction(), S_OK);
}

// A full file makes SQLite roll the whole transaction back by itself: the
// loss is reported by the next commit, and the writes after it run in a new
// transaction at once instead of committing one by one.
TEST(TransactionGuard, TransactionRolledBackBySQLiteIsReportedAndBegunAgain) {
  TempDir dir;
  std::string path = dir.File("full.db");
  DBPtr db = OpenWithTable(path);
  ASSERT_EQ(db->EndTransaction(), S_OK);
  ASSERT_EQ(db->BeginTransaction(), S_OK);
  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES ('before')"), S_OK);
  std::string pages = Scalar(db.get(), "PRAGMA page_count");
  ASSERT_EQ(db->ReadSQLCommand(("PRAGMA max_page_count = " + pages).c_str(), nullptr, nullptr),
            S_OK);

  LogCapture log;
  EXPECT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES (zeroblob(100000))"), E_ACCESSDENIED);
  EXPECT_THAT(log.Stop(), HasSubstr("rolled the transaction of full back"));
  EXPECT_TRUE(db->InTransaction());

  ASSERT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES ('after')"), S_OK);
  // The loss is told; what came after it is committed.
  EXPECT_EQ(db->EndTransaction(), E_ACCESSDENIED);
  EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(a) FROM t"), "after");
}

// Having read, a write that meets another process's writer is refused by
// SQLite at once (each would wait for the other). The object lets go of its
// read, waits until it may write, and asks for the task to run again,
// refusing the task's other writes meanwhile; a task not run again leaves
// the refusal for the next commit to report.
TEST(TransactionGuard, WriteAfterReadingWaitsForTheWriterAndAsksForARetry) {
  for (bool run_again : {true, false}) {
    SCOPED_TRACE(run_again ? "run again" : "not run again");
    TempDir dir;
    std::string path = dir.File("retry.db");
    DBPtr db = OpenWithTable(path);
    ASSERT_EQ(db->EndTransaction(), S_OK);
    ASSERT_EQ(db->BeginTransaction(), S_OK);
    ASSERT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "0");  // keeps a read lock

    Holder other(path);
    ASSERT_EQ(other.Do("begin"), S_OK);
    ASSERT_EQ(other.Do("write INSERT INTO t VALUES ('theirs')"), S_OK);
    uint32_t before = Imp(db.get())->TEST_BusyWaits();
    HRESULT refused = S_OK;
    std::thread writer([&] { refused = db->WriteSQLCommand("INSERT INTO t VALUES ('ours')"); });
    AwaitBusyWait(db.get(), before);
    EXPECT_EQ(other.Do("end"), S_OK);  // it gets the file lock our wait lends
    writer.join();
    EXPECT_EQ(refused, E_ACCESSDENIED);
    EXPECT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES ('stale')"), E_ACCESSDENIED);

    EXPECT_TRUE(db->TakeRetry(run_again));
    EXPECT_FALSE(db->TakeRetry(run_again));
    EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "1");  // read afresh
    EXPECT_EQ(db->WriteSQLCommand("INSERT INTO t VALUES ('ours')"), S_OK);
    EXPECT_EQ(db->EndTransaction(), run_again ? S_OK : E_ACCESSDENIED);
    EXPECT_EQ(Scalar(db.get(), "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)"),
              "ours,theirs");
  }
}

}  // namespace db_test
