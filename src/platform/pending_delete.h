// Deleting a file at the next start. Linux has no such call: the request is kept in the HKLM
// value PendingFileRenameOperations (where Windows keeps it) with the file's native path, device
// and inode, and carried out when the program next starts, only on that same file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class FilePlace;
class Machine;

// Records the file for deletion at the next start (its native path, device and inode, in the
// HKLM value PendingFileRenameOperations). False when the file is missing or the record fails.
bool DeleteFileAtRestart(Machine& machine, std::string_view path);
// The same for the entry of an open place (a judged file, FilePlace::Judged).
bool DeleteFileAtRestart(Machine& machine, const FilePlace& place);
// At program start: deletes each recorded file that is still the same file (same native path,
// device and inode) and drops the records that are done or stale.
void RunPendingDeletes(Machine& machine);
// The steps of the two above without the registry: the record of a file, and carrying out a
// list of records (the records to keep are returned; records of another form are kept).
std::optional<std::string> PendingDeleteRecord(const Machine& machine, std::string_view path);
std::optional<std::string> PendingDeleteRecord(const FilePlace& place);
std::vector<std::string> CarryOutPendingDeletes(const std::vector<std::string>& records);

}  // namespace tvx
