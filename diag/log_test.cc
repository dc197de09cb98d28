/*
 * Checks trace lines from the registry switches through to the text that comes out. Each test
 * starts with both switches off and system-log records diverted into records_. Most then write
 * value files into a temporary registry hive, call InitDiagnostics to read them, and compare the
 * stderr text that Captured returns. The formatting and threading tests set the switches directly
 * instead. Switches and hook are process-wide, so SetUp and TearDown both reset them, and a
 * changed registry value takes effect only at the next InitDiagnostics.
 */
#include "diag/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace {

// Spelled with "/" because SetValues joins folder names that way; bases passed to InitDiagnostics
// use backslashes.
const char kDefaultKey[] = "SoftWare/Norvane/Palavera7/PyDBAccessMgr";

// A private registry hive per test.
class DiagTest : public testing::Test {
 protected:
  // A missing key leaves the switches as they are, so without this reset a test could inherit
  // tracing from the one before. records_ is static and outlives each fixture object, hence the
  // clear.
  void SetUp() override {
    diag::TEST_SetSwitches(false, false);
    diag::TEST_SetSystemLogHook(&DiagTest::Record);
    records_.clear();
  }
  // Puts syslog back and turns tracing off, so code that runs after this fixture neither logs nor
  // reaches Record.
  void TearDown() override {
    diag::TEST_SetSwitches(false, false);
    diag::TEST_SetSystemLogHook(nullptr);
  }

  // Writes value files under `key` (a "/"-separated folder below the root).
  void SetValues(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
    // One file per value: key "Other/PyDBAccessMgr" with {"DumpMsg", "0"} becomes
    // "Other/PyDBAccessMgr/DumpMsg" holding "0". Tests that write a name twice count on the later
    // text replacing the earlier one.
    for (const auto& [name, text] : values) hive_.Write(key + "/" + name, text);
  }

