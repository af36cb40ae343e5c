// What the fuzz targets share: a folder of their own for the files a reader wants, and the check
// that ends a run, naming the target and the property that did not hold.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tvx::fuzz {

// A private folder for the run's files (in /dev/shm when it can be written: no disk between the
// runs), removed at the end.
class FuzzFolder {
 public:
  explicit FuzzFolder(const char* target) {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += std::string("/tvx-") + target + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
  }
  ~FuzzFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Ends the run when a property the reader promises does not hold.
inline void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    abort();
  }
}

}  // namespace tvx::fuzz
