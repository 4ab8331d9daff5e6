#pragma once

namespace rnnkit::tools {

// SIGINT, SIGTERM and SIGHUP (and SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2) only set a flag:
// training stops after its current epoch and saves, other commands stop before writing, and
// every command cleans up and leaves no temporary file. SIGXFSZ and SIGPIPE are ignored, so
// a write they would have interrupted fails and is cleaned up. The handlers stay installed
// for the whole run.
void installStopSignals();

// The first stop signal received, or 0.
int stopSignal();

// Throws Stopped when a stop signal has arrived: called before an output is written.
void throwIfStopped();

// The shell's status for a run ended by that signal: 128 + its number (130, 143, 129).
int exitStatusForSignal(int signal);

// Thrown at a safe point once a stop signal arrived; main answers exitStatusForSignal.
struct Stopped {
    int signal = 0;
};

}  // namespace rnnkit::tools
