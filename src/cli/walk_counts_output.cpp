#include "cli/walk_counts_output.h"

#include <ostream>
#include <string>

#include "cli/command.h"

namespace tvx {

void PrintWalkCounts(CommandEnv& env, const WalkCounts& counts, bool json_row) {
  // What could not be read is named by the incomplete warning; this line only counts.
  env.err << "tvx: " << counts.files_examined << " files examined, " << counts.from_cache
          << " from the verdict cache, " << counts.to_engine << " given to the engine\n";
  if (!env.json || !json_row) return;
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const std::string& path : counts.unreadable_paths) paths.push_back(DisplayText(path));
  env.JsonLine({{"examined", counts.files_examined},
                {"from_cache", counts.from_cache},
                {"to_engine", counts.to_engine},
                {"unreadable_files", counts.unreadable_files},
                {"unreadable_folders", counts.unreadable_folders},
                {"too_large_files", counts.too_large_files},
                {"unreadable_paths", paths}});
}

}  // namespace tvx
