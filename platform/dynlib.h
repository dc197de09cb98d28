// Run-time loading of shared libraries (dlopen RTLD_NOW | RTLD_LOCAL).
#pragma once

#include <string>

namespace platform {

// Null on failure.
void* LoadSharedLibrary(const std::string& path);
// Null when the library does not export `name`.
void* FindSymbol(void* library, const char* name);
void UnloadSharedLibrary(void* library);

}  // namespace platform
