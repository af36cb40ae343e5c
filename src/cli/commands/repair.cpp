// `tvx repair`: runs system repair items, as a virus definition or the repair page names them.
#include "clean/repair.h"

#include <string>

#include "base/ascii.h"
#include "base/context.h"
#include "cli/commands/commands.h"
#include "config/language.h"
#include "scan/repair_page.h"

namespace tvx {

// This is the help text. Its list of items matches the keywords and the four operations that
// IsKnownRepairItem accepts.
extern const char kRepairUsage[] =
    "tvx repair [--json] ITEM... | repair --list [--json]\n"
    "         | repair --page [--json] (--all | CAPTION...)\n"
    "Runs each repair item in order:\n"
    "  repairavsoft     deletes the Image File Execution Options keys that attach a debugger\n"
    "  unhidefolder     unhides the root folders of the removable drives with their trees\n"
    "  repairvbserrors  deletes root shortcuts (.lnk) of the drives that start .vbs/.vbe scripts\n"
    "  repairhostfile   resets an existing hosts file (System folder\\drivers\\etc\\Hosts)\n"
    "  NAME.rep         imports that registry file of the program folder\n"
    "  LINE$LINE...     registry-script lines (regaddkey, regaddvalue, regdeletekey,\n"
    "                   regdeletevalue; see tvx regscript)\n"
    "An item that is none of these is refused before anything runs (exit status 2).\n"
    "Prints ITEM, what was done, its target and a note, one line each. --list prints the\n"
    "entries of the repair page instead (caption and item), from the definition database as\n"
    "prepared by 'tvx prepare'. Exit status 1 when a step failed or a file was not found; a wrong\n"
    "registry-script line stops with exit status 2, the steps before it stay done.\n"
    "--page runs the repair page: the entries named by their captions (or all of them) are\n"
    "ticked, the data files are prepared again, each ticked entry's item runs in page order and\n"
    "the closing message follows; the lines printed start with the caption. Without a ticked\n"
    "entry only the page's reminder is shown, with exit status 1.";

namespace {

// By the time this is called, RunRepair has already removed --page, so every argument left is a
// caption, unless it is --all.
int RunRepairPage(CommandEnv& env, std::vector<std::string>& args) {
  const bool all = TakeFlag(args, "--all");
  if (all && !args.empty()) throw UsageError("--all takes no captions");
  Context& ctx = env.context();
  LoadLanguageStrings(ctx);
  RepairPage page;
  // Ticks are set only after Refill has filled the entries that they index.
  page.Refill(ctx);
  if (all) page.TickAll();
  // A caption is compared exactly and ticks every entry that carries it. A caption that matches no
  // entry throws before the page runs, so nothing is changed.
  for (const std::string& caption : args) {
    bool found = false;
    for (size_t i = 0; i < page.items().size(); ++i) {
      if (page.items()[i].caption == caption) {
        page.SetTicked(i, true);
        found = true;
      }
    }
    if (!found) throw Error("The repair page has no entry '" + caption + "'");
  }
  RepairPageRun run = page.Run(ctx);
  // The result starts as failed when the page did not run (nothing ticked), which gives exit 1.
  // Otherwise any step whose action is "failed" or "not-found" sets it. Once set, it stays set
  // while the remaining rows still print.
  bool failed = !run.ran;
  for (const RepairPageStep& entry : run.steps) {
    const RepairStep& step = entry.step;
    failed = failed || step.action == "failed" || step.action == "not-found";
    env.Row({{"caption", entry.caption},
             {"item", entry.item},
             {"action", step.action},
             {"target", step.target},
             {"note", step.note}});
  }
  return failed ? 1 : 0;
}

// True for an item RunRepairItem knows: a keyword, a registry file, or registry-script lines
// that each name one of the four operations (any other line would do nothing at all).
bool IsKnownRepairItem(std::string_view item) {
  // Keywords are compared without regard to case, so "RepairHostFile" is accepted.
  for (std::string_view keyword :
       {"repairavsoft", "unhidefolder", "repairvbserrors", "repairhostfile"}) {
    if (EqualsNoCase(item, keyword)) return true;
  }
  if (IsRepFileItem(item)) return true;
  // Only one trailing '$' is dropped, so "regdeletekey,HKCU\X$" is checked as a single line. An
  // item that is just "$" becomes empty and is refused.
  if (!item.empty() && item.back() == '$') item.remove_suffix(1);
  if (item.empty()) return false;
  size_t pos = 0;
  // The `<=` makes the loop check the segment after the last '$'. For "a$b": first pos 0, end 1,
  // line "a"; then pos 2, end becomes 3, line "b"; then pos 4 ends the loop. An empty segment, as
  // in "a$$b", has an empty operation and is refused.
  while (pos <= item.size()) {
    size_t end = item.find('$', pos);
    if (end == std::string_view::npos) end = item.size();
    std::string_view line = item.substr(pos, end - pos);
    // When the line has no comma, find returns npos and substr takes the whole line as the
    // operation.
    std::string_view operation = line.substr(0, line.find(','));
    bool known = false;
    for (std::string_view name : {"regaddkey", "regaddvalue", "regdeletekey", "regdeletevalue"}) {
      known = known || EqualsNoCase(operation, name);
    }
    if (!known) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

int RunRepair(CommandEnv& env, std::vector<std::string>& args) {
  // --page is checked first. After it, every remaining argument is handled by RunRepairPage,
  // including a literal "--list".
  if (TakeFlag(args, "--page")) return RunRepairPage(env, args);
  bool list = TakeFlag(args, "--list");
  if (list) {
    if (!args.empty()) throw UsageError("unexpected argument '" + args[0] + "'");
    for (const RepairEntry& entry : ListRepairEntries(env.context())) {
      env.Row({{"caption", entry.caption}, {"item", entry.item}});
    }
    return 0;
  }
  if (args.empty()) throw UsageError("needs a repair item (or --list)");
  // Every item is checked before any item runs, so a single unknown item leaves the machine
  // untouched.
  for (const std::string& item : args) {
    if (!IsKnownRepairItem(item)) throw UsageError("unknown repair item '" + item + "'");
  }
  bool failed = false;
  for (const std::string& item : args) {
    for (const RepairStep& step : RunRepairItem(env.context(), item)) {
      failed = failed || step.action == "failed" || step.action == "not-found";
      env.Row(
          {{"item", item}, {"action", step.action}, {"target", step.target}, {"note", step.note}});
    }
  }
  return failed ? 1 : 0;
}

}  // namespace tvx
