// Read-only view of the local-machine registry hive, kept as a folder tree.
// The root is $DBACCESS_HKLM_ROOT, else /etc/registry/HKEY_LOCAL_MACHINE.
// A key path "A\B\C" is the folder <root>/A/B/C, each component matched
// without regard to case. A 32-bit value is a file holding the number as
// decimal or 0x-hexadecimal text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class RegistryKey {
 public:
  // Null when the key folder does not exist or cannot be read.
  static std::unique_ptr<RegistryKey> OpenLocalMachine(std::u16string_view key_path);

  // A missing value, or one that does not hold a number, reads as 0.
  uint32_t ReadDword(std::string_view value_name) const;

  const std::string& folder() const { return folder_; }

 private:
  explicit RegistryKey(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

}  // namespace platform
