/*
 * Exercises the file helpers against real files in a temporary folder: identity, syncing, hiding,
 * size and path joining. The hiding tests share one model, a text list named `.hidden` beside the
 * hidden file with one name per line, and several compare its exact bytes after a call. The
 * fixture, and its TempDir with it, is built anew for each test. Return values alone are not
 * enough here, so some tests also check that a call left no file behind.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  std::string Touch(const std::string& name, const std::string& text = "") {
    return tmp_.Write(name, text);
  }
  std::string HiddenList() {
    std::ifstream in(dir_ / ".hidden");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  test_support::TempDir tmp_{"files_test"};
  // Declared after `tmp_` because members are built in order and this one reads its path.
  const fs::path dir_ = tmp_.path();
};

TEST_F(FilesTest, SameFileComparesTheFileNotTheName) {
  std::string a = Touch("same-a");
  // Both files are empty, so equal contents must not make them the same file; the hard link below
  // is one file under two names.
  std::string b = Touch("same-b");
  fs::create_hard_link(a, dir_ / "same-link");
  EXPECT_TRUE(SameFile(a, (dir_ / "same-link").string()));
  EXPECT_TRUE(SameFile(a, (dir_ / "." / "same-a").string()));
  EXPECT_FALSE(SameFile(a, b));
  EXPECT_FALSE(SameFile(a, (dir_ / "missing").string()));
}

TEST_F(FilesTest, SyncFileAndFolderNeedsAnExistingFile) {
  EXPECT_TRUE(SyncFileAndFolder(Touch("synced", "data")));
  EXPECT_FALSE(SyncFileAndFolder((dir_ / "missing").string()));
}

TEST_F(FilesTest, HideFileListsTheNameOnce) {
  std::string journal = Touch("a.db-journal");
  EXPECT_EQ(HideFile((dir_ / "missing-journal").string()), HideResult::kMissing);
  EXPECT_FALSE(fs::exists(dir_ / ".hidden"));  // nothing is created for a missing file

  EXPECT_FALSE(IsFileHidden(journal));
  EXPECT_EQ(HideFile(journal), HideResult::kHidden);
  EXPECT_TRUE(IsFileHidden(journal));
  EXPECT_EQ(HideFile(journal), HideResult::kAlreadyHidden);
  EXPECT_EQ(HiddenList(), "a.db-journal\n");

  // A second name goes on its own line.
  std::string other = Touch("b.db-journal");
  EXPECT_EQ(HideFile(other), HideResult::kHidden);
  EXPECT_EQ(HiddenList(), "a.db-journal\nb.db-journal\n");
}

TEST_F(FilesTest, HideFileHonoursAListWrittenByOthers) {
  // Written by a file manager: no final line feed, a name that only shares a
  // prefix, and CRLF line ends.
  std::ofstream(dir_ / ".hidden") << "photo.db-journal-old\r\nlisted.db-journal\r\nlast";
  std::string listed = Touch("listed.db-journal");
  std::string prefix = Touch("photo.db-journal");
  // The entry ends in CR LF, so the name matches only if the carriage return is left out of the
  // comparison.
  EXPECT_EQ(HideFile(listed), HideResult::kAlreadyHidden);
  EXPECT_FALSE(IsFileHidden(prefix));
  // The list ends in `last` without a line feed. One has to be added first, or the new entry would
  // run on as `lastphoto.db-journal`.
  EXPECT_EQ(HideFile(prefix), HideResult::kHidden);
  EXPECT_EQ(HiddenList(), "photo.db-journal-old\r\nlisted.db-journal\r\nlast\nphoto.db-journal\n");
}

TEST_F(FilesTest, NamesAlreadyListedNeedNoRead) {
  std::string journal = Touch("c.db-journal");
  ASSERT_EQ(HideFile(journal), HideResult::kHidden);
  // Once remembered, the list is not consulted again (nor rewritten).
  fs::remove(dir_ / ".hidden");
  EXPECT_TRUE(IsFileHidden(journal));
  EXPECT_EQ(HideFile(journal), HideResult::kAlreadyHidden);
  EXPECT_FALSE(fs::exists(dir_ / ".hidden"));
}

TEST_F(FilesTest, HideFileFailsWhenTheListCannotBeWritten) {
  std::string journal = Touch("d.db-journal");
  fs::create_directory(dir_ / ".hidden");  // not a file: cannot be appended to
  EXPECT_EQ(HideFile(journal), HideResult::kFailed);
  EXPECT_FALSE(IsFileHidden(journal));
}

TEST_F(FilesTest, ExistenceAndSize) {
  std::string file = Touch("ten", "0123456789");
  std::string empty = Touch("empty");
  int64_t size = -1;
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(GetFileSize(empty, &size));
  EXPECT_EQ(size, 0);

  // Reset from the 0 of the empty file, so that the failing calls below can be seen to write
  // nothing.
  size = -1;
  EXPECT_FALSE(FileExists((dir_ / "none").string()));
  EXPECT_FALSE(GetFileSize((dir_ / "none").string(), &size));
  EXPECT_FALSE(FileExists(dir_.string()));
  EXPECT_FALSE(GetFileSize(dir_.string(), &size));
  EXPECT_EQ(size, -1);  // untouched on failure

  // A FIFO with no writer must not block the size query.
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so a hang here would mean the query
  // opens it that way. Only success is checked, not the size.
  EXPECT_TRUE(GetFileSize(fifo, &size));
}

TEST(JoinPath, AddsOneSeparator) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/data/exports", "a.db", "/data/exports/a.db"},
      {"/data/exports/", "a.db", "/data/exports/a.db"},
      {"/", "a.db", "/a.db"},
      {"rel", "interop_3.db", "rel/interop_3.db"},
      {"", "a.db", "/a.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder;
}

}  // namespace
}  // namespace platform
