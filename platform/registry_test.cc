/*
 * Checks RegistryKey against a private hive. The fixture makes a temporary folder the registry
 * root, so a key is a folder and a value is a small text file that a test writes before reading it
 * back. Opening is tried with mixed-case, missing and malformed paths, reading with accepted and
 * rejected number texts.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public testing::Test {
 protected:
  void Write(const std::string& rel, const std::string& text) { hive_.Write(rel, text); }
  // Must stay ahead of root_, which is initialized from hive_.path() in declaration order.
  test_support::TempRegistry hive_{"registry_test"};
  const fs::path root_ = hive_.path();
};

TEST_F(RegistryTest, OpensNestedKeysWithoutRegardToCase) {
  Write("SoftWare/Norvane/Palavera7/PyDBAccessMgr/DumpMsg", "1");
  for (const char16_t* path : {u"SoftWare\\Norvane\\Palavera7\\PyDBAccessMgr",
                               u"SOFTWARE\\norvane\\PALAVERA7\\pydbaccessmgr", u"software\\Norvane"}) {
    auto key = RegistryKey::OpenLocalMachine(path);
    ASSERT_NE(key, nullptr);
  }
  auto key = RegistryKey::OpenLocalMachine(u"software\\NORVANE\\palavera7\\PYDBACCESSMGR");
  ASSERT_NE(key, nullptr);
  // The folder is spelled as on disk, since FindEntry replaces each component with the entry it
  // found.
  EXPECT_EQ(key->folder(), (root_ / "SoftWare/Norvane/Palavera7/PyDBAccessMgr").string());
  EXPECT_EQ(key->ReadDword("dumpMSG"), 1u);
}

TEST_F(RegistryTest, MissingOrUnsafeKeysCannotBeOpened) {
  Write("A/B/value", "1");
  Write("outside", "1");
  // A\B\value is a file, not a folder; a doubled, leading or trailing backslash leaves an empty
  // component, which IsPlainName rejects.
  for (const char16_t* path : {u"A\\C", u"A\\B\\value", u"A\\\\B", u"A\\B\\", u"\\A", u"A\\..\\A",
                               u"A\\.", u"A/B", u"..\\A"}) {
    EXPECT_EQ(RegistryKey::OpenLocalMachine(path), nullptr) << "key path " << fs::path(path).string();
  }
  setenv("DBACCESS_HKLM_ROOT", (root_ / "absent").c_str(), 1);
  EXPECT_EQ(RegistryKey::OpenLocalMachine(u"A"), nullptr);
}

TEST_F(RegistryTest, ValuesReadAsNumbersOrZero) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0", 0},          {"1", 1},       {"42\n", 42},         {"  7 \r\n", 7},        {"0x1F", 31},
      {"0XaB", 0xAB},    {"4294967295", 4294967295u}, {"0xFFFFFFFF", 0xFFFFFFFFu}, {"4294967296", 0},
      {"0x100000000", 0}, {"", 0},       {"x", 0},             {"12abc", 0},           {"0x", 0},
      {"-1", 0},         {"1 2", 0},     {"0x-1", 0},
  };
  auto key_path = root_ / "K";
  fs::create_directories(key_path);
  auto key = RegistryKey::OpenLocalMachine(u"K");
  ASSERT_NE(key, nullptr);
  // One open key serves all cases because ReadDword opens the file afresh at each call.
  for (const auto& c : cases) {
    std::ofstream(key_path / "V", std::ios::trunc) << c.text;
    EXPECT_EQ(key->ReadDword("V"), c.value) << "text '" << c.text << "'";
  }
  EXPECT_EQ(key->ReadDword("Missing"), 0u);
  fs::create_directories(key_path / "Folder");
  EXPECT_EQ(key->ReadDword("Folder"), 0u);  // a subkey is not a value
  // These 101 characters fill the 64-byte read buffer, so the result is 0 although the digits
  // spell 1.
  std::ofstream(key_path / "Long") << std::string(100, '0') << "1";
  EXPECT_EQ(key->ReadDword("Long"), 0u);
  Write("secret", "9");
  EXPECT_EQ(key->ReadDword("../secret"), 0u);
  EXPECT_EQ(key->ReadDword(".."), 0u);
}

TEST_F(RegistryTest, EmptyPathIsTheRoot) {
  Write("V", "0x10");
  auto key = RegistryKey::OpenLocalMachine(u"");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadDword("v"), 16u);
}

}  // namespace
}  // namespace platform
