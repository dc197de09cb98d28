// Text conversions. Wide text is UTF-16 (char16_t) throughout the system,
// narrow text is UTF-8. Malformed input never fails a conversion: each bad
// sequence (invalid UTF-8, a lone surrogate) becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends instead of returning, so hot paths can reuse one buffer.
void AppendUtf8ToUtf16(std::string_view utf8, std::u16string* out);
void AppendUtf16ToUtf8(std::u16string_view utf16, std::string* out);

// Length in code units of a NUL-terminated wide text; 0 for null.
size_t WStrLen(const char16_t* text);

// Each of `length` bytes, read as a code point below U+0100 (Latin-1, as
// Python 3 keeps such texts), into the UTF-16 unit at the same index of `out`.
void WidenLatin1(const unsigned char* text, size_t length, char16_t* out);

}  // namespace platform
