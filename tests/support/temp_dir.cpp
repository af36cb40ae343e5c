/*
 * A per-test temporary folder created by mkdtemp under a root that the TVX_TEST_TMPDIR environment
 * variable can override. The helpers join relative paths onto it, and the destructor restores
 * permissions before removing the whole tree.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvx::testing {
namespace {

// /tmp may be tmpfs on other machines, which lacks user extended attributes before Linux 6.6;
// /var/tmp is disk-backed on Debian.
std::string TestRoot() {
  if (const char* dir = getenv("TVX_TEST_TMPDIR")) return dir;
  return "/var/tmp";
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TestRoot() + "/tvx-test-XXXXXX";
  // mkdtemp rewrites the Xs in place, so the buffer it was given becomes the folder's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make files read-only; give write access back so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped so that chmod never reaches a target outside the folder. Folders get 0700
    // because they need execute permission to be walked and write permission so their entries can
    // be deleted.
    if (!it->is_symlink(ec)) chmod(it->path().c_str(), it->is_directory(ec) ? 0700 : 0600);
  }
  chmod(path_.c_str(), 0700);
  // Errors are kept in ec rather than thrown, so a destructor never throws during cleanup.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
  // Plain string joining with no normalisation, so "a/../b" stays as written.
  return path_ + "/" + std::string(relative);
}

std::string TempDir::WriteFile(std::string_view relative, std::string_view content) const {
  std::filesystem::path full = *this / relative;
  std::filesystem::create_directories(full.parent_path());
  // trunc replaces an existing file's contents instead of writing over its start.
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

std::string TempDir::ReadFile(std::string_view relative) const {
  std::ifstream in(*this / relative, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string TempDir::MakeDir(std::string_view relative) const {
  std::string full = *this / relative;
  // A folder that already exists is not an error; its path is returned the same way.
  std::filesystem::create_directories(full);
  return full;
}

}  // namespace tvx::testing
