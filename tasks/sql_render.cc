// Rendering of values into SQL text.
#include <charconv>
#include <cmath>

#include "platform/utf.h"
#include "tasks/tasks.h"

namespace {

// Widens ASCII digits, signs and the point.
inline void AppendAscii(const char* begin, const char* end, std::u16string* out) {
  out->append(begin, end);
}

}  // namespace

void FormatInt(int32_t value, std::u16string* out) {
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  AppendAscii(buffer, result.ptr, out);
}

void FormatInt64(int64_t value, std::u16string* out) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  AppendAscii(buffer, result.ptr, out);
}

void FormatFloat(float value, std::u16string* out) {
  // "nan" or "inf" would read as a column name and fail the whole statement.
  if (!std::isfinite(value)) {
    out->append(u"NULL");
    return;
  }
  // to_chars is "%f" of the C locale: a comma from the host's locale would
  // split one SQL value into two.
  char buffer[64];  // FLT_MAX has 39 digits before the point
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                              std::chars_format::fixed, 6);
  const char* end = result.ptr;
  if (std::char_traits<char>::find(buffer, end - buffer, '.') != nullptr) {
    while (end > buffer && end[-1] == '0') --end;
    if (end > buffer && end[-1] == '.') --end;
  }
  AppendAscii(buffer, end, out);
}

void FormatIdList(const IdList* ids, std::u16string* out) {
  out->push_back(u'(');
  if (ids) {
    bool first = true;
    for (int32_t id : ids->ids) {
      if (!first) out->push_back(u',');
      first = false;
      FormatInt(id, out);
    }
  }
  out->push_back(u')');
}

void QuoteText(std::u16string_view text, std::u16string* out) {
  out->reserve(out->size() + text.size() + 2);
  out->push_back(u'\'');
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\'') {
      // Copy through the quote, then repeat it.
      out->append(text.substr(run_start, i + 1 - run_start));
      out->push_back(u'\'');
      run_start = i + 1;
    }
  }
  out->append(text.substr(run_start));
  out->push_back(u'\'');
}

void QuoteIdentifier(std::string_view name, std::u16string* out) {
  out->push_back(u'"');
  // A '"' byte never belongs to a multi-byte UTF-8 sequence, so the pieces
  // between quotes convert as the whole name would.
  size_t start = 0;
  for (size_t quote; (quote = name.find('"', start)) != std::string_view::npos; start = quote + 1) {
    platform::AppendUtf8ToUtf16(name.substr(start, quote - start), out);
    out->append(u"\"\"");
  }
  platform::AppendUtf8ToUtf16(name.substr(start), out);
  out->push_back(u'"');
}

void BuildSetClause(const FieldValueSet& values, std::u16string* out) {
  bool first = true;
  auto begin_entry = [&](std::string_view name) {
    if (!first) out->append(u", ");
    first = false;
    QuoteIdentifier(name, out);
    out->append(u" = ");
  };
  std::u16string wide;  // one conversion buffer for every narrow value
  for (const auto& [name, text] : values.narrowTexts()) {
    begin_entry(name);
    wide.clear();
    platform::AppendUtf8ToUtf16(text, &wide);
    QuoteText(wide, out);
  }
  for (const auto& [name, text] : values.wideTexts()) {
    begin_entry(name);
    QuoteText(text, out);
  }
  for (const auto& [name, value] : values.floats()) {
    begin_entry(name);
    FormatFloat(value, out);
  }
  for (const auto& [name, value] : values.ints()) {
    begin_entry(name);
    FormatInt(value, out);
  }
}
