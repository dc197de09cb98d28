// GUIDs: RFC 4122 version 4 from kernel randomness, in registry form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits.
#pragma once

#include <string>

namespace platform {

// False only when the kernel gave no random bytes; `out` is then cleared.
bool NewGuidString(std::u16string* out);

}  // namespace platform
