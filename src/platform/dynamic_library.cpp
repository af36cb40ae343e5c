#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace tvx {

void DynamicLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

DynamicLibrary DynamicLibrary::Open(const std::string& path) {
  // A bare name would send dlopen through the system's library search path.
  std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  DynamicLibrary library;
  library.handle_.reset(dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library.handle_) {
    const char* error = dlerror();
    library.error_ = error ? error : "cannot load " + exact;
  }
  return library;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

}  // namespace tvx
