/*
 * Reads a virus's definition entries and acts on them: the presence test needs every sign, whether
 * a path or a running process, to hold, and the clean runs a fixed sequence of steps under one
 * CleanRun. Path entries go through the path macros before use. The last memory scan's code
 * matches from the ScanState are added both to the signs and to what is ended and deleted.
 * Registry lines are numbered from "Reg1" up to the "RegOperate" count, each told to the run's
 * change log. The CleanReport is filled step by step, so a thrown registry error leaves the
 * earlier steps recorded.
 */
#include "clean/virus_clean.h"

#include <charconv>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/context.h"
#include "base/error.h"
#include "clean/clean_run.h"
#include "clean/removal.h"
#include "clean/repair.h"
#include "clean/streams.h"
#include "data/definitions.h"
#include "data/path_macros.h"
#include "detect/code_matches.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tvx {
namespace {

// Marks a "ProcessToKill" item as a file code rather than a name or path; the code used is the
// text after the first '='.
constexpr std::string_view kCodeMark = "CODE=";

// A missing entry reads as the text "None" before SplitList turns it into a list.
TextList ReadList(const Context& ctx, std::string_view virus, std::string_view key) {
  return SplitList(ReadDefinition(ctx, virus, key, "None"));
}

// Same list with the path macros expanded, so one entry may stand for several paths.
TextList ReadPaths(const Context& ctx, std::string_view virus, std::string_view key) {
  return ExpandPathMacros(ctx.machine(), ReadList(ctx, virus, key));
}

// A signed decimal number in the int range, nothing else.
std::optional<int> ParseCount(std::string_view text) {
  // One leading '+' is dropped because from_chars takes no plus sign; the check after it rejects a
  // second one, so "++5" fails while "+5" gives 5 and "-3" gives -3.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text fails too: "12x" stops at 'x' and is rejected, and a value outside int gives an
  // error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool IsVirusPresent(Context& ctx, const ScanState& state, const ProcessTable& table,
                    std::string_view virus) {
  // Signs come from "Sign" plus this virus's code matches from the scan; both feed the same
  // all-must-hold test.
  TextList signs = ReadList(ctx, virus, "Sign");
  Append(signs, CodeMatchesFor(state, virus));
  // No sign at all means absent, so a definition without signs never reports its virus.
  if (signs.empty()) return false;
  TextList path_signs;
  TextList process_signs;
  // IsPathEntry sorts each sign; every sign it does not take is treated as a process name.
  for (const std::string& sign : signs)
    (IsPathEntry(sign) ? path_signs : process_signs).push_back(sign);
  for (const std::string& path : ExpandPathMacros(ctx.machine(), path_signs)) {
    // One missing path ends the test; when a sign expands to several paths, each of them must
    // exist.
    if (!FileExists(ctx.machine(), path)) return false;
  }
  for (const std::string& name : process_signs) {
    if (!IsProcessRunning(table, name)) return false;
  }
  return true;
}

void ApplyRegOperations(Context& ctx, std::string_view virus, std::vector<RegScriptLine>* applied,
                        RegistryChangeLog* log) {
  const std::string count_text = ReadDefinition(ctx, virus, "RegOperate", "0");
  std::optional<int> count = ParseCount(count_text);
  if (!count) {
    throw Error("The registry operation count '" + count_text + "' of " + std::string(virus) +
                " is not a whole number");
  }
  Registry& registry = ctx.machine().registry();
  // A count of zero or below runs no lines; with "RegOperate" = 3 the keys read are Reg1, Reg2 and
  // Reg3.
  for (int i = 1; i <= *count; ++i) {
    const std::string key = "Reg" + std::to_string(i);
    // A missing line reads as "None", which is no operation: it stops the clean here.
    const std::string line = ReadDefinition(ctx, virus, key, "None");
    bool done = false;
    try {
      done = RunRegOperation(registry, line, log);
    } catch (const Error& error) {
      // Rethrown with the virus and key in front, as "V Reg2: ...", so the failing line can be
      // found in the definition.
      throw Error(std::string(virus) + " " + key + ": " + error.what());
    }
    // Only lines that returned are recorded, upper-cased with the flag RunRegOperation gave; a
    // line that throws never reaches here.
    if (applied) applied->push_back({UpperCase(line), done});
  }
}

bool CleanVirus(Context& ctx, const ScanState& state, ProcessTable& table, std::string_view virus,
                CleanReport* report, CleanRun* clean_run) {
  CleanReport own;
  // Without a caller's report or run, local ones take their place so the steps below need no null
  // checks; own_run lives until the return.
  CleanReport& done = report ? *report : own;
  Machine& machine = ctx.machine();
  std::optional<CleanRun> own_run;
  CleanRun& run = clean_run ? *clean_run : own_run.emplace(ctx);
  run.SetCause(virus, "definition clean");
  // The id ties the report to this run's quarantine items and journal.
  done.run_id = run.id();

  const TextList files = ReadPaths(ctx, virus, "FileToDelete");
  const TextList kill_items = ReadList(ctx, virus, "ProcessToKill");
  const TextList immunity = ReadPaths(ctx, virus, "Immunity");
  const TextList stream_paths = ReadPaths(ctx, virus, "DeleteNtfsStream");
  const TextList repairs = ReadList(ctx, virus, "SystemRepair");

  TextList to_kill;
  TextList codes;
  for (const std::string& item : kill_items) {
    if (item.find(kCodeMark) == std::string::npos) {
      to_kill.push_back(item);
    } else {
      // "CODE=1A2B" gives "1A2B".
      codes.push_back(item.substr(item.find('=') + 1));
    }
  }
  // An empty code names no program; without a code there is no process walk.
  std::erase(codes, std::string());
  if (!codes.empty()) Append(to_kill, ProcessesWithCodes(ctx, table, codes, nullptr, false));

  // The paths the last memory scan found on disk are acted on exactly, never as patterns.
  const TextList found = CodeMatchesFor(state, virus);
  // The files to delete join the kill list, so a process running one of them is ended before its
  // file is deleted.
  Append(to_kill, files);
  Append(to_kill, found);  // a process running one of these files ends by its image path

  // Unloading comes before any process is ended, while the virus's processes still run.
  done.unload_attempts = UnloadVirusLibraries(ctx, table, virus);

  // The two script hosts are ended on every clean, whether or not the definition names them.
  to_kill.push_back("wscript.exe");
  to_kill.push_back("cmd.exe");
  done.ended_processes = EndProcesses(ctx, table, to_kill, &run);

  // A shared run may already hold not-kept entries from earlier cleans; counting from this size
  // copies only those these deletions added.
  const size_t not_kept_before = run.not_kept().size();
  done.deleted_files = DeleteFiles(machine, files, &run);
  Append(done.deleted_files, DeleteFoundFiles(machine, found, &run));
  for (size_t i = not_kept_before; i < run.not_kept().size(); ++i) {
    done.not_kept.push_back(run.not_kept()[i].path);
  }

  // Runs after the deletions; an Error here leaves the immunity folders, streams and repairs
  // undone.
  ApplyRegOperations(ctx, virus, &done.registry_lines, run.journal());

  done.immunity_folders = CreateImmunityFolders(machine, immunity);

  for (const std::string& path : stream_paths) {
    if (DeleteAlternateStreams(machine, path)) done.stream_paths.push_back(path);
  }

  for (const std::string& item : repairs) {
    for (RepairStep& step : RunRepairItem(ctx, item, &run)) {
      done.repair_steps.push_back(std::move(step));
    }
  }
  // Always true; failures arrive as exceptions.
  return true;
}

}  // namespace tvx
