#include "platform/utf.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Narrows the leading ASCII units of s[0, n) into d; returns how many there
// were. Statement texts and most stored texts are ASCII to the end, and
// every statement passes here, so sixteen units go at a time.
size_t NarrowAsciiPrefix(const char16_t* s, size_t n, char* d) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    const __m128i beyond = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && s[i] < 0x80; ++i) d[i] = static_cast<char>(s[i]);
  return i;
}

// Widens bytes of s[0, n) into d, sixteen at a time; with kAsciiOnly it
// stops at the first byte beyond ASCII. Returns how many were widened.
template <bool kAsciiOnly>
size_t WidenPrefix(const unsigned char* s, size_t n, char16_t* d) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (kAsciiOnly && _mm_movemask_epi8(v) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; i < n && (!kAsciiOnly || s[i] < 0x80); ++i) d[i] = s[i];
  return i;
}

// Writes the UTF-8 form of `cp` (a scalar value, never a surrogate) at `d`;
// returns the end.
inline char* PutUtf8(char32_t cp, char* d) {
  if (cp < 0x80) {
    *d++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *d++ = static_cast<char>(0xC0 | (cp >> 6));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *d++ = static_cast<char>(0xE0 | (cp >> 12));
    *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *d++ = static_cast<char>(0xF0 | (cp >> 18));
    *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return d;
}

// UTF-8 of text that starts with a unit beyond ASCII, appended: its exact
// length first (a unit of a pair counts 2, a lone surrogate 3 for its
// U+FFFD), then written in place.
void AppendBeyondAscii(std::u16string_view utf16, std::string* out);

}  // namespace

// Each maximal ill-formed subsequence becomes one U+FFFD (the usual W3C /
// Unicode recommendation), so a bad byte never swallows the good text after it.
void AppendUtf8ToUtf16(std::string_view utf8, std::u16string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  // UTF-16 never needs more units than the UTF-8 form has bytes.
  const size_t start = out->size();
  out->resize(start + n);
  char16_t* d = out->data() + start;
  // The ASCII run at the start (most stored texts: all of it) in one copy.
  size_t i = WidenPrefix<true>(s, n, d);
  if (i == n) return;
  d += i;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      *d++ = c;
      ++i;
      continue;
    }
    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;       // overlong
      else if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;       // overlong
      else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      *d++ = kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      unsigned char t = s[j];
      if (k == 0 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (t & 0x3F);
    }
    if (!ok) {
      *d++ = kReplacement;
      i = j;  // resume at the byte that broke the sequence
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *d++ = static_cast<char16_t>(0xD800 | (cp >> 10));
      *d++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      *d++ = static_cast<char16_t>(cp);
    }
    i = j;
  }
  out->resize(static_cast<size_t>(d - out->data()));
}

void AppendUtf16ToUtf8(std::u16string_view utf16, std::string* out) {
  const size_t n = utf16.size();
  // The ASCII run at the start (the usual statement: all of it), one unit
  // one byte, written before anything is counted.
  out->resize(out->size() + n);
  const size_t ascii = NarrowAsciiPrefix(utf16.data(), n, out->data() + out->size() - n);
  if (ascii == n) return;
  out->resize(out->size() - (n - ascii));
  utf16.remove_prefix(ascii);
  AppendBeyondAscii(utf16, out);
}

namespace {

void AppendBeyondAscii(std::u16string_view utf16, std::string* out) {
  const size_t n = utf16.size();
  const size_t start = out->size();
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = utf16[i];
    if (c < 0x80) {
      length += 1;
    } else if (c < 0x800) {
      length += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 &&
               utf16[i + 1] <= 0xDFFF) {
      length += 4;
      ++i;
    } else {
      length += 3;
    }
  }
  out->resize(start + length);
  char* d = out->data() + start;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = utf16[i];
    if (c < 0x80) {
      *d++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    d = PutUtf8(c, d);
  }
}

}  // namespace

void WidenLatin1(const unsigned char* text, size_t length, char16_t* out) {
  WidenPrefix<false>(text, length, out);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  AppendUtf8ToUtf16(utf8, &out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  AppendUtf16ToUtf8(utf16, &out);
  return out;
}

// Every statement's length is taken here. Eight units at a time from an
// aligned address: such a block never reaches into the next page, so the
// units read past the terminator are never a fault (they are not looked at).
#if defined(__SSE2__)
__attribute__((no_sanitize("address")))
#endif
size_t WStrLen(const char16_t* text) {
  if (text == nullptr) return 0;
  const char16_t* p = text;
#if defined(__SSE2__)
  while ((reinterpret_cast<uintptr_t>(p) & 15) != 0) {
    if (*p == 0) return static_cast<size_t>(p - text);
    ++p;
  }
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, zero)));
    if (mask != 0) return static_cast<size_t>(p - text) + __builtin_ctz(mask) / 2;
    p += 8;
  }
#else
  while (*p) ++p;
  return static_cast<size_t>(p - text);
#endif
}

}  // namespace platform
