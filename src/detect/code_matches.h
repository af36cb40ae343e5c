// Code matching of running programs: the processes whose program has one of a list of file
// codes, and the signs the last memory scan credited to one virus (the Context's code matches).
#pragma once

#include <string_view>

#include "base/text_list.h"

namespace tvx {

class Context;
class ProcessTable;
class ScanSink;

// Walks the running processes in snapshot order and compares the file code of each program
// with every code of `codes` (upper case, exact text). For every match i: with `names`, the
// text names[i] + "," + the image name; otherwise the image path (Windows view) when
// `full_path`, else the image name. An empty code matches nothing, so a process whose program
// cannot be read is never credited by an empty code. With a sink, each image path is reported
// as progress and checked with CheckSuspectFile (findings go to the sink); without one (no
// window to post to) neither happens.
TextList ProcessesWithCodes(Context& ctx, const ProcessTable& table, const TextList& codes,
                            const TextList* names, bool full_path, ScanSink* sink = nullptr);

// The signs of every code match that belongs to `virus`: a match belongs to it when
// "NAME,SIGN" in upper case contains the virus name in upper case followed by ','.
TextList CodeMatchesFor(const Context& ctx, std::string_view virus);

}  // namespace tvx
