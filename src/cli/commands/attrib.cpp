// `tvx attrib`: shows or changes the DOS attributes of files, as Windows' attrib does.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "cli/commands/commands.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {

// The exit codes promised here come from RunAttrib's status: a missing path raises it to 1 only
// when it is still lower, and a failed store sets it to 2, so a run with both kinds of failure
// exits 2.
extern const char kAttribUsage[] =
    "tvx attrib [+R|-R] [+A|-A] [+S|-S] [+H|-H] [--json] PATH...\n"
    "Without changes, shows the attributes of each PATH as Windows' attrib does: A, S, H and R\n"
    "in fixed columns, then the path in the Windows view. With changes (R read-only, A archive,\n"
    "S system, H hidden), sets them and prints nothing. PATH is a Windows-view path (E:\\dir\\x)\n"
    "or a native one, and names one file or folder exactly: '*' and '?' are not wildcards here.\n"
    "A link is shown, never followed, and carries no attributes of its own.\n"
    "Exit status: 0 done, 1 a path was not found, 2 an attribute could not be stored.";

namespace {

// Bits gathered from every +X and -X option on the command line: set is ORed into the current
// attributes and clear is masked out. RunAttrib rejects any bit found in both.
struct Change {
  uint32_t set = 0;
  uint32_t clear = 0;
};

// Maps R, H, S and A to their attribute bit in either letter case, because AsciiUpper folds the
// letter first. Any other letter gives nullopt, which RunAttrib reports as an unknown attribute.
std::optional<uint32_t> FlagBit(char letter) {
  switch (AsciiUpper(letter)) {
    case 'R':
      return FILE_ATTRIBUTE_READONLY;
    case 'H':
      return FILE_ATTRIBUTE_HIDDEN;
    case 'S':
      return FILE_ATTRIBUTE_SYSTEM;
    case 'A':
      return FILE_ATTRIBUTE_ARCHIVE;
    default:
      return std::nullopt;
  }
}

// The columns of attrib.exe: A, then S, H and R, the path after them.
std::string Columns(uint32_t attributes) {
  // The text is eleven characters wide, so the path printed after it always starts at the same
  // column. For example, archive plus read-only gives "A" at index 0 and "R" at index 5, with
  // spaces everywhere else.
  std::string text(11, ' ');
  if (attributes & FILE_ATTRIBUTE_ARCHIVE) text[0] = 'A';
  if (attributes & FILE_ATTRIBUTE_SYSTEM) text[3] = 'S';
  if (attributes & FILE_ATTRIBUTE_HIDDEN) text[4] = 'H';
  if (attributes & FILE_ATTRIBUTE_READONLY) text[5] = 'R';
  return text;
}

// This is the compact form used for JSON. It has the same A, S, H, R order as Columns but adds D
// for a directory, so a hidden folder gives "HD".
std::string Letters(uint32_t attributes) {
  std::string letters;
  if (attributes & FILE_ATTRIBUTE_ARCHIVE) letters += 'A';
  if (attributes & FILE_ATTRIBUTE_SYSTEM) letters += 'S';
  if (attributes & FILE_ATTRIBUTE_HIDDEN) letters += 'H';
  if (attributes & FILE_ATTRIBUTE_READONLY) letters += 'R';
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) letters += 'D';
  return letters;
}

// A relative native path is taken from the current folder, as a shell user means it.
std::string Absolute(const std::string& path) {
  // A second character of ':' marks a Windows-view path such as "E:\dir". Empty, Windows-view and
  // native absolute paths are returned unchanged, and so is a relative path when no current folder
  // is known.
  bool windows_view = path.size() >= 2 && path[1] == ':';
  if (path.empty() || path.front() == '/' || windows_view) return path;
  std::string folder = CurrentNativeFolder();
  if (folder.empty()) return path;
  // The separator is added only when the folder lacks one: "/home/u" plus "x" gives "/home/u/x",
  // and "/" plus "x" gives "/x".
  return folder + (folder.back() == '/' ? "" : "/") + path;
}

}  // namespace

// Parses every argument before touching any file, so a usage error changes nothing. It then either
// stores changes or lists attributes for each path, never both in one run.
int RunAttrib(CommandEnv& env, std::vector<std::string>& args) {
  Change change;
  std::vector<std::string> paths;
  bool only_paths = false;
  for (const std::string& arg : args) {
    // After "--", every argument is a path, including ones such as "+R" or "-x".
    if (!only_paths && arg == "--") {
      only_paths = true;
      continue;
    }
    // Only two-character signed arguments are attribute changes, so "-h" works like "-H", and "+Q"
    // is a usage error.
    if (!only_paths && arg.size() == 2 && (arg[0] == '+' || arg[0] == '-')) {
      std::optional<uint32_t> bit = FlagBit(arg[1]);
      if (!bit) throw UsageError("unknown attribute '" + arg + "'");
      (arg[0] == '+' ? change.set : change.clear) |= *bit;
      continue;
    }
    // Any other argument that starts with a dash and is longer than one character is refused. A
    // lone "-" is kept as a path.
    if (!only_paths && arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option '" + arg + "'");
    }
    paths.push_back(arg);
  }
  if (paths.empty()) throw UsageError("no path given");
  // For example, "+R -R" is refused, because the result would depend on the order of applying set
  // and clear.
  if (change.set & change.clear) throw UsageError("an attribute is both set and cleared");

  const Machine& machine = env.machine();
  // Any requested change switches the whole run to storing mode, and nothing is listed.
  bool changing = change.set != 0 || change.clear != 0;
  int status = 0;
  for (const std::string& path : paths) {
    std::string full = Absolute(path);
    uint32_t attributes = GetFileAttributes(machine, full);
    // A path that cannot be read is reported and skipped, and the remaining paths are still
    // handled.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      env.err << "tvx: " << DisplayText(path) << ": no such file\n";
      status = std::max(status, 1);
      continue;
    }
    if (changing) {
      // Only the bits in kStoredAttributes are carried over from the current value. The requested
      // bits are then set and cleared; the order does not matter because overlaps were refused.
      uint32_t wanted = ((attributes & kStoredAttributes) | change.set) & ~change.clear;
      if (!SetFileAttributes(machine, full, wanted)) {
        // errno is read straight after the failing call, before any other call can change it.
        env.err << "tvx: " << AttributeErrorText(errno) << " - " << path << '\n';
        status = 2;
      }
      continue;
    }
    // The round trip through the native form lets a native argument still be shown in the Windows
    // view.
    std::string shown = machine.ToWindows(machine.ToNative(full));
    if (env.json) {
      char value[16];
      // Sixteen bytes hold "0x", up to eight hex digits of a 32-bit value, and the terminator.
      std::snprintf(value, sizeof(value), "0x%x", attributes);
      env.Row({{"path", shown}, {"attributes", Letters(attributes)}, {"value", value}});
    } else {
      env.out << Columns(attributes) << shown << '\n';
    }
  }
  return status;
}

}  // namespace tvx
