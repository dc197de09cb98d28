#include "views/wide_number.h"

#include <locale.h>
#include <stdlib.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace views {

namespace {

inline bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

const char16_t* SkipSpace(const char16_t* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// Accumulates in the unsigned type and saturates at the signed limits, which
// is what strtol-style parsing (and so _wtoi/_wtoi64) does.
template <typename T>
T ParseInteger(const char16_t* pwzText) {
  if (!pwzText) return 0;
  const char16_t* p = SkipSpace(pwzText);
  bool bNegative = false;
  if (*p == u'-' || *p == u'+') bNegative = (*p++ == u'-');
  using U = std::make_unsigned_t<T>;
  const U nLimit = bNegative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
  U nTotal = 0;
  bool bOverflow = false;
  for (; IsDigit(*p); ++p) {
    const U nDigit = U(*p - u'0');
    if (bOverflow || nTotal > (nLimit - nDigit) / 10) {
      bOverflow = true;
      continue;
    }
    nTotal = nTotal * 10 + nDigit;
  }
  if (bOverflow) return bNegative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  // Two's complement: negating the magnitude in the unsigned type also gives
  // the minimum for a magnitude of max+1.
  return bNegative ? static_cast<T>(U(0) - nTotal) : static_cast<T>(nTotal);
}

locale_t CLocale() {
  static const locale_t hLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return hLocale;
}

// Length of the decimal floating-point number at `p` (sign included), 0 when
// there is none.
size_t DecimalExtent(const char16_t* p) {
  const char16_t* q = p;
  if (*q == u'-' || *q == u'+') ++q;
  size_t nDigits = 0;
  while (IsDigit(*q)) ++q, ++nDigits;
  if (*q == u'.') {
    ++q;
    while (IsDigit(*q)) ++q, ++nDigits;
  }
  if (nDigits == 0) return 0;
  if (*q == u'e' || *q == u'E') {
    const char16_t* e = q + 1;
    if (*e == u'-' || *e == u'+') ++e;
    if (IsDigit(*e)) {
      while (IsDigit(*e)) ++e;
      q = e;
    }
  }
  return static_cast<size_t>(q - p);
}

}  // namespace

int32_t WToI(const char16_t* pwzText) { return ParseInteger<int32_t>(pwzText); }

int64_t WToI64(const char16_t* pwzText) { return ParseInteger<int64_t>(pwzText); }

double WToD(const char16_t* pwzText) {
  if (!pwzText) return 0.0;
  const char16_t* p = SkipSpace(pwzText);
  const size_t nLength = DecimalExtent(p);
  if (nLength == 0) return 0.0;
  // The extent is plain ASCII; strtod wants narrow text. Numbers of ordinary
  // length stay on the stack.
  char szShort[128];
  std::string strLong;
  char* pszNumber = szShort;
  if (nLength >= sizeof(szShort)) {
    strLong.resize(nLength);
    pszNumber = strLong.data();
  }
  for (size_t i = 0; i < nLength; ++i) pszNumber[i] = static_cast<char>(p[i]);
  pszNumber[nLength] = '\0';
  // The "C" locale keeps '.' the decimal point whatever the process set.
  const locale_t hLocale = CLocale();
  return hLocale ? strtod_l(pszNumber, nullptr, hLocale) : strtod(pszNumber, nullptr);
}

float WToF(const char16_t* pwzText) {
  const double dValue = WToD(pwzText);
  // Narrow with IEEE round-to-nearest-even, defined for every double: beyond
  // the midpoint between FLT_MAX and 2^128 the float is infinite.
  const double dMagnitude = std::fabs(dValue);
  if (dMagnitude >= 0x1.ffffffp127) return static_cast<float>(std::copysign(HUGE_VAL, dValue));
  if (dMagnitude > FLT_MAX) return static_cast<float>(std::copysign(double{FLT_MAX}, dValue));
  return static_cast<float>(dValue);
}

}  // namespace views
