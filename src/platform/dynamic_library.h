// A shared library loaded at run time, closed when its owner goes.
#pragma once

#include <memory>
#include <string>

namespace tvx {

class DynamicLibrary {
 public:
  // Loads the library at `path` with every symbol resolved now and none shared with other
  // libraries. A bare name is taken from the current folder, never from the system's search path.
  static DynamicLibrary Open(const std::string& path);

  bool loaded() const { return handle_ != nullptr; }
  // Why the load failed ("" after a load that worked).
  const std::string& error() const { return error_; }

  // The address of an exported symbol as a function pointer; nullptr when it is missing.
  template <typename Fn>
  Fn Find(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  void* Symbol(const char* name) const;

  std::unique_ptr<void, Closer> handle_;
  std::string error_;
};

}  // namespace tvx
