// Feeds arbitrary bytes to the quarantine's record reader and the undo journal's line reader:
// neither may crash, a record read must name a safe item id, and what either reads must read
// back the same after it is written again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clean/quarantine.h"
#include "clean/undo_journal.h"
#include "fuzz_support.h"

namespace {

using tvx::fuzz::Check;

bool SameRecord(const tvx::QuarantineRecord& a, const tvx::QuarantineRecord& b) {
  return a.id == b.id && a.run == b.run && a.is_link == b.is_link &&
         a.windows_path == b.windows_path && a.native_path == b.native_path &&
         a.volume == b.volume && a.relative == b.relative && a.size == b.size &&
         a.sha256 == b.sha256 && a.threat == b.threat && a.rule == b.rule && a.time == b.time &&
         a.mode == b.mode && a.uid == b.uid && a.gid == b.gid && a.attributes == b.attributes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto record = tvx::ParseQuarantineRecord(bytes)) {
    Check(tvx::IsSafeStoreId(record->id), "a record names an unsafe id");
    auto again = tvx::ParseQuarantineRecord(tvx::FormatQuarantineRecord(*record));
    Check(again && SameRecord(*record, *again), "a record does not read back");
  }

  std::string_view rest = bytes;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    auto entry = tvx::ParseJournalEntry(line);
    if (!entry) continue;
    std::string written = tvx::FormatJournalEntry(*entry);
    written.pop_back();
    auto again = tvx::ParseJournalEntry(written);
    Check(again && again->kind == entry->kind && again->root == entry->root &&
              again->key == entry->key && again->name == entry->name &&
              again->before == entry->before && again->after == entry->after,
          "a journal line does not read back");
  }
  return 0;
}
