// Test support shared by every folder's tests: private temporary folders,
// and a private registry hive in one of them. Built as dbaccess_testing;
// never linked into the library itself.
#pragma once

#include <optional>
#include <string>

namespace test_support {

// A fresh folder under $TMPDIR (else /tmp), removed with its contents at the
// end of the scope. When no folder can be made the constructor throws, so
// the test fails there instead of writing beside the file system's root.
class TempDir {
 public:
  // `prefix` starts the folder's name, telling which tests left it behind.
  explicit TempDir(const std::string& prefix = "dbaccess_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // <folder>/<name>, narrow and wide; nothing is created.
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  std::u16string WFile(const std::string& name) const;
  // Writes `text` to <folder>/<relative>, making the folders on the way;
  // returns the file's path. A failed write fails the test.
  std::string Write(const std::string& relative, const std::string& text) const;

 private:
  std::string m_path;
};

// A TempDir that stands as the local-machine registry hive
// (DBACCESS_HKLM_ROOT) while alive; keys are folders, values are files, so
// Write("Key/Sub/Value", "1") sets one value. The variable's earlier state
// comes back at the end.
class TempRegistry : public TempDir {
 public:
  explicit TempRegistry(const std::string& prefix = "registry_test");
  ~TempRegistry();

 private:
  std::optional<std::string> m_previous;
};

}  // namespace test_support
