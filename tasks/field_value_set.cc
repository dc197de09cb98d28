/*
 * Gathers named values of four types and packs them into one sorted, read-only set. Each add
 * appends an entry that points into shared character buffers by offset, so the buffers can grow
 * and move without spoiling earlier entries. Build takes over those buffers, sorts the entries by
 * type and then name, drops superseded ones and records where each type begins. The getters then
 * search a single type's range and fall back to a zero or empty value.
 */
#include "tasks/field_value_set.h"

#include <algorithm>
#include <utility>

#include "platform/utf.h"

FieldValueSet::Builder& FieldValueSet::Builder::Reserve(size_t fields, size_t bytes, size_t wide) {
  m_entries.reserve(fields);
  m_narrow.reserve(bytes);
  m_wide.reserve(wide);
  return *this;
}

FieldValueSet::Entry& FieldValueSet::Builder::Add(Type type, std::string_view name) {
  // The reference handed back holds only until the next emplace_back, which may move the entries,
  // so callers set the value at once.
  Entry& entry = m_entries.emplace_back();
  entry.type = type;
  entry.nNameAt = m_narrow.size();
  entry.nNameSize = name.size();
  entry.nTextAt = 0;
  entry.nTextSize = 0;
  m_narrow.append(name);
  return entry;
}

template <typename Char>
void FieldValueSet::Builder::AddText(Entry* entry, std::basic_string<Char>* buffer,
                                     std::basic_string_view<Char> text) {
  entry->nTextAt = buffer->size();
  entry->nTextSize = text.size();
  buffer->append(text);
}

FieldValueSet::Builder& FieldValueSet::Builder::NarrowText(std::string_view name,
                                                           std::string_view bytes) {
  // Add has stored the name before the text goes in: with an empty buffer, "t" and "first" give
  // the name offset 0, size 1, and the text offset 1, size 5.
  AddText(&Add(Type::kNarrowText, name), &m_narrow, bytes);
  return *this;
}

FieldValueSet::Builder& FieldValueSet::Builder::WideText(std::string_view name,
                                                         std::u16string_view text) {
  AddText(&Add(Type::kWideText, name), &m_wide, text);
  return *this;
}

FieldValueSet::Builder& FieldValueSet::Builder::Float(std::string_view name, float value) {
  Add(Type::kFloat, name).fFloat = value;
  return *this;
}

FieldValueSet::Builder& FieldValueSet::Builder::Int(std::string_view name, int32_t value) {
  Add(Type::kInt, name).nInt = value;
  return *this;
}

FieldValueSet FieldValueSet::Builder::Build() {
  FieldValueSet set;
  // The names must be in the set before the sort, because NameOf reads the set's buffer.
  set.m_narrow = std::move(m_narrow);
  set.m_wide = std::move(m_wide);
  set.m_entries = std::move(m_entries);
  m_narrow.clear();
  m_wide.clear();
  m_entries.clear();
  std::vector<Entry>& entries = set.m_entries;
  // Stable, so of equal names the later one sorts last: their offsets do
  // not tell, as empty names added one after another share theirs.
  auto name_of = [&set](const Entry& entry) { return set.NameOf(entry); };
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.type != b.type) return a.type < b.type;
    return name_of(a) < name_of(b);
  });
  // Of each run of one name within a type the last stays.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool superseded = i + 1 < entries.size() && entries[i + 1].type == entries[i].type &&
                            name_of(entries[i + 1]) == name_of(entries[i]);
    // Values 1, 2, 3 given to one name leave just 3. Since kept never passes i, the entry compared
    // next is still unchanged. Texts of dropped entries stay in the buffers.
    if (!superseded) entries[kept++] = entries[i];
  }
  entries.resize(kept);
  size_t at = 0;
  for (size_t type = 0; type < 4; ++type) {
    // A type without fields gets an empty range: two wide texts and one integer give the starts 0,
    // 0, 2, 2, 3.
    set.m_starts[type] = at;
    while (at < kept && static_cast<size_t>(entries[at].type) == type) ++at;
  }
  set.m_starts[4] = kept;
  return set;
}

std::u16string FieldValueSet::GetText(std::string_view name) const {
  // Presence decides, not length: an empty narrow text still hides a wide text of that name.
  if (auto narrow = narrowTexts().Find(name)) return platform::Utf8ToUtf16(*narrow);
  if (auto wide = wideTexts().Find(name)) return std::u16string(*wide);
  return std::u16string();
}

std::string_view FieldValueSet::GetBytes(std::string_view name) const {
  return narrowTexts().Find(name).value_or(std::string_view());
}

float FieldValueSet::GetFloat(std::string_view name) const {
  return floats().Find(name).value_or(0.0f);
}

int32_t FieldValueSet::GetInt(std::string_view name) const { return ints().Find(name).value_or(0); }
