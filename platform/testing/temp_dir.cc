/*
 * Makes and removes the private folders tests work in, and points the registry root variable at
 * one of them. TempRegistry sets the variable after its TempDir base is built, because it needs
 * the folder's path, and restores it before the base destructor deletes the folder.
 */
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/utf.h"

namespace test_support {

namespace {

const char kRegistryRootVariable[] = "DBACCESS_HKLM_ROOT";

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed for " + pattern + ": " + std::strerror(errno));
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::u16string TempDir::WFile(const std::string& name) const {
  return platform::Utf8ToUtf16(File(name));
}

std::string TempDir::Write(const std::string& relative, const std::string& text) const {
  const std::filesystem::path file = std::filesystem::path(m_path) / relative;
  std::error_code ignored;  // a failure shows as the open failing below
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so a late write error also shows in fail().
  out.close();
  EXPECT_FALSE(out.fail()) << "cannot write " << file.string();
  return file.string();
}

TempRegistry::TempRegistry(const std::string& prefix) : TempDir(prefix) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  if (const char* previous = ::getenv(kRegistryRootVariable)) m_previous = previous;
  ::setenv(kRegistryRootVariable, path().c_str(), 1);
}

TempRegistry::~TempRegistry() {
  if (m_previous)
    ::setenv(kRegistryRootVariable, m_previous->c_str(), 1);
  else
    ::unsetenv(kRegistryRootVariable);
}

}  // namespace test_support
