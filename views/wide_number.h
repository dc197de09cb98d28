// Number conversions of cell texts, in the manner of the C runtime's _wtoi,
// _wtoi64 and _wtof. Every number the views hand out is read through these.
//
// Grammar: ASCII white space (space, \t \n \v \f \r) is skipped, then an
// optional sign, then ASCII decimal digits; the first character that does not
// fit ends the number. A text without a leading number gives 0.
//
// Overflow saturates, as the runtime's conversions do (they parse through
// strtol/_strtoi64): WToI gives INT32_MAX or INT32_MIN, WToI64 INT64_MAX or
// INT64_MIN. WToF reads a decimal floating-point number (digits, optional
// fraction, optional exponent) exactly as strtod does in the "C" locale,
// correctly rounded to double and then narrowed to float; out-of-range values
// give +-infinity. Hexadecimal, "inf" and "nan" forms read as 0.
//
// None of them allocates for texts of ordinary length; a null text gives 0.
#pragma once

#include <cstdint>

namespace views {

int32_t WToI(const char16_t* pwzText);
int64_t WToI64(const char16_t* pwzText);
double WToD(const char16_t* pwzText);
float WToF(const char16_t* pwzText);

}  // namespace views
