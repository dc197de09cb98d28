// Named values from a Python dictionary, by value type.
//
// A set is built on the calling thread and read by the worker that runs the
// task, then freed by the caller again, so it is laid out flat: one array of
// fields, sorted by type and then by name, with every name and byte string
// in one buffer and every wide text in another. A set is three blocks
// however many fields it holds, and its readers walk them in address order
// instead of following a tree node (and often a string block) per field.
//
// A set is immutable: a Builder collects the fields and hands over the
// sorted set once. Names are narrow ASCII field names in practice, compared
// as bytes; the same name may be held by several types at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class FieldValueSet {
  struct Entry;

 public:
  // The value types, in the order BuildSetClause renders them.
  enum class Type : uint8_t { kNarrowText, kWideText, kFloat, kInt };

  // One field as a reader sees it. The views point into the set and stay
  // valid as long as the set lives unchanged.
  template <typename Value>
  struct Field {
    std::string_view name;
    Value value;
  };

  // The fields of one type by ascending name, each name once. A view of the
  // set: valid as long as the set is.
  template <typename Value>
  class Fields {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Field<Value>;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Field<Value>;
      Field<Value> operator*() const {
        return {m_pSet->NameOf(*m_pEntry), m_pSet->ValueOf<Value>(*m_pEntry)};
      }
      iterator& operator++() {
        ++m_pEntry;
        return *this;
      }
      bool operator==(const iterator& other) const { return m_pEntry == other.m_pEntry; }
      bool operator!=(const iterator& other) const { return m_pEntry != other.m_pEntry; }

     private:
      friend class Fields;
      iterator(const FieldValueSet* set, const Entry* entry) : m_pSet(set), m_pEntry(entry) {}
      const FieldValueSet* m_pSet;
      const Entry* m_pEntry;
    };

    iterator begin() const { return iterator(m_pSet, m_pBegin); }
    iterator end() const { return iterator(m_pSet, m_pEnd); }
    size_t size() const { return static_cast<size_t>(m_pEnd - m_pBegin); }
    bool empty() const { return m_pBegin == m_pEnd; }
    // The value of `name`; nothing when this type has no such field.
    // O(log n) name comparisons.
    std::optional<Value> Find(std::string_view name) const;

   private:
    friend class FieldValueSet;
    Fields(const FieldValueSet* set, const Entry* begin, const Entry* end)
        : m_pSet(set), m_pBegin(begin), m_pEnd(end) {}
    const FieldValueSet* m_pSet;
    const Entry* m_pBegin;
    const Entry* m_pEnd;
  };

  // Collects fields in any order and makes the set. As with assignments to
  // a map, the last value given to a name within one type is the one kept.
  // Building costs O(n log n) name comparisons for n fields; the blocks grow
  // by doubling, so Reserve is a hint, never needed for correctness.
  class Builder {
   public:
    Builder() = default;
    // Room for `fields` fields whose names and texts take about `bytes`
    // narrow and `wide` wide characters in all.
    Builder& Reserve(size_t fields, size_t bytes, size_t wide);
    // A byte string, whole: zero bytes and any length included.
    Builder& NarrowText(std::string_view name, std::string_view bytes);
    Builder& WideText(std::string_view name, std::u16string_view text);
    Builder& Float(std::string_view name, float value);
    Builder& Int(std::string_view name, int32_t value);
    // The set of what was added; the builder is left empty.
    FieldValueSet Build();

   private:
    // A new entry of `type` for `name`, its value still to be set.
    Entry& Add(Type type, std::string_view name);
    template <typename Char>
    static void AddText(Entry* entry, std::basic_string<Char>* buffer,
                        std::basic_string_view<Char> text);
    std::vector<Entry> m_entries;
    std::string m_narrow;
    std::u16string m_wide;
  };

  FieldValueSet() = default;
  FieldValueSet(const FieldValueSet&) = default;
  FieldValueSet& operator=(const FieldValueSet&) = default;
  // The set moved from is left empty, not with offsets into buffers it no
  // longer holds.
  FieldValueSet(FieldValueSet&& other) noexcept { *this = std::move(other); }
  FieldValueSet& operator=(FieldValueSet&& other) noexcept {
    if (this == &other) return *this;
    m_entries = std::move(other.m_entries);
    m_narrow = std::move(other.m_narrow);
    m_wide = std::move(other.m_wide);
    std::copy(std::begin(other.m_starts), std::end(other.m_starts), std::begin(m_starts));
    other.m_entries.clear();
    other.m_narrow.clear();
    other.m_wide.clear();
    std::fill(std::begin(other.m_starts), std::end(other.m_starts), size_t{0});
    return *this;
  }

  Fields<std::string_view> narrowTexts() const {
    return FieldsOf<std::string_view>(Type::kNarrowText);
  }
  Fields<std::u16string_view> wideTexts() const {
    return FieldsOf<std::u16string_view>(Type::kWideText);
  }
  Fields<float> floats() const { return FieldsOf<float>(Type::kFloat); }
  Fields<int32_t> ints() const { return FieldsOf<int32_t>(Type::kInt); }

  // The narrow text (converted from UTF-8), else the wide text; empty when
  // neither type has the name.
  std::u16string GetText(std::string_view name) const;
  // The narrow text's bytes with their length; empty (null data) when absent.
  std::string_view GetBytes(std::string_view name) const;
  float GetFloat(std::string_view name) const;  // 0 when absent
  int32_t GetInt(std::string_view name) const;  // 0 when absent
  bool empty() const { return m_entries.empty(); }

 private:
  struct Entry {
    size_t nNameAt;  // in m_narrow
    size_t nNameSize;
    union {
      int32_t nInt;
      float fFloat;
      size_t nTextAt;  // in m_narrow or m_wide, by type
    };
    size_t nTextSize;
    Type type;
  };

  template <typename Value>
  Fields<Value> FieldsOf(Type type) const {
    const size_t at = static_cast<size_t>(type);
    return Fields<Value>(this, m_entries.data() + m_starts[at],
                         m_entries.data() + m_starts[at + 1]);
  }
  std::string_view NameOf(const Entry& entry) const {
    return std::string_view(m_narrow.data() + entry.nNameAt, entry.nNameSize);
  }
  template <typename Value>
  Value ValueOf(const Entry& entry) const;

  std::vector<Entry> m_entries;  // by type, then by name
  size_t m_starts[5] = {};       // type t's entries: [m_starts[t], m_starts[t + 1])
  std::string m_narrow;          // names and narrow texts
  std::u16string m_wide;         // wide texts
};

template <>
inline std::string_view FieldValueSet::ValueOf<std::string_view>(const Entry& entry) const {
  return std::string_view(m_narrow.data() + entry.nTextAt, entry.nTextSize);
}
template <>
inline std::u16string_view FieldValueSet::ValueOf<std::u16string_view>(const Entry& entry) const {
  return std::u16string_view(m_wide.data() + entry.nTextAt, entry.nTextSize);
}
template <>
inline float FieldValueSet::ValueOf<float>(const Entry& entry) const {
  return entry.fFloat;
}
template <>
inline int32_t FieldValueSet::ValueOf<int32_t>(const Entry& entry) const {
  return entry.nInt;
}

template <typename Value>
std::optional<Value> FieldValueSet::Fields<Value>::Find(std::string_view name) const {
  const Entry* at = std::lower_bound(
      m_pBegin, m_pEnd, name,
      [this](const Entry& entry, std::string_view wanted) { return m_pSet->NameOf(entry) < wanted; });
  if (at == m_pEnd || m_pSet->NameOf(*at) != name) return std::nullopt;
  return m_pSet->ValueOf<Value>(*at);
}
