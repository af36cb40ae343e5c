// The folder-icon test: a program (".exe") whose first icon, written as an icon file into the
// data folder, has one of the folder-icon codes is disguised as a folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tvx {

class Context;
class PeSource;

// A program by its name (".exe"): the folder-icon test looks at it whatever the engine says.
bool IsProgramName(std::string_view native_name);

class FolderIconTest {
 public:
  // Takes the data folder of the temporary folder; raises tvx::Error when that is not safe.
  explicit FolderIconTest(const Context& ctx);

  // The test for a Windows-view or native path.
  bool IsFolderIconExe(std::string_view path) const;
  // The test for the file `native_name` of an open folder (a walk's own listing); the file is
  // opened there, never through a link.
  bool IsFolderIconExeAt(int dir_fd, const std::string& native_name) const;
  // The test on a file the caller holds open (read at its own offsets), named `native_name`.
  // Safe on several threads at once: each test writes its own work file.
  bool IsFolderIconExeFd(int fd, const std::string& native_name) const;
  // The test on a program's bytes already read (the walks judge exactly the bytes they hashed).
  bool IsFolderIconExeBytes(std::span<const uint8_t> program, const std::string& native_name) const;

 private:
  bool TestOpenFile(int fd, std::string_view native_name) const;
  bool TestSource(PeSource& source, std::string_view native_name) const;

  const Context& ctx_;
  std::string data_folder_;  // native, with a trailing '/'
};

// One test, for callers that have no walk of their own.
bool IsFolderIconExe(const Context& ctx, std::string_view path);

}  // namespace tvx
