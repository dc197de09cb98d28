/*
 * Builds a random GUID string by filling 16 bytes from the kernel, stamping the version and
 * variant bits, and writing them as hex.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool NewGuidString(std::u16string* out) {
  out->clear();
  uint8_t b[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so go on from where it stopped.
  while (got < sizeof(b)) {
    ssize_t n = ::getrandom(b + got, sizeof(b) - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out->reserve(38);
  out->push_back(u'{');
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out->push_back(u'-');
    out->push_back(kHex[b[i] >> 4]);
    out->push_back(kHex[b[i] & 0x0F]);
  }
  out->push_back(u'}');
  return true;
}

}  // namespace platform
