// Ordered text lists: findings, targets, drive letters, split definition values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvx {

using TextList = std::vector<std::string>;

// Appends the items of `more` to `list`, keeping their order.
void Append(TextList& list, const TextList& more);

// True when `list` holds `item`, letter case ignored (ASCII).
bool ContainsNoCase(const TextList& list, std::string_view item);

// Appends `item` unless the list already holds it (letter case ignored).
void AddUniqueNoCase(TextList& list, std::string_view item);

// The items joined with `separator` between them.
std::string Join(const TextList& list, std::string_view separator);

}  // namespace tvx
