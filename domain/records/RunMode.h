#pragma once
// The run-mode argument of a continuation run. Only the machine's update record decides whether a
// start returns a key (domain/records/UpdateMachine.h); the argument says only who started it.
#include "domain/records/UpdateMachine.h"

// Only zero against non-zero counts.
constexpr int kResumeFromRunOnce = 1612;  // what the run-once entry passes
constexpr int kResumeFromRecord = 1613;   // set when only the machine's record says so
