// The running programs of the machine in the Windows view: a snapshot from /proc, each process's
// image name, image path and command line, the set of processes that are never ended, and ending
// a process through a pidfd taken when it was matched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace tvx {

class Machine;

// One process as the snapshot saw it.
struct ProcessEntry {
  int pid = 0;
  int parent_pid = 0;
  // The file name of the program the process runs, in the Windows view ("virus.exe"): from the
  // executable link when it can be read, else the kernel's 15-character name. A script's image is
  // its interpreter.
  std::string image_name;
  // The native path of the executable, empty when it cannot be read (another user's process,
  // a kernel thread). A deleted executable keeps its old path.
  std::string native_path;
  bool kernel_thread = false;
  // Clock ticks after boot; together with the pid it names this process and no later one.
  uint64_t start_time = 0;
  // The user the process runs as (the owner of its /proc folder); unknown when unread.
  std::optional<uint32_t> uid;
};

// Reads one process from /proc; nullopt when it has ended, is a zombie or cannot be read.
std::optional<ProcessEntry> ReadProcessEntry(int pid);

// The native executable path of a process ("" when it cannot be read), without the
// " (deleted)" the kernel appends for an executable that was removed.
std::string NativeExecutablePath(int pid);

// The process's arguments as the program was started with them (empty when they cannot be read,
// and for kernel threads).
std::vector<std::string> CommandArguments(int pid);
// Arguments joined as Windows shows a command line: separated by blanks, an argument holding a
// blank, a tab or a quote (or an empty one) quoted with CommandLineToArgvW's escaping rules.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// True when `native_path` lies in one of the system's own program folders (/sbin, /usr/sbin,
// /usr/lib/systemd, /lib/systemd, and below them).
bool IsSystemProgramPath(std::string_view native_path);
// The processes that are never ended: process 1, kernel threads, this program's own process and
// all its ancestors, its session leader, and programs of the system's own folders.
bool IsProtectedProcess(const ProcessEntry& entry);

// True when the process has the native file mapped (a loaded library, or its own program).
bool IsLibraryMapped(int pid, std::string_view native_path);
// Unloading a library from another process is not possible on Linux: always false.
bool UnloadLibraryFromProcess(int pid, std::string_view native_path);

// An owned pidfd for one process, opened from a snapshot entry. A pid that was reused by another
// process between the snapshot and the open is refused, and once open no other process can be hit.
class ProcessHandle {
 public:
  // nullopt when the process has ended, is no longer the one of the entry (other start time),
  // or the pidfd cannot be opened.
  static std::optional<ProcessHandle> Open(const ProcessEntry& entry);

  int pid() const { return entry_.pid; }
  const ProcessEntry& entry() const { return entry_; }

  // Kills the process and waits up to `wait_ms` for it to exit, so its program file can be
  // deleted right afterwards. False for a protected process or when the signal fails.
  bool Terminate(int wait_ms = 1000);

 private:
  ProcessHandle(ProcessEntry entry, UniqueFd fd) : entry_(std::move(entry)), fd_(std::move(fd)) {}

  ProcessEntry entry_;
  UniqueFd fd_;
};

// The process services the rest of the program uses; tests can put a double in their place.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // Every running process of the machine (zombies left out), in ascending pid order.
  virtual std::vector<ProcessEntry> Snapshot() const = 0;
  // The full image path in the Windows view, empty when it cannot be read.
  virtual std::string ImagePath(int pid) const = 0;
  virtual std::string NativeImagePath(int pid) const = 0;
  // The command line as Windows shows it, absolute paths in the Windows view; empty when it
  // cannot be read.
  virtual std::string CommandLine(int pid) const = 0;
  virtual bool IsProtected(const ProcessEntry& entry) const = 0;
  virtual bool IsLibraryMapped(int pid, std::string_view native_path) const = 0;
  // Ends the process of a snapshot entry (never a protected one, never a later process that
  // reused its pid); true when it was killed.
  virtual bool Terminate(const ProcessEntry& entry) = 0;
};

// The process table of this machine, read from /proc.
class SystemProcessTable : public ProcessTable {
 public:
  explicit SystemProcessTable(const Machine& machine) : machine_(machine) {}

  std::vector<ProcessEntry> Snapshot() const override;
  std::string ImagePath(int pid) const override;
  std::string NativeImagePath(int pid) const override;
  std::string CommandLine(int pid) const override;
  bool IsProtected(const ProcessEntry& entry) const override;
  bool IsLibraryMapped(int pid, std::string_view native_path) const override;
  bool Terminate(const ProcessEntry& entry) override;

 private:
  const Machine& machine_;
};

}  // namespace tvx
