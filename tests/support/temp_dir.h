// A temporary folder for one test, on a file system with extended attributes (never tmpfs),
// removed with everything in it when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace tvx::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The native folder, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(std::string_view relative) const;

  // Writes a file (creating the folders above it) and returns its full path.
  std::string WriteFile(std::string_view relative, std::string_view content) const;
  std::string ReadFile(std::string_view relative) const;
  std::string MakeDir(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace tvx::testing
