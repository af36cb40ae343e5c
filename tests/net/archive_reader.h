// Reads a ZIP archive held in memory back into its entries, for the tests of what was packed
// and sent.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>

namespace tvx::testing {

struct ArchiveEntry {
  std::string content;
  int method = -1;  // ZIP_CM_*
};

// The entries by name; a failure to open is reported to the running test.
inline std::map<std::string, ArchiveEntry> ReadArchiveBytes(const std::string& bytes) {
  std::map<std::string, ArchiveEntry> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    ADD_FAILURE() << "not a readable archive: " << zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return entries;
  }
  zip_error_fini(&error);
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    EXPECT_EQ(zip_fread(file, content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    entries[stat.name] = {content, stat.comp_method};
  }
  zip_discard(archive);
  return entries;
}

}  // namespace tvx::testing
