#pragma once

namespace rnnkit::tools {

// The table printed at the end of rnnkit --help; the README carries the same table.
inline constexpr const char* kExitCodeTable =
    "Exit status:\n"
    "  0    done as asked\n"
    "  1    a file or folder could not be read or written (an existing output is left whole), or another\n"
    "       failure\n"
    "  2    an option is unknown, malformed or out of range, or contradicts the model's settings\n"
    "  3    the data cannot be used: a missing column, a cell that is not a number, a value that is not\n"
    "       finite or too large (the message names file, line and column), too few rows\n"
    "  4    the model or weight file cannot be used: not one, cut short, records missing\n"
    "  5    invert: the row found does not give the wanted outputs (--allow-miss accepts it)\n"
    "  129  stopped by SIGHUP\n"
    "  130  stopped by SIGINT (Ctrl-C)\n"
    "  143  stopped by SIGTERM\n"
    "       On these three signals train stops after the current epoch and saves what was trained (beside\n"
    "       DIR, as DIR.stopped, when DIR holds a model, which stays as it was); the other commands stop\n"
    "       before writing. SIGQUIT, SIGALRM, SIGUSR1 and SIGUSR2 do the same (status 128 + the signal's\n"
    "       number). No temporary file is left behind.\n";

}  // namespace rnnkit::tools
