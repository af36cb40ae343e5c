// `tvx quarantine`: what the cleaning removed, kept so that it can be put back.
#include "clean/quarantine.h"

#include <charconv>
#include <ctime>
#include <optional>
#include <string>

#include "base/context.h"
#include "clean/clean_run.h"
#include "cli/commands/commands.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// Each subcommand opens a fresh QuarantineStore in the default folder, with the limits read from
// the settings, then lists, restores, deletes or purges through it. Restore and Delete work id by
// id, reporting a failure on stderr and going on, so one bad id only turns the exit status to 1.
// Purge turns --all, --older-than or the KeepDays setting into a day count, then either previews
// with the store's listing or lets the store purge. FormatTime and Octal only shape record fields
// for output.
std::string FormatTime(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string Octal(uint32_t mode) {
  char text[16];
  // Four octal digits keep the special bits visible: 0644 prints as "0644" and 04755 as "4755".
  std::snprintf(text, sizeof(text), "%04o", mode);
  return text;
}

QuarantineStore OpenStore(CommandEnv& env) {
  // The limits are read on every call, so each subcommand sees the current KeepDays and MaxSizeMB
  // settings.
  return QuarantineStore(QuarantineStore::DefaultFolder(env.machine()),
                         ReadQuarantineLimits(env.context()));
}

int List(CommandEnv& env, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("list takes no arguments");
  QuarantineListing listing = OpenStore(env).List();
  for (const QuarantineRecord& item : listing.items) {
    if (env.json) {
      env.Row({{"id", item.id},
               {"run", item.run},
               {"time", FormatTime(item.time)},
               {"size", std::to_string(item.size)},
               {"path", item.windows_path},
               {"native_path", item.native_path},
               {"volume", item.volume},
               {"threat", item.threat},
               {"rule", item.rule},
               {"sha256", item.sha256},
               {"kind", item.is_link ? "link" : "file"},
               {"mode", Octal(item.mode)},
               {"uid", std::to_string(item.uid)},
               {"gid", std::to_string(item.gid)},
               {"attributes", std::to_string(item.attributes)}});
    } else {
      env.Row({{"id", item.id},
               {"time", FormatTime(item.time)},
               {"size", std::to_string(item.size)},
               {"path", item.windows_path},
               {"threat", item.threat},
               {"rule", item.rule}});
    }
  }
  // Orphans are content without a whole record; they go to stderr as warnings so the rows stay
  // items only, and they do not change the exit status.
  for (const std::string& orphan : listing.orphans) {
    env.err << "tvx: warning: the quarantine holds " << orphan
            << " without a whole record ('tvx quarantine purge' removes it)\n";
  }
  return 0;
}

int Restore(CommandEnv& env, std::vector<std::string>& args) {
  // --to is taken out first; every remaining argument is an item id, and ids after a failure are
  // still tried.
  std::optional<std::string> to = TakeOption(args, "--to");
  if (args.empty()) throw UsageError("restore needs at least one item id");
  QuarantineStore store = OpenStore(env);
  int status = 0;
  for (const std::string& id : args) {
    QuarantineResult result = store.Restore(env.machine(), id, to);
    if (!result.ok) {
      env.err << "tvx: " << id << ": " << result.message << "\n";
      status = 1;
      continue;
    }
    env.Row({{"id", id}, {"result", "restored"}, {"path", result.path}, {"note", result.message}});
  }
  return status;
}

int Delete(CommandEnv& env, std::vector<std::string>& args) {
  const bool dry_run = TakeFlag(args, "--dry-run");
  if (args.empty()) throw UsageError("delete needs at least one item id");
  QuarantineStore store = OpenStore(env);
  int status = 0;
  for (const std::string& id : args) {
    if (dry_run) {
      // An id that IsSafeStoreId rejects is never looked up and reads as no such item, like an
      // unknown one; DisplayText shapes it for the message.
      std::optional<QuarantineRecord> item = IsSafeStoreId(id) ? store.Find(id) : std::nullopt;
      if (!item) {
        env.err << "tvx: " << DisplayText(id) << ": no such item\n";
        status = 1;
        continue;
      }
      env.Row({{"id", id}, {"result", "would-delete"}, {"path", item->windows_path}});
      continue;
    }
    // Only the real delete goes to the store; a failed id is reported and the loop moves on with
    // status 1.
    QuarantineResult result = store.Delete(id);
    if (!result.ok) {
      env.err << "tvx: " << id << ": " << result.message << "\n";
      status = 1;
      continue;
    }
    env.Row({{"id", id}, {"result", "deleted"}});
  }
  return status;
}

int Purge(CommandEnv& env, std::vector<std::string>& args) {
  const bool all = TakeFlag(args, "--all");
  const bool dry_run = TakeFlag(args, "--dry-run");
  std::optional<std::string> older = TakeOption(args, "--older-than");
  if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
  if (all && older) throw UsageError("--all and --older-than exclude each other");
  QuarantineStore store = OpenStore(env);
  // The day count starts from the KeepDays limit; --all sets it to 0, meaning every item, and
  // --older-than replaces it.
  int days = store.limits().keep_days;
  if (all) days = 0;
  if (older) {
    auto [end, error] = std::from_chars(older->data(), older->data() + older->size(), days);
    // The whole text must be a number of at least 1: "7d" stops parsing at the 'd' and is refused.
    if (error != std::errc() || end != older->data() + older->size() || days < 1) {
      throw UsageError("--older-than needs a number of days from 1");
    }
  }
  // A day count of 0 can reach here without --all only from the setting, since --older-than needs
  // at least 1; the run then prints nothing and returns 0.
  if (days == 0 && !all) return 0;  // the setting keeps items forever
  if (dry_run) {
    // What Purge would take: the items older than the cut-off (all for 0) and what does not
    // belong.
    const int64_t cutoff =
        static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(days) * 86400;
    QuarantineListing listing = store.List();
    for (const QuarantineRecord& item : listing.items) {
      // With days 0 (--all) no item is skipped.
      if (days > 0 && item.time >= cutoff) continue;
      env.Row({{"id", item.id}, {"result", "would-delete"}, {"path", item.windows_path}});
    }
    for (const std::string& orphan : listing.orphans) {
      env.Row({{"id", orphan}, {"result", "would-remove-orphan"}, {"path", ""}});
    }
    return 0;
  }
  // Failed results are left out silently and the status stays 0; the store marks a removed orphan
  // with the message "orphan".
  for (const QuarantineResult& result : store.Purge(days)) {
    if (!result.ok) continue;
    env.Row({{"id", result.id},
             {"result", result.message == "orphan" ? "orphan-removed" : "deleted"},
             {"path", result.path}});
  }
  return 0;
}

}  // namespace

