/*
 * Backs the process page. ListProcessRows builds rows from a snapshot of the process table and
 * classifies each path against the system and trusted lists read from the process list file, and
 * against package ownership. ProcessManager holds those rows together with their check, selection
 * and sort state; Refresh rebuilds the rows, which drops any checks and the selection. The end,
 * trust and query commands collect names, paths or labels from checked or selected rows. The end
 * commands go through a wrapper table that hides and refuses processes whose program path cannot
 * be read, and both ending and trusting refresh the rows afterwards.
 */
#include "guard/process_manager.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ui.h"
#include "clean/removal.h"
#include "config/messages.h"
#include "config/settings.h"
#include "data/definitions.h"
#include "data/path_macros.h"
#include "detect/process_inspection.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {
namespace {

// An INI value is read through at most 2047 units of the file's encoding.
constexpr size_t kIniValueLimit = 2047;
// A value read this long may have been cut (a UTF-8 character is at most 4 bytes, and no
// encoding of the file takes more of its units than UTF-8 takes bytes).
constexpr size_t kMaybeCutLength = kIniValueLimit - 3;

// Compared whole and case-insensitively in IsSystemPath, as a last resort once the list is not
// empty.
constexpr std::string_view kNativeSmss = "\\SYSTEMROOT\\SYSTEM32\\SMSS.EXE";

// The list value of a key. A value cut by the read limit ends in a piece of an item, not an item:
// that piece is dropped (a complete value written by the trust command ends with ',').
std::string ReadListValue(const Context& ctx, std::string_view key) {
  std::string value = ReadIniString(ctx, kProcessSection, key, "", kProcessListFile);
  // For example, a 2046-byte value ending ",C:\TOOLS\A" is cut back to just after its last comma.
  // A value this long with no comma at all becomes empty.
  if (value.size() >= kMaybeCutLength && value.back() != ',') {
    size_t last_comma = value.rfind(',');
    value.erase(last_comma == std::string::npos ? 0 : last_comma + 1);
  }
  return value;
}

// The end commands' view of the process table: a process whose program cannot be read is shown
// as system, so it is not ended either.
class ReadableProcessesTable : public ProcessTable {
 public:
  explicit ReadableProcessesTable(ProcessTable& inner) : inner_(inner) {}

  // Entries whose image path reads as empty are removed, so EndProcesses never sees them.
  std::vector<ProcessEntry> Snapshot() const override {
    std::vector<ProcessEntry> entries = inner_.Snapshot();
    std::erase_if(entries,
                  [&](const ProcessEntry& entry) { return inner_.ImagePath(entry.pid).empty(); });
    return entries;
  }
  std::string ImagePath(int pid) const override { return inner_.ImagePath(pid); }
  std::string NativeImagePath(int pid) const override { return inner_.NativeImagePath(pid); }
  std::string CommandLine(int pid) const override { return inner_.CommandLine(pid); }
  bool IsProtected(const ProcessEntry& entry) const override { return inner_.IsProtected(entry); }
  bool IsLibraryMapped(int pid, std::string_view native_path) const override {
    return inner_.IsLibraryMapped(pid, native_path);
  }
  bool Terminate(const ProcessEntry& entry) override {
    // The path is checked again at termination, so an entry whose path cannot be read is not ended
    // even if it did not come from this snapshot.
    return !inner_.ImagePath(entry.pid).empty() && inner_.Terminate(entry);
  }

 private:
  ProcessTable& inner_;
};

// Column 1 is the status and column 2 the path; 0 or any other value falls back to the label.
const std::string& CellText(const ProcessRow& row, int column) {
  if (column == 1) return row.status;
  if (column == 2) return row.path;
  return row.label;
}

// Case-insensitive lexicographic order that folds only ASCII letters; bytes of other characters
// compare by their char values.
bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return AsciiLower(x) < AsciiLower(y); });
}

}  // namespace

// Returned as an int for GetLangString. kOther, and any value not listed, gives the
// unknown-process message.
int ProcessClassMessage(ProcessClass process_class) {
  switch (process_class) {
    case ProcessClass::kSystem:
      return static_cast<int>(Msg::kSystemProcess);
    case ProcessClass::kTrusted:
      return static_cast<int>(Msg::kTrustedProcess);
    case ProcessClass::kOther:
      break;
  }
  return static_cast<int>(Msg::kUnknownProcess);
}

