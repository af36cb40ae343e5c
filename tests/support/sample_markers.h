// The marker lines of the sample worms are body patterns of the shipped signatures. A test binary
// holding one whole would itself be a finding of any scan of the running programs (a memory scan
// by another test running at the same time, or on the machine), so tests put them together when
// they run.
#pragma once

#include <string>

namespace tvx::testing {

// "TVX-SAMPLE-" + kind, e.g. SampleMarker("VBSWORM").
inline std::string SampleMarker(const char* kind) { return std::string("TVX-SAMPLE-") + kind; }

}  // namespace tvx::testing
