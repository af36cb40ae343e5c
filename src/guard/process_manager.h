// The process manager: the running programs classified as system, trusted or other by the lists
// of Process.dat, and the page's commands over them — end, trust, look up on the web, show the
// program's file in the file manager.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/text_list.h"
#include "platform/machine.h"
#include "platform/package_files.h"

namespace tvx {

class Context;
class ProcessTable;

inline constexpr std::string_view kProcessSection = "Process";
// Path fragments the user trusted, each followed by ','; written by the trust command.
inline constexpr std::string_view kTrustProcessesKey = "TrustProcesses";
// Path entries (with folder macros) of the system's programs; written only by the installation.
inline constexpr std::string_view kSystemProcessesKey = "SystemProcesses";

// The web search the query command opens; the percent-encoded name follows.
inline constexpr std::string_view kProcessSearchAddress =
    "https://www.google.com/search?hl=zh-CN&q=";

enum class ProcessClass { kSystem, kTrusted, kOther };

// The status message of a class: 61 system, 62 trusted, 63 other.
int ProcessClassMessage(ProcessClass process_class);
// "system", "trusted" or "other", for scripts.
std::string_view ProcessClassKeyword(ProcessClass process_class);

// The lists as the classification reads them (Process.dat read anew on every call; a missing file
// or key is an empty list). The items are upper case. An item cut off by the 2047-byte read
// limit of a long line is left out, so a fragment of a path never trusts a whole folder.
TextList ReadTrustedItems(const Context& ctx);
// The system entries with their folder macros expanded.
TextList ReadSystemEntries(const Context& ctx);

// Classification of an image path (Windows view, "" when unreadable) by lists already read.
// System: the list is not empty and the path is empty, holds an entry (letter case ignored) or is
// "\SystemRoot\System32\smss.exe" in any letter case. Trusted: a non-empty item occurs in the
// upper-cased path.
bool IsSystemPath(const TextList& system_entries, std::string_view image_path);
bool IsTrustedPath(const TextList& trusted_items, std::string_view image_path);
ProcessClass ClassifyPath(const TextList& system_entries, const TextList& trusted_items,
                          std::string_view image_path);

bool IsTrustedProcess(const Context& ctx, const ProcessTable& table, int pid);
bool IsSystemProcess(const Context& ctx, const ProcessTable& table, int pid);

// Each item followed by ','.
std::string JoinWithCommas(const TextList& items);
// Percent-encodes every byte but the unreserved ones (letters, digits, '-', '.', '_', '~').
std::string PercentEncode(std::string_view text);
// The search address for a program's file name.
std::string ProcessSearchUrl(std::string_view name);

// Puts `paths` (in order, as given) in front of the trusted list and stores it. A path holding ','
// is left out: the list has no quoting, and its pieces would trust other programs. Raises
// tvx::Error, writing nothing, when the list would no longer be read back whole (over 2047 bytes),
// and when Process.dat cannot be written. Returns the paths stored.
TextList TrustPaths(const Context& ctx, const TextList& paths);

// One line of the list.
struct ProcessRow {
  int pid = 0;
  std::string name;   // the program's file name in the Windows view, as the snapshot gives it
  std::string label;  // the same name as the system has it, for people to read
  ProcessClass process_class = ProcessClass::kOther;
  std::string status;  // the class's message in the current language
  std::string path;    // the image path in the Windows view, "" when unreadable
  // The package whose own file (bytes as recorded) the program is: such a process is system,
  // and its status says "(package NAME)".
  std::string package;
  bool checked = false;
  bool selected = false;
};

// The rows of every running process, in snapshot order; with `packages`, the package manager's
// own programs are system.
std::vector<ProcessRow> ListProcessRows(const Context& ctx, const ProcessTable& table,
                                        PackageFiles* packages = nullptr);

// The page: its rows, their check boxes and the selection, the sort state, and the commands.
class ProcessManager {
 public:
  ProcessManager(Context& ctx, ProcessTable& table)
      : ctx_(ctx), table_(table), packages_(ctx.machine().config().package_database) {}

  const std::vector<ProcessRow>& rows() const { return rows_; }
  void SetChecked(size_t row, bool checked);
  // Selects one row (the others lose the selection); an index past the end clears it.
  void Select(size_t row);

  // Rebuilds the rows from a new snapshot; check boxes and the selection are cleared.
  void Refresh();
  // Sorts by column 0 (name), 1 (status) or 2 (path), letter case ignored, descending when the
  // shared direction is false, then flips the direction (the first click sorts descending).
  void SortByColumn(int column);

  // Ends the processes named by the ticked rows (every process of such a name, never a critical
  // one, never one whose program cannot be read, which the list counts as system), tells the
  // user, refreshes. Returns the entries of the processes ended.
  TextList EndChecked();
  // The same for the selected row; nothing without a selection.
  TextList EndSelected();
  // Trusts the paths of the ticked rows (TrustPaths) and refreshes.
  TextList TrustChecked();
  // Opens the web search for each ticked row, then for the selected row.
  void QueryProcesses();
  // Shows the selected row's program in the file manager when its path names an existing file.
  // False when nothing was shown.
  bool LocateSelected();

 private:
  const ProcessRow* SelectedRow() const;
  TextList EndNamed(const TextList& names);

  Context& ctx_;
  ProcessTable& table_;
  std::vector<ProcessRow> rows_;
  PackageFiles packages_;  // read at the first refresh, kept for the next
  int sort_column_ = 0;
  bool sort_ascending_ = false;
};

}  // namespace tvx
