// File facts the database layer needs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class HideResult { kHidden, kAlreadyHidden, kMissing, kFailed };

// Marks a file hidden the freedesktop way: its name on a line of the file
// ".hidden" in its folder. Names this process has already listed are
// remembered, so asking again costs no read of the list.
// kMissing when the file does not exist, kAlreadyHidden when its name is
// listed already, kFailed when the list cannot be written.
HideResult HideFile(const std::string& path);
bool IsFileHidden(const std::string& path);

// True when `path` names an existing entry that is not a folder.
bool FileExists(const std::string& path);
// Opens read-only and fstat()s; false when the file cannot be opened or is a
// folder.
bool GetFileSize(const std::string& path, int64_t* size);

// Writes the file's data to the disk, and (where the folder can be opened)
// its folder's entry for it; false when the file could not be opened or
// synced.
bool SyncFileAndFolder(const std::string& path);

// True when both paths name the same existing file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

// "/" join of a folder and a name; no second "/" when the folder ends in one
// (an empty folder therefore gives "/name").
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace platform
