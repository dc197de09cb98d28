/*
 * Draws 2000 GUIDs and checks that each has the registry form with version 4 bits and that no two
 * are equal.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/utf.h"

namespace platform {
namespace {

TEST(Guid, RegistryFormVersion4) {
  const std::regex shape(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::u16string> seen;
  for (int i = 0; i < 2000; ++i) {
    // Starts non-empty to show that old contents are replaced, not appended to.
    std::u16string guid = u"stale";
    ASSERT_TRUE(NewGuidString(&guid));
    ASSERT_EQ(guid.size(), 38u);
    std::string text = Utf16ToUtf8(guid);
    ASSERT_TRUE(std::regex_match(text, shape)) << text;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace platform