std::string_view ProcessClassKeyword(ProcessClass process_class) {
  switch (process_class) {
    case ProcessClass::kSystem:
      return "system";
    case ProcessClass::kTrusted:
      return "trusted";
    case ProcessClass::kOther:
      break;
  }
  return "other";
}

TextList ReadTrustedItems(const Context& ctx) {
  return SplitList(ReadListValue(ctx, kTrustProcessesKey));
}

TextList ReadSystemEntries(const Context& ctx) {
  return ExpandPathMacros(ctx.machine(), SplitList(ReadListValue(ctx, kSystemProcessesKey)));
}

// With an empty list nothing counts as system, not even an unreadable process. Entries match as
// case-insensitive substrings anywhere in the path, so an entry naming a folder matches every path
// below it.
bool IsSystemPath(const TextList& system_entries, std::string_view image_path) {
  if (system_entries.empty()) return false;
  // A process that cannot be opened counts as system as soon as the list names anything.
  if (image_path.empty()) return true;
  for (const std::string& entry : system_entries) {
    if (!entry.empty() && FindNoCase(image_path, entry) != std::string_view::npos) return true;
  }
  return EqualsNoCase(image_path, kNativeSmss);
}

bool IsTrustedPath(const TextList& trusted_items, std::string_view image_path) {
  // Only the path is upper-cased; each item is searched for as stored, as a substring.
  std::string path = UpperCase(image_path);
  for (const std::string& item : trusted_items) {
    if (!item.empty() && path.find(item) != std::string::npos) return true;
  }
  return false;
}

ProcessClass ClassifyPath(const TextList& system_entries, const TextList& trusted_items,
                          std::string_view image_path) {
  if (IsSystemPath(system_entries, image_path)) return ProcessClass::kSystem;
  if (IsTrustedPath(trusted_items, image_path)) return ProcessClass::kTrusted;
  return ProcessClass::kOther;
}

bool IsTrustedProcess(const Context& ctx, const ProcessTable& table, int pid) {
  return IsTrustedPath(ReadTrustedItems(ctx), GetProcessPath(table, pid));
}

bool IsSystemProcess(const Context& ctx, const ProcessTable& table, int pid) {
  return IsSystemPath(ReadSystemEntries(ctx), GetProcessPath(table, pid));
}

std::string JoinWithCommas(const TextList& items) {
  std::string text;
  for (const std::string& item : items) {
    text += item;
    text += ',';
  }
  return text;
}

std::string PercentEncode(std::string_view text) {
  // Every byte outside the unreserved set becomes %XY with upper-case hex, one per byte; "a b"
  // gives "a%20b", and the byte 0xE6 gives "%E6".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

std::string ProcessSearchUrl(std::string_view name) {
  return std::string(kProcessSearchAddress) + PercentEncode(name);
}

TextList TrustPaths(const Context& ctx, const TextList& paths) {
  TextList stored;
  for (const std::string& path : paths) {
    // A path containing a comma would split into two items when read back, so it is dropped and
    // not returned.
    if (path.find(',') == std::string::npos) stored.push_back(path);
  }
  // New paths go in front of the existing items, and duplicates are not removed; new "D:\B.EXE"
  // with stored "C:\A.EXE," gives "D:\B.EXE,C:\A.EXE,".
  TextList items = stored;
  Append(items, ReadTrustedItems(ctx));
  std::string value = JoinWithCommas(items);
  // The length is checked before writing, so a list that would be too long leaves the file
  // unchanged.
  if (value.size() > kIniValueLimit) {
    throw Error("the trusted list of " + std::string(kProcessListFile) +
                " is full: it holds at most " + std::to_string(kIniValueLimit) + " bytes");
  }
  WriteIniString(ctx, kProcessSection, kTrustProcessesKey, value, kProcessListFile);
  return stored;
}

std::vector<ProcessRow> ListProcessRows(const Context& ctx, const ProcessTable& table,
                                        PackageFiles* packages) {
  // The lists are read once per refresh: a change of the file shows at the next one.
  TextList system_entries = ReadSystemEntries(ctx);
  TextList trusted_items = ReadTrustedItems(ctx);
  std::vector<ProcessRow> rows;
  for (const ProcessEntry& entry : table.Snapshot()) {
    ProcessRow row;
    row.pid = entry.pid;
    row.name = entry.image_name;
    // A kernel thread's "kworker/0:1" holds characters a Windows name cannot: shown as they are.
    row.label = NameToNative(entry.image_name);
    row.path = GetProcessPath(table, entry.pid);
    row.process_class = ClassifyPath(system_entries, trusted_items, row.path);
    std::optional<PackageFile> owner;
    // The package lookup needs both a package source and a native path.
    if (packages && !entry.native_path.empty()) owner = packages->OwnerOfPath(entry.native_path);
    // A package-owned file whose bytes match is classed as system, overriding the list
    // classification even for a trusted or unreadable path.
    if (owner && owner->bytes_match) {
      row.process_class = ProcessClass::kSystem;
      row.package = owner->package;
    }
    row.status = GetLangString(ctx, ProcessClassMessage(row.process_class));
    if (!row.package.empty()) row.status += " (package " + row.package + ")";
    rows.push_back(std::move(row));
  }
  return rows;
}

void ProcessManager::SetChecked(size_t row, bool checked) {
  // An index past the end is ignored.
  if (row < rows_.size()) rows_[row].checked = checked;
}

void ProcessManager::Select(size_t row) {
  // Afterwards exactly one row is selected; an index past the end clears the selection.
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i].selected = i == row;
}