  // Runs `body` with stderr captured and returns what was written.
  template <typename Fn>
  static std::string Captured(Fn body) {
    // The capture redirects the stderr descriptor itself, so direct write calls are caught too.
    // Only one capture may be open at a time, so `body` must not call Captured.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }

  // Static because the hook is a plain function pointer with no context. The text is copied into a
  // string, so `record` need only live for the call.
  static void Record(const char* record) { records_.push_back(record); }

  // gtest builds a new fixture object for each test, so values written by one test are not there
  // for the next.
  test_support::TempRegistry hive_{"diag_test"};
  static std::vector<std::string> records_;
};

std::vector<std::string> DiagTest::records_;

// Calls that are off must produce nothing on either route, so both stderr and records_ are
// checked.
TEST_F(DiagTest, NoKeyWritesNothing) {
  diag::InitDiagnostics(nullptr);
  EXPECT_FALSE(diag::Enabled());
  EXPECT_EQ(Captured([] {
              LogA("abc %d", 5);
              LogW(u"abc %d", 5);
            }),
            "");
  EXPECT_TRUE(records_.empty());
}

TEST_F(DiagTest, DumpMsgWritesPrefixedLineToStderr) {
  SetValues(kDefaultKey, {{"DumpMsg", "1"}, {"DumpInETW", "0"}});
  diag::InitDiagnostics(nullptr);
  EXPECT_EQ(Captured([] { LogA("abc %d", 5); }), "[DBAccess] abc 5\n");
  EXPECT_EQ(Captured([] { LogW(u"abc %d", 5); }), "[DBAccess] abc 5\n");
  EXPECT_TRUE(records_.empty());
}

// Tells two cases apart that could look alike: a key that is absent keeps the current switches,
// while a key that is present with "0" clears them.
TEST_F(DiagTest, MissingKeyKeepsSwitchesAndZeroTurnsThemOff) {
  SetValues(kDefaultKey, {{"DumpMsg", "1"}});
  diag::InitDiagnostics(nullptr);
  // Another manager with a key that does not exist changes nothing.
  diag::InitDiagnostics(u"No\\Such\\Base");
  EXPECT_EQ(Captured([] { LogA("still on"); }), "[DBAccess] still on\n");
  // An existing key with the value 0 turns tracing off again.
  SetValues(kDefaultKey, {{"DumpMsg", "0"}});
  diag::InitDiagnostics(nullptr);
  EXPECT_EQ(Captured([] { LogA("off"); }), "");
}

// DumpInETW only picks the destination. With DumpMsg at 0 a line goes nowhere, neither to stderr
// nor to the system log.
TEST_F(DiagTest, DumpMsgGatesTheSystemLog) {
  SetValues(kDefaultKey, {{"DumpMsg", "0"}, {"DumpInETW", "1"}});
  diag::InitDiagnostics(nullptr);
  EXPECT_EQ(Captured([] {
              LogA("abc %d", 5);
              LogW(u"abc %d", 5);
            }),
            "");
  EXPECT_TRUE(records_.empty());
}

TEST_F(DiagTest, DumpInEtwSendsLinesToSystemLogWithProviderId) {
  SetValues(kDefaultKey, {{"DumpMsg", "1"}, {"DumpInETW", "1"}});
  diag::InitDiagnostics(nullptr);
  // The expected stderr text is empty because the system log replaces stderr rather than receiving
  // a second copy.
  EXPECT_EQ(Captured([] {
              LogA("abc %d", 5);
              LogW(u"wide %s", u"\u00E9");
            }),
            "");
  ASSERT_EQ(records_.size(), 2u);
  // A record is a braced identifier, one space, then the line. "." does not match a newline and
  // regex_match needs the whole record, so a record ending in "\n" would fail here.
  const std::regex shape(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\} (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(records_[0], m, shape)) << records_[0];
  EXPECT_EQ(m[1], "[DBAccess] abc 5");
  ASSERT_TRUE(std::regex_match(records_[1], m, shape)) << records_[1];
  EXPECT_EQ(m[1], "[DBAccess] wide \xC3\xA9");
  // 38 characters cover the identifier with its braces: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(records_[0].substr(0, 38), records_[1].substr(0, 38));  // one fixed provider

  // After shutdown the sink is gone and lines are dropped, not misrouted.
  diag::ShutdownDiagnostics();
  EXPECT_EQ(Captured([] { LogA("gone"); }), "");
  EXPECT_EQ(records_.size(), 2u);
  // A later manager registers again.
  diag::InitDiagnostics(nullptr);
  // Needs no capture, since the line goes to the hook again once InitDiagnostics has run.
  LogA("back");
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_NE(records_[2].find("[DBAccess] back"), std::string::npos);
  diag::ShutdownDiagnostics();
}

TEST_F(DiagTest, LongMessagesAreCutTo1023Characters) {
  SetValues(kDefaultKey, {{"DumpMsg", "1"}});
  diag::InitDiagnostics(nullptr);
  // The limit covers the message text only. The whole line is 11 characters of prefix, 1023 of
  // text and the newline, 1035 in all.
  const std::string x2000(2000, 'x');
  EXPECT_EQ(Captured([&] { LogA("%s", x2000.c_str()); }), "[DBAccess] " + std::string(1023, 'x') + "\n");
  const std::u16string w2000(2000, u'w');
  EXPECT_EQ(Captured([&] { LogW(u"%s", w2000.c_str()); }), "[DBAccess] " + std::string(1023, 'w') + "\n");
  // Literal text counts the same as arguments.
  EXPECT_EQ(Captured([&] { LogA((x2000 + "%d").c_str(), 7); }), "[DBAccess] " + std::string(1023, 'x') + "\n");

  // A narrow cut never splits a UTF-8 character: 1023 bytes of two-byte
  // characters keep 511 of them.
  std::string e_acute;
  // 600 characters make 1200 bytes, past the limit. 511 of them take 1022 bytes, and the one byte
  // left over cannot hold another, so the text ends one byte short of 1023.
  for (int i = 0; i < 600; ++i) e_acute += "\xC3\xA9";
  std::string expected = "[DBAccess] ";
  for (int i = 0; i < 511; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(Captured([&] { LogA("%s", e_acute.c_str()); }), expected + "\n");

  // A wide cut never keeps half of a surrogate pair.
  std::u16string pairs = u"a";
  // The wide limit counts UTF-16 units, not output bytes: "a" plus 511 pairs is 1 + 2 * 511 = 1023
  // units, though the same text takes 2045 bytes in UTF-8.
  for (int i = 0; i < 600; ++i) pairs += u"\U0001F3AC";
  std::string expected_w = "[DBAccess] a";
  for (int i = 0; i < 511; ++i) expected_w += "\xF0\x9F\x8E\xAC";
  EXPECT_EQ(Captured([&] { LogW(u"%s", pairs.c_str()); }), expected_w + "\n");
}

TEST_F(DiagTest, ConstructorKeyReplacesTheBuiltInBase) {
  SetValues("Custom/Base/PyDBAccessMgr", {{"DumpMsg", "1"}});
  diag::InitDiagnostics(u"Custom\\Base");
  EXPECT_EQ(Captured([] { LogA("custom"); }), "[DBAccess] custom\n");

  // The built-in key is not read when a base is given.
  diag::TEST_SetSwitches(false, false);
  // The two keys disagree on purpose. Reading the built-in one would turn tracing on, so silence
  // shows that only the given base counted.
  SetValues(kDefaultKey, {{"DumpMsg", "1"}});
  SetValues("Other/PyDBAccessMgr", {{"DumpMsg", "0"}});
  diag::InitDiagnostics(u"Other");
  EXPECT_EQ(Captured([] { LogA("x"); }), "");
}

// The sum is 2 + 243 + 14 = 259, the longest path accepted; one more character in the name makes
// 260.
TEST_F(DiagTest, KeyPathIsLimitedTo259Characters) {
  // "A\" + name + "\PyDBAccessMgr" is 259 characters with a 243-character name.
  const std::string fits(243, 'k');
  SetValues("A/" + fits + "/PyDBAccessMgr", {{"DumpMsg", "1"}});
  diag::InitDiagnostics((u"A\\" + std::u16string(243, u'k')).c_str());
  EXPECT_TRUE(diag::Enabled());

  // The first half left tracing on, and a path that is not read changes nothing, so the switch has
  // to be cleared before the second half can show anything.
  diag::TEST_SetSwitches(false, false);
  const std::string too_long(244, 'k');
  // The key is really written, which leaves its length as the reason why tracing stays off.
  SetValues("A/" + too_long + "/PyDBAccessMgr", {{"DumpMsg", "1"}});
  diag::InitDiagnostics((u"A\\" + std::u16string(244, u'k')).c_str());
  EXPECT_FALSE(diag::Enabled());
}

TEST_F(DiagTest, KeyAndValueNamesIgnoreCase) {
  // Folder names and the value name all differ in case from the built-in spelling, and the value
  // ends in a newline that must not spoil the number.
  SetValues("software/NORVANE/palavera7/pydbaccessmgr", {{"dumpmsg", "1\n"}});
  diag::InitDiagnostics(nullptr);
  EXPECT_EQ(Captured([] { LogA("abc %d", 5); }), "[DBAccess] abc 5\n");
}

TEST_F(DiagTest, ValuesAreDecimalOrHexText) {
  // Any nonzero number that fits 32 bits turns tracing on. 4294967296 is one above 0xFFFFFFFF and
  // counts as no number, as do trailing letters, a bare "0x" and a minus sign.
  struct Case {
    const char* text;
    bool on;
  } cases[] = {
      {"1", true},   {"0x10", true},  {"0X1", true},  {" 7\n", true}, {"0xFFFFFFFF", true},
      {"0", false},  {"0x0", false},  {"abc", false}, {"", false},    {"1x", false},
      {"0x", false}, {"-1", false},   {"4294967296", false},
  };
  for (const auto& c : cases) {
    // Without this, a row whose text changes nothing would show the result of the row before it.
    diag::TEST_SetSwitches(false, false);
    SetValues(kDefaultKey, {{"DumpMsg", c.text}});
    diag::InitDiagnostics(nullptr);
    EXPECT_EQ(diag::Enabled(), c.on) << "value text '" << c.text << "'";
  }
}

TEST_F(DiagTest, FormatsLikePrintfWithBothTextWidths) {
  diag::TEST_SetSwitches(true, false);
  // Both helpers call the Impl functions directly, past the Enabled test in LogA and LogW. Each
  // format gets its own capture; a braced list is evaluated left to right, so the captures follow
  // one another and never overlap.
  auto A = [](auto... args) { return Captured([&] { diag::LogAImpl(args...); }); };
  auto W = [](auto... args) { return Captured([&] { diag::LogWImpl(args...); }); };
  // `got` is filled while the table is built, and the loop below only compares. Width counts
  // characters, not bytes: "%5s" with a two-byte character gives four spaces, then the character.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      // narrow: %s narrow, %S wide
      {A("n=%s w=%S", "gr\xC3\xBC\xC3\x9F", u"\u65E5\U0001F3AC"), "n=gr\xC3\xBC\xC3\x9F w=\xE6\x97\xA5\xF0\x9F\x8E\xAC"},
      {A("%hs|%ls", "h", u"l"), "h|l"},
      // wide: %s wide, %S narrow
      {W(u"w=%s n=%S", u"\u00E9\U0001F3AC", "\xE2\x82\xAC"), "w=\xC3\xA9\xF0\x9F\x8E\xAC n=\xE2\x82\xAC"},
      {W(u"%hs|%ls", "h", u"l"), "h|l"},
      // malformed text in either width becomes U+FFFD, never a cut line
      {W(u"[%S]", "a\xFF" "b"), "[a\xEF\xBF\xBD" "b]"},
      {A("[%S]", u"a\xD800" "b"), "[a\xEF\xBF\xBD" "b]"},
      // printf's conversions, flags, width and precision
      {A("%05d|%-4d|%+d|%i", 42, 7, 3, -9), "00042|7   |+3|-9"},
      {W(u"%05d|%-4d|%+d|%i", 42, 7, 3, -9), "00042|7   |+3|-9"},
      {A("%u %x %X %#x %o", 4294967295u, 255u, 255u, 16u, 8u), "4294967295 ff FF 0x10 10"},
      {A("%ld %lld %lu %llu", -5L, -6000000000LL, 7UL, 18446744073709551615ULL),
       "-5 -6000000000 7 18446744073709551615"},
      {W(u"%lld|%zu", 1LL << 40, size_t{3}), "1099511627776|3"},
      {A("%.2f|%8.3f|%e|%g", 3.14159, 2.5, 1000.0, 0.5), "3.14|   2.500|1.000000e+03|0.5"},
      {A("%c%c|%C", 'o', 'k', u'\u00E9'), "ok|\xC3\xA9"},
      {W(u"%c|%C", u'\u20AC', 'z'), "\xE2\x82\xAC|z"},
      {A("100%% %s", "sure"), "100% sure"},
      {A("[%5s|%-5s|%.2s|%.1S]", "ab", "cd", "efgh", u"ijk"), "[   ab|cd   |ef|i]"},
      {W(u"[%5s|%-3S]", u"\u00E9", "x"), "[    \xC3\xA9|x  ]"},
      {A("[%*d|%-*d|%.*s]", 4, 1, 3, 2, 1, "xyz"), "[   1|2  |x]"},
      {A("%s|%S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)), "(null)|(null)"},
      {A("%p", reinterpret_cast<void*>(0x1234)), "0x1234"},
      {A("%05d : %s", 12, "SELECT 1"), "00012 : SELECT 1"},
      {A("trailing %"), "trailing %"},
      {A("unknown %y stays"), "unknown %y stays"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].got, "[DBAccess] " + cases[i].want + "\n") << "case " << i;
  }
}

// "%n" must store nothing yet still use up its argument; otherwise "%d" would print the pointer
// instead of 9.
TEST_F(DiagTest, PercentNWritesNothing) {
  diag::TEST_SetSwitches(true, false);
  int target = 12345;
  EXPECT_EQ(Captured([&] { diag::LogAImpl("ab%n|%d", &target, 9); }), "[DBAccess] ab|9\n");
  EXPECT_EQ(target, 12345);
}

TEST_F(DiagTest, ConcurrentLinesStayWhole) {
  diag::TEST_SetSwitches(true, false);
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // Threads are started and joined inside the captured body, so every line has been written before
  // stderr is read back.
  std::string out = Captured([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          // Odd threads use the narrow function and even ones the wide, so lines from both paths
          // compete for the same stream.
          if (t % 2) LogA("thread %d line %04d %s", t, i, "payload-payload-payload");
          else LogW(u"thread %d line %04d %s", t, i, u"payload-payload-payload");
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  // Must match a whole line, so two lines mixed together fail here, while lost lines show in the
  // count of 8 * 300 = 2400.
  const std::regex shape(R"(\[DBAccess\] thread [0-7] line \d{4} payload-payload-payload)");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
