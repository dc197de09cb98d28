#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Utf, RoundTripsWellFormedText) {
  const std::u16string cases[] = {
      u"",
      u"plain ascii",
      u"gr\u00FC\u00DFe \u00E9t\u00E9",     // two-byte forms
      u"\u65E5\u672C\u8A9E \u20AC",         // three-byte forms
      u"clip \U0001F3AC end \U0010FFFF",    // pairs, up to the last scalar
      std::u16string(u"nul\0inside", 10),   // an embedded NUL is text too
  };
  for (const auto& text : cases) {
    std::string utf8 = Utf16ToUtf8(text);
    EXPECT_EQ(Utf8ToUtf16(utf8), text);
  }
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf, MalformedUtf8BecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                    // stray continuation
      {"a\xC3", u"a\uFFFD"},                      // cut at the end
      {"a\xE2\x82z", u"a\uFFFDz"},                // cut in the middle: one U+FFFD
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong lead byte
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF\xFEok", u"\uFFFD\uFFFDok"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xE2\x82\xAC\xE2", u"\u20AC\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << "input bytes: " << c.in.size();
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
  const char16_t lone_low[] = {0xDE00, u'x', 0};
  const char16_t high_at_end[] = {u'x', 0xD83D, 0};
  const char16_t reversed[] = {0xDE00, 0xD83D, 0};
  EXPECT_EQ(Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(high_at_end), "x\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf, AppendKeepsExistingContent) {
  std::u16string wide = u"pre:";
  AppendUtf8ToUtf16("\xC3\xA9", &wide);
  EXPECT_EQ(wide, u"pre:\u00E9");
  AppendUtf8ToUtf16(" plain", &wide);
  EXPECT_EQ(wide, u"pre:\u00E9 plain");
  std::string narrow = "pre:";
  AppendUtf16ToUtf8(u"\u00E9", &narrow);
  EXPECT_EQ(narrow, "pre:\xC3\xA9");
}

TEST(Utf, EveryFormMixedIsSizedExactly) {
  // The narrow form is sized before it is written: a miscount would leave
  // stray bytes or cut the text.
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"a\u00E9\u20AC\U0001F600z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {std::u16string{0xD83D, u'\u00E9'}, "\xEF\xBF\xBD\xC3\xA9"},
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {std::u16string{0xDE00, 0xDE00, u'x'}, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {std::u16string{u'\u07FF', u'\u0800', 0xFFFF, 0xD83D}, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xEF\xBF\xBD"},
      {u"plain ascii only", "plain ascii only"},
      {u"ascii to the last \u0080", "ascii to the last \xC2\x80"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    std::string narrow = "pre\xC3\xA9:";
    AppendUtf16ToUtf8(c.in, &narrow);
    EXPECT_EQ(narrow, "pre\xC3\xA9:" + c.out);
  }
}

TEST(Utf, AsciiRunsOfEveryLengthMeetTheRestAnywhere) {
  // The ASCII run at the start is copied in blocks: whatever ends it (a
  // wider character, a pair, a lone surrogate, a byte past 0x7F) must be
  // met exactly where it stands, at a block's edge or inside one, and the
  // ASCII after it still copied.
  struct Form {
    std::u16string wide;
    std::string utf8;   // its UTF-8, U+FFFD for a lone surrogate
    bool round_trips;
  } forms[] = {
      {u"\u00E9", "\xC3\xA9", true},
      {u"\u20AC", "\xE2\x82\xAC", true},
      {u"\U0001F600", "\xF0\x9F\x98\x80", true},
      {std::u16string{0xD83D}, "\xEF\xBF\xBD", false},
      {u"\u0080", "\xC2\x80", true},
      {u"\u007F", "\x7F", true},  // the last ASCII unit is no end
  };
  for (size_t before : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 64}) {
    for (size_t after : {0, 1, 15, 16, 17}) {
      for (const Form& form : forms) {
        std::u16string wide;
        std::string narrow;
        for (size_t i = 0; i < before; ++i) {
          wide += static_cast<char16_t>(u'a' + i % 26);
          narrow += static_cast<char>('a' + i % 26);
        }
        wide += form.wide;
        narrow += form.utf8;
        for (size_t i = 0; i < after; ++i) {
          wide += static_cast<char16_t>(u'0' + i % 10);
          narrow += static_cast<char>('0' + i % 10);
        }
        SCOPED_TRACE(testing::Message() << before << " before, " << after << " after, " << narrow);
        std::string got = "x";
        AppendUtf16ToUtf8(wide, &got);
        EXPECT_EQ(got, "x" + narrow);
        std::u16string back = u"x";
        AppendUtf8ToUtf16(narrow, &back);
        if (form.round_trips) EXPECT_EQ(back, u"x" + wide);
        else EXPECT_EQ(back.size(), wide.size() + 1);  // U+FFFD in the surrogate's place
      }
    }
  }
  // A malformed byte ends the run too.
  std::string bad(40, 'q');
  bad[17] = '\xFF';
  std::u16string expected(40, u'q');
  expected[17] = 0xFFFD;
  EXPECT_EQ(Utf8ToUtf16(bad), expected);
}

TEST(Utf, WidenLatin1KeepsEveryByteValue) {
  // Bytes above 0x7F are code points too here (U+0080 to U+00FF), at every
  // position of a block and of the tail after the blocks.
  for (size_t length : {0, 1, 15, 16, 17, 40}) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(0x61 + i * 37 % 0x9F);
    if (length) bytes[length - 1] = '\xFF';
    std::u16string wide(length, u'?');
    WidenLatin1(reinterpret_cast<const unsigned char*>(bytes.data()), length, wide.data());
    for (size_t i = 0; i < length; ++i)
      EXPECT_EQ(wide[i], static_cast<unsigned char>(bytes[i])) << length << " at " << i;
  }
}

TEST(Utf, WStrLen) {
  EXPECT_EQ(WStrLen(nullptr), 0u);
  EXPECT_EQ(WStrLen(u""), 0u);
  EXPECT_EQ(WStrLen(u"abc\U0001F600"), 5u);
  // Every length from every alignment: the terminator is found wherever it
  // falls in a block, and text before it with a zero high or low byte is
  // no terminator.
  std::u16string buffer(80, u'x');
  buffer[3] = 0x0100;
  buffer[20] = 0x0001;
  for (size_t start = 0; start < 9; ++start) {
    for (size_t length = 0; start + length < 70; ++length) {
      std::u16string text = buffer;
      text[start + length] = 0;
      EXPECT_EQ(WStrLen(text.c_str() + start), length) << start << "+" << length;
    }
  }
}

}  // namespace
}  // namespace platform
