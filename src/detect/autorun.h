// What a drive's Autorun.inf would start: its [Autorun] entries, the list of target files (each
// confined to the drive), the first program or script among them, and the run's autorun virus
// code taken from the fixed drives.
//
// Targets. Of the entries whose key or value holds "command" or "shellexecute" (any case), the
// value is reduced to the file it starts: "wscript.exe" and "rundll32.exe" are taken out once,
// the text is cut at the first blank and at the first comma, slashes are normalised and a ".\"
// in front is dropped. The root is put before it; the list holds each path once (letter case
// ignored) and ends with root + "Autorun.inf", which is always there.
//
// The file comes from an untrusted drive and the drive scans delete what it names, so a target
// must name exactly one file below the root: a leading '\' stands for the root itself (as on
// Windows) and is dropped; a target that is then empty, ends in '\', has an empty, "." or ".."
// component, holds ':' (a drive of its own, a stream), '*' or '?' (wildcards), or a control
// character is left out of the list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"

namespace tvx {

class Context;
class Machine;
struct ScanState;

struct AutorunEntry {
  std::string key;
  std::string value;
};

// The entries of section "Autorun" of root + "Autorun.inf" (found in any letter case) in file
// order, each key once with its first value, by the INI rules of platform/ini.h. A missing file,
// a folder, a link or any other special file has none; only the first 64 MiB are read.
std::vector<AutorunEntry> ReadAutorunEntries(const Machine& machine, std::string_view root);

// Every '/' or '\' becomes '\', and a run of them a single '\'.
std::string NormalizeSlashes(std::string_view text);

// The target list of a drive root ("E:\"; "E:" is taken as "E:\").
TextList GetAutorunTargets(const Machine& machine, std::string_view root);

// The benign-marker test: true when the root holds a regular file "Autorun.inf" (a folder or a
// link of that name does not count) and none of its [Autorun] entries, as "key=value" in lower
// case, holds ".ico", "launchu3.exe" or the name of this program or its related programs. A
// file without the section, or with an empty one, is suspicious.
bool IsSuspiciousAutorun(const Machine& machine, std::string_view root);

// The first target that is a regular file (never a link or folder) and whose lower-case path
// contains ".exe", ".vbs" or ".vbe" anywhere; empty when there is none.
std::string FirstScriptTarget(const Machine& machine, const TextList& targets);

// The file code of the first script target of the ready fixed drives whose Autorun.inf is
// suspicious (a benign one never makes a legitimate program a virus), in letter order. Once
// found it is kept in the job's `state` for the rest of the run; until then every call looks
// again. A target whose code is that of an empty or unreadable file ("0000") identifies nothing
// and is passed over. The SHA-256 of the target is kept beside the code (autorun_virus_digest):
// a code any file can be forged to have never acts alone on a file outside that drive.
std::string AutorunVirusCode(const Context& context, ScanState& state);
// The same look without any memory: what the fixed drives give now.
std::string ReadAutorunVirusCode(const Context& context);

}  // namespace tvx
