// What a clean tells before it changes the registry, so that the change can be undone later:
// the registry-script lines, the start-up cleaning, the repair items and .rep imports all report
// here first (the undo journal listens).
#pragma once

#include <optional>
#include <string_view>

#include "platform/registry.h"

namespace tvx {

class RegistryChangeLog {
 public:
  virtual ~RegistryChangeLog() = default;
  // Before the value `name` of the key is written (`after` set) or deleted (`after` empty).
  virtual void BeforeValueChange(Registry& registry, RegRoot root, std::string_view key_path,
                                 std::string_view name, const std::optional<RegValue>& after) = 0;
  // Before the key is deleted with everything below it.
  virtual void BeforeKeyDelete(Registry& registry, RegRoot root, std::string_view key_path) = 0;
  // Before the key (and any missing key above it) is created.
  virtual void BeforeKeyCreate(Registry& registry, RegRoot root, std::string_view key_path) = 0;
};

}  // namespace tvx