extern const char kQuarantineUsage[] =
    "tvx quarantine list [--json]\n"
    "tvx quarantine restore [--to DIR] ID...\n"
    "tvx quarantine delete [--dry-run] ID...\n"
    "tvx quarantine purge [--older-than DAYS | --all] [--dry-run]\n"
    "Every file the cleaning removes is first kept in the quarantine: a private folder beside\n"
    "the registry store (the machine's for root, $XDG_DATA_HOME/tornavex/quarantine for a\n"
    "user), its content masked so that it can never run, with a record of where it came from.\n"
    "  list     ID<TAB>TIME<TAB>SIZE<TAB>PATH<TAB>THREAT<TAB>RULE per item, oldest first; with\n"
    "           --json also the run, native path, volume, SHA-256, mode, owner and attributes.\n"
    "           Content without a whole record (a write cut short) is reported on stderr.\n"
    "  restore  puts items back with their permission bits (never set-user-ID, set-group-ID\n"
    "           or sticky) and DOS attributes, owned by the user who restores them (as root,\n"
    "           by their owner again when their original folder is that owner's): to their\n"
    "           original place only when its drive is present (the same volume), its folder\n"
    "           (reached without following a link) is the very folder it came from and\n"
    "           nothing stands there now, else to DIR with --to. Never overwrites. Prints\n"
    "           ID<TAB>restored<TAB>PATH<TAB>NOTE.\n"
    "  delete   removes items from the quarantine for good.\n"
    "  purge    deletes the items older than DAYS (default: the KeepDays setting of section\n"
    "           [Quarantine] in UserSettings.ini, 30), or all with --all, and what does not\n"
    "           belong. MaxSizeMB of the same section caps the quarantine (default 1024,\n"
    "           counting what files really hold): nothing kept is given up for new items, a\n"
    "           file that does not fit is removed, not kept.\n"
    "  --dry-run  (delete, purge) lists ID<TAB>would-delete<TAB>PATH and deletes nothing.\n"
    "Exit status 1 when an item could not be restored or deleted.";

int RunQuarantine(CommandEnv& env, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("needs list, restore, delete or purge");
  // Copied before it is erased, then removed so each subcommand sees only its own arguments.
  const std::string action = args.front();
  args.erase(args.begin());
  if (action == "list") return List(env, args);
  if (action == "restore") return Restore(env, args);
  if (action == "delete") return Delete(env, args);
  if (action == "purge") return Purge(env, args);
  throw UsageError("unknown action '" + action + "'");
}

}  // namespace tvx
