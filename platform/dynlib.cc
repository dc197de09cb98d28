#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

void* LoadSharedLibrary(const std::string& path) {
  // dlopen(NULL) would hand back the main program, never a library.
  if (path.empty()) return nullptr;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
  // dlsym(NULL) would search every loaded object instead of this one.
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void UnloadSharedLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

}  // namespace platform
