// Code matching of running programs: the processes whose program has one of a list of file
// codes, and the signs a job's memory scan credited to one virus (its ScanState's code matches).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_list.h"
#include "detect/suspect_file.h"

namespace tvx {

class Context;
class Machine;
class ProcessTable;
class FileVerdict;
class JobControl;
struct ScanState;

// Walks the running processes in snapshot order and compares the file code of each program
// with every code of `codes` (upper case, exact text). For every match i: with `names`, the
// text names[i] + "," + the image name; otherwise the image path (Windows view) when
// `full_path`, else the image name. An empty code matches nothing, so a process whose program
// cannot be read is never credited by an empty code. With a job, each image path is reported to
// it as progress and judged (findings are reported to the job and added to `found` when given);
// without one neither happens.
TextList ProcessesWithCodes(Context& ctx, const ProcessTable& table, const TextList& codes,
                            const TextList* names, bool full_path, JobControl* job = nullptr,
                            std::vector<FileThreat>* found = nullptr);

// The SHA-256 (64 lower-case hex digits) of a regular file's bytes, read without following a
// link; nullopt when it cannot be read or is larger than kFileCodeReadLimit.
std::optional<std::string> FileDigest(const Machine& machine, std::string_view path);
// The entries of `paths` whose file has the SHA-256 `digest`. A file code is a CRC-32 that a
// drive can give any file, so what a drive's code finds outside the drive is acted on only when
// it is the very same bytes; an empty digest keeps nothing, and neither is a file of the
// system's own folders ever kept (a drive may carry a copy of one).
TextList WithDigest(const Machine& machine, const std::string& digest, const TextList& paths);

// The signs of every code match that belongs to `virus`: a match belongs to it when
// "NAME,SIGN" in upper case contains the virus name in upper case followed by ','.
TextList CodeMatchesFor(const ScanState& state, std::string_view virus);

}  // namespace tvx
