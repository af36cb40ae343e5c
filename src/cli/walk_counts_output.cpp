#include "cli/walk_counts_output.h"

#include <ostream>
#include <string>

#include "cli/command.h"

namespace tvx {
namespace {

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace

void PrintWalkCounts(CommandEnv& env, const WalkCounts& counts, bool json_row) {
  env.err << "tvx: " << counts.files_examined << " files examined, " << counts.from_cache
          << " from the verdict cache, " << counts.to_engine << " given to the engine\n";
  if (counts.left_unread()) {
    env.err << "tvx: " << counts.unreadable_files << " files and " << counts.unreadable_folders
            << " folders could not be read:";
    for (const std::string& path : counts.unreadable_paths) env.err << ' ' << path;
    env.err << '\n';
  }
  if (!env.json || !json_row) return;
  env.out << "{\"examined\":" << counts.files_examined << ",\"from_cache\":" << counts.from_cache
          << ",\"to_engine\":" << counts.to_engine
          << ",\"unreadable_files\":" << counts.unreadable_files
          << ",\"unreadable_folders\":" << counts.unreadable_folders << ",\"unreadable_paths\":[";
  for (size_t i = 0; i < counts.unreadable_paths.size(); ++i) {
    env.out << (i > 0 ? "," : "") << JsonText(counts.unreadable_paths[i]);
  }
  env.out << "]}\n";
}

}  // namespace tvx
