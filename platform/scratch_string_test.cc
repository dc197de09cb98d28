#include "platform/scratch_string.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(ScratchString, ALentBufferComesBackEmptyWithItsCapacity) {
  const std::string* first;
  size_t grown;
  {
    platform::ScratchString text;
    text->assign(300, 'x');
    first = &*text;
    grown = text->capacity();
  }
  platform::ScratchString again;
  EXPECT_EQ(&*again, first);
  EXPECT_TRUE(again->empty());
  EXPECT_GE(again->capacity(), grown);
}

TEST(ScratchString, NestedBorrowersHoldBuffersOfTheirOwn) {
  platform::ScratchString outer;
  outer->assign("outer");
  {
    platform::ScratchString inner;
    EXPECT_NE(&*inner, &*outer);
    inner->assign("inner");
    EXPECT_EQ(*outer, "outer");
  }
  EXPECT_EQ(*outer, "outer");
}

TEST(ScratchString, AVeryLargeBufferIsNotKept) {
  {
    platform::ScratchString big;
    big->assign(1 << 20, 'x');
  }
  platform::ScratchString next;
  EXPECT_LT(next->capacity(), size_t{1} << 20);
}

TEST(ScratchString, EachThreadLendsFromItsOwnStore) {
  const std::string* mine;
  {
    platform::ScratchString text;
    mine = &*text;
  }
  const std::string* theirs = nullptr;
  std::thread([&] {
    platform::ScratchString text;
    theirs = &*text;
    text->assign(100, 'y');
  }).join();
  platform::ScratchString again;
  EXPECT_EQ(&*again, mine);
  EXPECT_NE(theirs, mine);
}

}  // namespace
