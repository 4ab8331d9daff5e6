#pragma once
#include <stdexcept>
#include <string>

namespace rnnkit::tools {

// The program's exit statuses; main prints the table in --help (kept beside it there).
enum class ExitCode {
    Done = 0,
    Failure = 1,  // a file could not be read or written, or another failure
    Usage = 2,    // an option is unknown, malformed, out of range or contradicts the model
    Data = 3,     // the data cannot be used (the message names file, line and column)
    Model = 4,    // the model or weight file cannot be used (not one, cut short, records missing)
    Missed = 5,   // invert: the row found does not give the wanted outputs
};

// A failure the user can act on: main prints its message once and exits with its code.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, ExitCode code = ExitCode::Failure)
        : std::runtime_error(message), exitCode(code) {}
    ExitCode code() const { return exitCode; }

private:
    ExitCode exitCode;
};

}  // namespace rnnkit::tools
