/*
 * Keeps text lists in insertion order and allows duplicates. Only AddUniqueNoCase avoids
 * duplicates, through a full ContainsNoCase scan on each add.
 */
#include "base/text_list.h"

#include "base/ascii.h"

namespace tvx {

void Append(TextList& list, const TextList& more) {
  list.insert(list.end(), more.begin(), more.end());
}

bool ContainsNoCase(const TextList& list, std::string_view item) {
  for (const std::string& entry : list) {
    if (EqualsNoCase(entry, item)) return true;
  }
  return false;
}

void AddUniqueNoCase(TextList& list, std::string_view item) {
  if (!ContainsNoCase(list, item)) list.emplace_back(item);
}

// An empty list gives "", and one item gives that item with no separator.
std::string Join(const TextList& list, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += separator;
    out += list[i];
  }
  return out;
}

}  // namespace tvx
