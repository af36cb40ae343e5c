// What a walk over files reports about its own coverage: how many files it examined, how their
// verdicts were reached, and what it could not read (so a run that left something unread is
// never taken for a clean one).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tvx {

struct WalkCounts {
  // The first unreadable paths kept for the report; the counts go on.
  static constexpr size_t kMaxUnreadablePaths = 8;

  size_t files_examined = 0;
  size_t from_cache = 0;  // verdicts taken whole from the verdict cache
  size_t to_engine = 0;   // files given to the engine
  size_t to_outside = 0;  // files given to clamd or the ClamAV database
  size_t too_large = 0;   // files past every engine's size limit: not examined
  // Of those, the files of the types our own engine judges (programs, scripts, Autorun.inf...):
  // a drive's worm may hide behind the size, so the scan is incomplete while one is left.
  size_t too_large_unread = 0;
  std::vector<std::string> too_large_paths;   // the first few of them, as shown
  size_t unreadable_files = 0;                // files that could not be opened or read
  size_t unreadable_folders = 0;              // folders that could not be opened or listed
  std::vector<std::string> unreadable_paths;  // the first few of either, as shown

  bool left_unread() const {
    return unreadable_files > 0 || unreadable_folders > 0 || too_large_unread > 0;
  }
  void AddUnreadable(const std::string& path, bool folder) {
    ++(folder ? unreadable_folders : unreadable_files);
    if (unreadable_paths.size() < kMaxUnreadablePaths) unreadable_paths.push_back(path);
  }
  // A file past the size limit of every engine that would take it: not examined, and said so.
  // `unread` for one of our own engine's types: that leaves the scan incomplete.
  void AddTooLarge(const std::string& path, bool unread) {
    ++too_large;
    if (unread) ++too_large_unread;
    if (too_large_paths.size() < kMaxUnreadablePaths) too_large_paths.push_back(path);
  }
  // Folders a walk could not open, with the first of their paths.
  void AddUnreadableFolders(size_t count, const std::vector<std::string>& paths) {
    unreadable_folders += count;
    AddPaths(paths);
  }
  void Add(const WalkCounts& other) {
    files_examined += other.files_examined;
    from_cache += other.from_cache;
    to_engine += other.to_engine;
    to_outside += other.to_outside;
    for (const std::string& path : other.too_large_paths) {
      if (too_large_paths.size() < kMaxUnreadablePaths) too_large_paths.push_back(path);
    }
    too_large += other.too_large;
    unreadable_files += other.unreadable_files;
    unreadable_folders += other.unreadable_folders;
    too_large_unread += other.too_large_unread;
    AddPaths(other.unreadable_paths);
  }

 private:
  void AddPaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      if (unreadable_paths.size() < kMaxUnreadablePaths) unreadable_paths.push_back(path);
    }
  }
};

}  // namespace tvx
