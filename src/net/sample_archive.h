// The archive of suspicious files sent to the analysis service: one ZIP file, deflate at level 6,
// every file under its bare name, whatever its attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"

namespace tvx {

class Machine;

// The archive's name in the temporary folder.
inline constexpr std::string_view kSampleArchiveName = "uploadusb.zip";

struct ArchivedFile {
  std::string source;  // the path as listed
  std::string name;    // the entry's name in the archive
};

// Packs every entry of `files` (Windows-view or native paths) that is a regular file now into a
// new archive at `archive_native_path`; an existing archive there is replaced. Missing files,
// folders, links and special files are left out silently. A file listed more than once (under
// any spelling) is stored once; different files with the same bare name are stored as
// "name.ext", "name (2).ext", ... (names compared without regard to ASCII case, as Windows
// extracts them). Names appear in the Windows view. When nothing could be stored no archive is
// left and the result is empty. Raises tvx::Error when the archive cannot be written.
std::vector<ArchivedFile> ZipFiles(const Machine& machine, const TextList& files,
                                   const std::string& archive_native_path);

}  // namespace tvx
