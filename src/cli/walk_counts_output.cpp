#include "cli/walk_counts_output.h"

#include <ostream>
#include <string>

#include "cli/command.h"

namespace tvx {

void PrintWalkCounts(CommandEnv& env, const WalkCounts& counts, bool json_row) {
  // What could not be read is named by the incomplete warning; this line only counts.
  env.err << "tvx: " << counts.files_examined << " files examined, " << counts.from_cache
          << " from the verdict cache, " << counts.to_engine << " given to the engine";
  if (counts.to_outside > 0) env.err << ", " << counts.to_outside << " given to ClamAV";
  env.err << "\n";
  // Past every engine's limit: listed once, as clamscan lists them (the incomplete warning names
  // those of our own engine's types again).
  if (counts.too_large > 0) {
    env.err << "tvx: not examined, too large: " << counts.too_large;
    const char* separator = " (";
    for (const std::string& path : counts.too_large_paths) {
      env.err << separator << DisplayText(path);
      separator = ", ";
    }
    env.err << (counts.too_large > counts.too_large_paths.size() ? ", ...)" : ")") << "\n";
  }
  if (!env.json || !json_row) return;
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const std::string& path : counts.unreadable_paths) paths.push_back(DisplayText(path));
  nlohmann::ordered_json too_large = nlohmann::ordered_json::array();
  for (const std::string& path : counts.too_large_paths) too_large.push_back(DisplayText(path));
  env.JsonLine({{"examined", counts.files_examined},
                {"from_cache", counts.from_cache},
                {"to_engine", counts.to_engine},
                {"to_clamav", counts.to_outside},
                {"too_large", counts.too_large},
                {"too_large_paths", too_large},
                {"unreadable_files", counts.unreadable_files},
                {"unreadable_folders", counts.unreadable_folders},
                {"unreadable_paths", paths}});
}

}  // namespace tvx
