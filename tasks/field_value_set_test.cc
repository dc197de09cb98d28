/*
 * Checks FieldValueSet against a simple reference model and against results written out by hand. A
 * case is a list of Add records, which is replayed once into a Builder and once into a Model of
 * four ordered maps. ExpectLike then compares the contents, order and lookups of the two. The
 * remaining tests cover what the model leaves out: the getters' answers for absent names, and the
 * state of sets and builders after copying, moving and building.
 */
#include "tasks/field_value_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tasks/field_value_set_testing.h"

namespace {

using field_testing::Listed;
using field_testing::Listing;
using Type = FieldValueSet::Type;

// One Builder call. Texts are held here, so a case owns what it adds.
struct Add {
  // Tells which one of the value members below counts; the helpers leave the others empty or zero.
  Type type;
  std::string name;
  std::string narrow;
  std::u16string wide;
  float real = 0;
  int32_t integer = 0;
};
Add Narrow(std::string name, std::string bytes) {
  return {Type::kNarrowText, std::move(name), std::move(bytes), {}, 0, 0};
}
Add Wide(std::string name, std::u16string text) {
  return {Type::kWideText, std::move(name), {}, std::move(text), 0, 0};
}
Add Real(std::string name, float value) {
  return {Type::kFloat, std::move(name), {}, {}, value, 0};
}
Add Integer(std::string name, int32_t value) {
  return {Type::kInt, std::move(name), {}, {}, 0, value};
}

// Replays the adds in list order, which matters for repeated names, as the last value has to win.
FieldValueSet Build(const std::vector<Add>& adds) {
  FieldValueSet::Builder builder;
  for (const Add& add : adds) {
    switch (add.type) {
      case Type::kNarrowText:
        builder.NarrowText(add.name, add.narrow);
        break;
      case Type::kWideText:
        builder.WideText(add.name, add.wide);
        break;
      case Type::kFloat:
        builder.Float(add.name, add.real);
        break;
      case Type::kInt:
        builder.Int(add.name, add.integer);
        break;
    }
  }
  return builder.Build();
}

// What one ordered map per type, assigned to in the same order, holds: the
// semantics the set keeps.
struct Model {
  // std::string orders its bytes as unsigned values, just as the set's string_view names do, so
  // both sides list names in one order.
  std::map<std::string, std::string> narrow;
  std::map<std::string, std::u16string> wide;
  std::map<std::string, float> floats;
  std::map<std::string, int32_t> ints;
  explicit Model(const std::vector<Add>& adds) {
    for (const Add& add : adds) {
      switch (add.type) {
        case Type::kNarrowText:
          // Assigning through operator[] replaces an earlier value, which gives the model its
          // last-one-wins rule.
          narrow[add.name] = add.narrow;
          break;
        case Type::kWideText:
          wide[add.name] = add.wide;
          break;
        case Type::kFloat:
          floats[add.name] = add.real;
          break;
        case Type::kInt:
          ints[add.name] = add.integer;
          break;
      }
    }
  }
};
template <typename Value, typename Map>
Listing<Value> ListedModel(const Map& map) {
  // For the text types the listed values are views into the map, so the model must outlive the
  // listing.
  Listing<Value> out;
  for (const auto& [name, value] : map) out.emplace_back(name, Value(value));
  return out;
}

// Every type of `set` holds what the model holds, in its order, and finds
// each of its names; names of other types or none are not found.
void ExpectLike(const FieldValueSet& set, const Model& model) {
  // Comparing whole lists catches a wrong order, a leftover duplicate and a missing field alike.
  EXPECT_EQ(Listed(set.narrowTexts()), ListedModel<std::string_view>(model.narrow));
  EXPECT_EQ(Listed(set.wideTexts()), ListedModel<std::u16string_view>(model.wide));
  EXPECT_EQ(Listed(set.floats()), ListedModel<float>(model.floats));
  EXPECT_EQ(Listed(set.ints()), ListedModel<int32_t>(model.ints));
  EXPECT_EQ(set.empty(), model.narrow.empty() && model.wide.empty() && model.floats.empty() &&
                             model.ints.empty());
  // Each name of the map is found with its value; near misses and the names
  // of other types only when the map has them too.
  auto expect_finds = [](const auto& fields, const auto& map, const auto&... others) {
    std::vector<std::string> probes;
    for (const auto& [name, value] : map) {
      auto found = fields.Find(name);
      // A failed ASSERT leaves just this lambda, so the checks of the other types still run.
      ASSERT_TRUE(found.has_value()) << name;
      EXPECT_EQ(*found, value) << name;
      probes.push_back(name + '\x01');
      // Cutting the last character can hit a real name: "FileHeightX" gives "FileHeight", which
      // one case also holds. That is why the probes are checked against the map and not simply
      // expected to fail.
      if (!name.empty()) probes.push_back(name.substr(0, name.size() - 1));
    }
    (
        [&](const auto& other) {
          // Names of the other types catch a search that strays outside its own type's range.
          for (const auto& entry : other) probes.push_back(entry.first);
        }(others),
        ...);
    for (const std::string& probe : probes)
      EXPECT_EQ(fields.Find(probe).has_value(), map.count(probe) == 1) << probe;
  };
  expect_finds(set.narrowTexts(), model.narrow, model.wide, model.floats, model.ints);
  expect_finds(set.wideTexts(), model.wide, model.narrow, model.floats, model.ints);
  expect_finds(set.floats(), model.floats, model.narrow, model.wide, model.ints);
  expect_finds(set.ints(), model.ints, model.narrow, model.wide, model.floats);
}

std::vector<Add> ManyKeys(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Add> adds;
  // A count of 20000 draws from Key0 to Key6666, about three adds per name over the four types.
  // The 1 added to the divisor keeps it above zero for small counts.
  for (size_t i = 0; i < count; ++i) {
    // Few enough distinct names that most are given several times.
    const std::string name = "Key" + std::to_string(random() % (count / 3 + 1));
    const int32_t value = static_cast<int32_t>(random());
    switch (random() % 4) {
      case 0:
        adds.push_back(Narrow(name, std::to_string(value)));
        break;
      case 1:
        // The mask gives lengths from 0 to 7, for negative values too, so empty wide texts turn up
        // among the others.
        adds.push_back(Wide(name, std::u16string(static_cast<size_t>(value & 7), u'w')));
        break;
      case 2:
        adds.push_back(Real(name, static_cast<float>(value) / 8));
        break;
      default:
        adds.push_back(Integer(name, value));
        break;
    }
  }
  return adds;
}

TEST(FieldValueSet, HoldsWhatOneMapPerTypeWouldHold) {
  // The explicit length keeps all five bytes; without it the string would end at the leading zero
  // and be empty.
  const std::string zeros("\0a\0\0b", 5);
  const std::string long_bytes(300000, '\xA5');
  const std::u16string long_wide(100000, u'\u00E9');
  struct Case {
    const char* label;
    std::vector<Add> adds;
  };
  // Order is by byte, so the second case lists A, Ab, a, b, c. In the case of bytes above 0x7F the
  // order is z, 0x7F, 0xC3; a signed comparison would put 0xC3 first.
  const Case cases[] = {
      {"nothing", {}},
      {"names out of order",
       {Integer("b", 2), Integer("a", 1), Integer("c", 3), Integer("Ab", 0), Integer("A", -1)}},
      {"the last assignment of a name wins",
       {Integer("n", 1), Narrow("t", "first"), Integer("n", 2), Narrow("t", "second"),
        Integer("n", 3)}},
      {"a name in several types stays in each",
       {Narrow("x", "n"), Wide("x", u"w"), Real("x", 1.5f), Integer("x", 4), Narrow("x", "n2")}},
      {"prefixes and the empty name",
       {Integer("FileHeightX", 1), Integer("FileHeight", 2), Integer("", 3), Integer("File", 4)}},
      {"zero bytes in names and texts",
       {Narrow(zeros, zeros), Narrow(std::string("a\0", 2), std::string(1, '\0')),
        Narrow("a", "")}},
      {"empty texts", {Narrow("e", ""), Wide("e", u""), Wide("f", u"")}},
      {"bytes above 0x7F order unsigned",
       {Narrow("\xC3\xA9", "e"), Narrow("z", "z"), Narrow("\x7F", "d")}},
      {"long texts", {Narrow("Mask", long_bytes), Wide("Text", long_wide), Narrow("Small", "s")}},
      {"texts outside the basic plane",
       {Wide("Emoji", u"\U0001F600\U0001F3AC"), Wide("Lone", u"\xD800x"),
        Narrow("Utf8", "\xF0\x9F\x98\x80")}},
      {"floats and integers at their limits",
       {Real("nan", std::numeric_limits<float>::infinity()), Real("neg", -0.0f),
        Integer("min", INT32_MIN), Integer("max", INT32_MAX)}},
      {"many keys, most given several times", ManyKeys(20000, 7)},
      {"the empty name given again and again among many",
       [] {
         std::vector<Add> adds;
         for (int i = 40; i > 0; --i) {
           adds.push_back(Integer("k" + std::to_string(i), i));
           // Empty names come in after k40, k30, k20 and k10, with values from 400 down to 102.
           // The last one added, 102, has to survive, although it is not the largest.
           if (i % 10 == 0)
             for (int32_t k = 0; k < 3; ++k) adds.push_back(Integer("", i * 10 + k));
         }
         return adds;
       }()},
      {"many keys of one type, descending",
       [] {
         std::vector<Add> adds;
         // Added from k5000 down to k1 but listed bytewise, so k10 comes before k2.
         for (int i = 5000; i > 0; --i) adds.push_back(Integer("k" + std::to_string(i), i));
         return adds;
       }()},
  };
  for (const Case& c : cases) {
    // The checks in ExpectLike are shared by all cases, so a failure needs the label to show which
    // case it came from.
    SCOPED_TRACE(c.label);
    ExpectLike(Build(c.adds), Model(c.adds));
  }
}

TEST(FieldValueSet, FieldsInTypeOrderAndByName) {
  // Names are given out of order and across types, and Rating twice, so the lists below show
  // sorting, separation by type and replacement without help from the model.
  const FieldValueSet set = FieldValueSet::Builder()
                                .Int("Rating", 3)
                                .WideText("Colorlabel", u"red")
                                .Float("FrameRate", 25.5f)
                                .NarrowText("VideoType", "mp4")
                                .Int("FileWidth", 1920)
                                .WideText("Aa", u"\U0001F600")
                                .Int("Rating", 4)
                                .Build();
  EXPECT_EQ(Listed(set.narrowTexts()), (Listing<std::string_view>{{"VideoType", "mp4"}}));
  EXPECT_EQ(Listed(set.wideTexts()),
            (Listing<std::u16string_view>{{"Aa", u"\U0001F600"}, {"Colorlabel", u"red"}}));
  EXPECT_EQ(Listed(set.floats()), (Listing<float>{{"FrameRate", 25.5f}}));
  EXPECT_EQ(Listed(set.ints()), (Listing<int32_t>{{"FileWidth", 1920}, {"Rating", 4}}));
  // Three Int calls leave two fields, as the size counts names after duplicates are dropped.
  EXPECT_EQ(set.ints().size(), 2u);
  EXPECT_FALSE(set.floats().empty());
}

TEST(FieldValueSet, GettersAnswerForAbsentNames) {
  const FieldValueSet set = FieldValueSet::Builder()
                                .NarrowText("Empty", "")
                                .NarrowText("Zeros", std::string("\0\0", 2))
                                .WideText("Empty", u"wide loses")
                                .WideText("Wide", u"\U0001F600")
                                .Build();
  struct Case {
    const char* name;
    bool has_bytes;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"Empty", true, "", u""},
      {"Zeros", true, std::string("\0\0", 2), std::u16string(2, u'\0')},
      {"Wide", false, "", u"\U0001F600"},
      {"Missing", false, "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes = set.GetBytes(c.name);
    // Views compare by content, so an absent name's null view also equals "". Only the pointer
    // check that follows tells the two apart.
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(bytes.data() != nullptr, c.has_bytes);  // present but empty is not absent
    // For "Empty" this expects an empty text and not "wide loses", because the narrow text is
    // present.
    EXPECT_EQ(set.GetText(c.name), c.text);
    EXPECT_EQ(set.GetInt(c.name), 0);
    EXPECT_EQ(set.GetFloat(c.name), 0.0f);
  }
  EXPECT_EQ(FieldValueSet().GetBytes("Empty").data(), nullptr);
}

TEST(FieldValueSet, CopiesAndTheBuilderAreIndependent) {
  FieldValueSet::Builder builder;
  builder.NarrowText("a", std::string(1000, 'x')).WideText("b", u"wide").Int("c", 1);
  FieldValueSet copy;
  {
    const FieldValueSet first = builder.Build();
    // The source set is destroyed at the end of this block, so the reads below succeed only if the
    // copy owns its buffers and its entries do not point into the old ones.
    copy = first;
  }
  EXPECT_EQ(copy.GetBytes("a"), std::string(1000, 'x'));
  EXPECT_EQ(copy.GetText("b"), u"wide");
  EXPECT_EQ(copy.GetInt("c"), 1);
  // Build leaves the builder empty, ready for the next set.
  EXPECT_TRUE(builder.Build().empty());
  const FieldValueSet next = builder.Int("d", 2).Build();
  // Only d is listed; a c here would mean that the first build had left entries behind.
  EXPECT_EQ(Listed(next.ints()), (Listing<int32_t>{{"d", 2}}));
  FieldValueSet moved = std::move(copy);
  EXPECT_EQ(moved.GetText("b"), u"wide");
  // The set moved from reads as empty in every type.
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move)
  // These sizes come from the stored type ranges, not from the entry array, so they would stay
  // above zero if a move cleared the entries alone.
  EXPECT_EQ(copy.ints().size() + copy.narrowTexts().size() + copy.wideTexts().size(), 0u);
  EXPECT_EQ(copy.GetInt("c"), 0);
  FieldValueSet assigned;
  // Here the target already exists, so move assignment is used directly; the move constructor
  // above goes through the same operator.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.GetBytes("a"), std::string(1000, 'x'));
  EXPECT_TRUE(moved.ints().empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