// The new rows carry no checks or selection, so both are lost on every refresh.
void ProcessManager::Refresh() { rows_ = ListProcessRows(ctx_, table_, &packages_); }

void ProcessManager::SortByColumn(int column) {
  // A column outside 0 to 2 is clamped into that range.
  sort_column_ = std::clamp(column, 0, 2);
  bool ascending = sort_ascending_;
  // stable_sort keeps rows with equal cells in their previous order, so ties keep the order of the
  // previous sort.
  std::stable_sort(rows_.begin(), rows_.end(), [&](const ProcessRow& a, const ProcessRow& b) {
    const std::string& left = CellText(a, sort_column_);
    const std::string& right = CellText(b, sort_column_);
    return ascending ? LessNoCase(left, right) : LessNoCase(right, left);
  });
  // The direction flips on every call, whatever the column, so sorting by a new column runs
  // opposite to the previous sort.
  sort_ascending_ = !sort_ascending_;
}

const ProcessRow* ProcessManager::SelectedRow() const {
  for (const ProcessRow& row : rows_) {
    if (row.selected) return &row;
  }
  return nullptr;
}

TextList ProcessManager::EndNamed(const TextList& names) {
  ReadableProcessesTable table(table_);
  // EndProcesses sees the wrapper, so unreadable processes are neither listed nor terminated.
  TextList ended = EndProcesses(ctx_, table, names);
  MessageRequest request;
  request.caption = GetLangString(ctx_, Msg::kTitle);
  request.text = GetLangString(ctx_, Msg::kProcessesEnded);
  request.icon = MsgIcon::kInformation;
  // The information box is shown whatever was ended, even when nothing was.
  ctx_.ui().ShowMessage(request);
  Refresh();
  return ended;
}

TextList ProcessManager::EndChecked() {
  TextList names;
  for (const ProcessRow& row : rows_) {
    if (row.checked) names.push_back(row.name);
  }
  return EndNamed(names);
}

TextList ProcessManager::EndSelected() {
  const ProcessRow* row = SelectedRow();
  // Without a selection nothing is ended and no box is shown.
  if (!row) return {};
  return EndNamed({row->name});
}

TextList ProcessManager::TrustChecked() {
  TextList paths;
  for (const ProcessRow& row : rows_) {
    if (row.checked) paths.push_back(row.path);
  }
  // TrustPaths throws when the list would be full; the rows are then not refreshed.
  TextList stored = TrustPaths(ctx_, paths);
  Refresh();
  return stored;
}

void ProcessManager::QueryProcesses() {
  TextList names;
  for (const ProcessRow& row : rows_) {
    if (row.checked) names.push_back(row.label);
  }
  // A row that is both checked and selected is searched for twice.
  if (const ProcessRow* row = SelectedRow()) names.push_back(row->label);
  // A browser that cannot be started is not reported: the page stays as it is.
  for (const std::string& name : names) ctx_.ui().OpenInShell(ProcessSearchUrl(name));
}

bool ProcessManager::LocateSelected() {
  const ProcessRow* row = SelectedRow();
  if (!row || row->path.empty()) return false;
  const Machine& machine = ctx_.machine();
  std::optional<FileInfo> info = GetFileInfo(machine, row->path);
  // Only an existing regular file is shown; a directory, a link or a missing file gives false.
  if (!info || info->kind != EntryKind::kRegular) return false;
  std::string native = machine.ToNative(row->path);
  // A path with no native form gives false without calling the shell.
  if (native.empty()) return false;
  return ctx_.ui().ShowItemInFolder(native);
}

}  // namespace tvx
