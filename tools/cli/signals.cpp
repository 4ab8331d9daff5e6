#include "cli/signals.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace rnnkit::tools {

namespace {

volatile std::sig_atomic_t receivedSignal = 0;

extern "C" void onStopSignal(int signal) {
    if (receivedSignal == 0) receivedSignal = signal;
}

}  // namespace

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on standard input returns, so a stop is not stuck there.
    action.sa_flags = 0;
    // Every other signal that would end the run does the same, so that it too cleans up.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) sigaction(signal, &action, nullptr);
    // A file grown past its limit or a pipe whose reader left: the write fails instead, and
    // the failure path removes what the run made.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

int stopSignal() { return receivedSignal; }

void throwIfStopped() {
    if (receivedSignal != 0) throw Stopped{receivedSignal};
}

int exitStatusForSignal(int signal) { return 128 + signal; }

}  // namespace rnnkit::tools
