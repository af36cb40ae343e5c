// The run history of the scanning verbs: a recorder standing before the verb's own receiver of
// job events, and the run's end with what the verb left unexamined.
#pragma once

#include <memory>

#include "base/job.h"
#include "cli/command.h"
#include "scan/run_recorder.h"

namespace tvx {

// Begins the record of a run of `kind`; `next` gets every event after it. A history that cannot
// be written is named on stderr and the verb goes on unrecorded.
std::unique_ptr<RunRecorder> StartRecord(CommandEnv& env, const char* kind,
                                         JobEvents* next = nullptr);

// Ends the record with the reasons `left` gives (nothing when it is empty).
void FinishRecord(CommandEnv& env, RunRecorder& recorder, const Unexamined& left = {});

}  // namespace tvx
