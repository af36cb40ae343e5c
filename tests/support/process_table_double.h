// Process tables for tests: a made-up table of processes that records what was ended and asked,
// and a view of the real table that shows only the test's own children, so that code ending
// processes by name can never reach another program of the machine.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace tvx::testing {

class FakeProcessTable : public ProcessTable {
 public:
  struct Process {
    ProcessEntry entry;
    std::string image_path;  // Windows view
    std::string command_line;
    bool is_protected = false;
    std::vector<std::string> mapped;  // native library paths
  };

  // Adds a running process and returns its pid (100, 101, ...).
  int Add(std::string image_name, std::string image_path = "", std::string command_line = "",
          bool is_protected = false) {
    Process process;
    process.entry.pid = next_pid_++;
    process.entry.image_name = std::move(image_name);
    process.image_path = std::move(image_path);
    process.command_line = std::move(command_line);
    process.is_protected = is_protected;
    processes_.push_back(std::move(process));
    return processes_.back().entry.pid;
  }
  void Map(int pid, std::string native_library) {
    if (Process* process = Find(pid)) process->mapped.push_back(std::move(native_library));
  }
  bool Running(int pid) const { return Find(pid) != nullptr; }

  std::vector<ProcessEntry> Snapshot() const override {
    ++snapshots;
    std::vector<ProcessEntry> entries;
    for (const Process& process : processes_) entries.push_back(process.entry);
    return entries;
  }
  std::string ImagePath(int pid) const override {
    const Process* process = Find(pid);
    return process ? process->image_path : "";
  }
  std::string NativeImagePath(int pid) const override { return ImagePath(pid); }
  std::string CommandLine(int pid) const override {
    const Process* process = Find(pid);
    return process ? process->command_line : "";
  }
  bool IsProtected(const ProcessEntry& entry) const override {
    const Process* process = Find(entry.pid);
    return process && process->is_protected;
  }
  bool IsLibraryMapped(int pid, std::string_view native_path) const override {
    library_queries.emplace_back(pid, std::string(native_path));
    const Process* process = Find(pid);
    return process && std::find(process->mapped.begin(), process->mapped.end(), native_path) !=
                          process->mapped.end();
  }
  bool Terminate(const ProcessEntry& entry) override {
    const Process* process = Find(entry.pid);
    if (!process || process->is_protected) return false;
    ended.push_back(entry.pid);
    std::erase_if(processes_, [&](const Process& p) { return p.entry.pid == entry.pid; });
    return true;
  }

  std::vector<int> ended;  // in the order they were ended
  mutable std::vector<std::pair<int, std::string>> library_queries;
  mutable int snapshots = 0;

 private:
  Process* Find(int pid) {
    for (Process& process : processes_) {
      if (process.entry.pid == pid) return &process;
    }
    return nullptr;
  }
  const Process* Find(int pid) const { return const_cast<FakeProcessTable*>(this)->Find(pid); }

  std::vector<Process> processes_;
  int next_pid_ = 100;
};

// The real process table, with its snapshot cut down to the given processes.
class ChildrenOnlyTable : public SystemProcessTable {
 public:
  ChildrenOnlyTable(const Machine& machine, std::set<int> pids)
      : SystemProcessTable(machine), pids_(std::move(pids)) {}

  std::vector<ProcessEntry> Snapshot() const override {
    std::vector<ProcessEntry> entries = SystemProcessTable::Snapshot();
    std::erase_if(entries, [&](const ProcessEntry& entry) { return !pids_.contains(entry.pid); });
    return entries;
  }
  bool Terminate(const ProcessEntry& entry) override {
    return pids_.contains(entry.pid) && SystemProcessTable::Terminate(entry);
  }

 private:
  std::set<int> pids_;
};

}  // namespace tvx::testing
