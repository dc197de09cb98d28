/*
 * Exercises the path from Begin through writing to Publish or destruction, using real files in a
 * temporary folder. Table cases set up what already stands under the final name, and the remaining
 * tests abandon a write either by leaving scope or by killing a forked child. Each outcome is
 * judged from what is left on disk under the final and temporary names.
 */
#include "platform/pending_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one, so existence needs its own
// check.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class PendingFileTest : public testing::Test {
 protected:
  // Lock names follow the file name: this process's own.
  std::string Final(const std::string& name = "out.db") {
    // The lock name is built from the file name without its folder, so the process id keeps
    // parallel runs from waiting on each other.
    return tmp_.File("p" + std::to_string(getpid()) + "_" + name);
  }
  test_support::TempDir tmp_{"pending_file_test"};
};

TEST(PendingPathOf, HiddenBesideTheFinalName) {
  EXPECT_EQ(PendingPathOf("/a/b/x.db"), "/a/b/.x.db.partial");
  EXPECT_EQ(PendingPathOf("x.db"), ".x.db.partial");
  EXPECT_EQ(PendingPathOf("/x"), "/.x.partial");
}

TEST_F(PendingFileTest, PublishMovesTheFileIntoPlaceOnlyWhereTheNameIsFree) {
  struct Case {
    const char* label;
    const char* existing;  // nullptr: nothing; "": an empty file; "dir": a folder
    bool published;
  } cases[] = {
      {"missing", nullptr, true},
      {"empty file", "", true},
      {"file with data", "an earlier catalogue", false},
      {"folder", "dir", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string final_path = Final(std::string(c.label) + ".db");
    if (c.existing && std::string(c.existing) == "dir")
      fs::create_directory(final_path);
    else if (c.existing)
      WriteFile(final_path, c.existing);
    PendingFile file(final_path);
    ASSERT_EQ(file.Begin(), c.published);
    if (!c.published) {
      EXPECT_FALSE(fs::exists(file.temp_path()));
      if (!fs::is_directory(final_path)) {
        EXPECT_EQ(Read(final_path), c.existing);
      }
      continue;
    }
    // Not under the final name until published.
    WriteFile(file.temp_path(), "complete");
    // Missing and empty both read as "" here, so one comparison serves both cases.
    EXPECT_EQ(Read(final_path), c.existing ? c.existing : "");
    // With the name missing, the hard link succeeds; over the empty file it fails with EEXIST and
    // the checked rename takes over.
    EXPECT_TRUE(file.Publish());
    EXPECT_EQ(Read(final_path), "complete");
    EXPECT_FALSE(fs::exists(file.temp_path()));
  }
}

TEST_F(PendingFileTest, WhatIsNotPublishedIsRemovedWithItsJournals) {
  const std::string final_path = Final();
  {
    // The inner block ends the object's life, so its destructor does the discarding before the
    // checks below.
    PendingFile file(final_path);
    ASSERT_TRUE(file.Begin());
    WriteFile(file.temp_path(), "half");
    WriteFile(file.temp_path() + "-journal", "hot");
  }
  EXPECT_FALSE(fs::exists(PendingPathOf(final_path)));
  EXPECT_FALSE(fs::exists(PendingPathOf(final_path) + "-journal"));
  EXPECT_FALSE(fs::exists(final_path));
}

TEST_F(PendingFileTest, AWriterKilledHalfWayBlocksNothing) {
  // Built before the fork: calling Final in the child would use the child's process id and give
  // another name.
  const std::string final_path = Final();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the name's lock and leaves a cut-short file and a hot journal.
    PendingFile file(final_path);
    if (!file.Begin()) _exit(2);
    WriteFile(file.temp_path(), "half");
    WriteFile(file.temp_path() + "-journal", "hot");
    // SIGKILL cannot be caught, so no destructor runs to remove the files or unlock.
    kill(getpid(), SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // Proves the leftover exists, so its absence after Begin below means Begin removed it.
  ASSERT_TRUE(fs::exists(PendingPathOf(final_path)));
  EXPECT_FALSE(fs::exists(final_path));

  PendingFile file(final_path);
  ASSERT_TRUE(file.Begin());  // the dead holder's lock is taken over
  EXPECT_FALSE(fs::exists(file.temp_path()));
  EXPECT_FALSE(fs::exists(file.temp_path() + "-journal"));
  WriteFile(file.temp_path(), "whole");
  EXPECT_TRUE(file.Publish());
  EXPECT_EQ(Read(final_path), "whole");
}

}  // namespace
}  // namespace platform
