#pragma once

// Termination signals as an event the main flow waits for, instead of handlers that interrupt
// whatever thread they land on.

namespace skyvane::base {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread started after it. Call
// first thing in main, before any thread exists.
void BlockTerminationSignals();

// Waits until SIGTERM or SIGINT arrives; answers the signal number.
int WaitForTerminationSignal();

}  // namespace skyvane::base
