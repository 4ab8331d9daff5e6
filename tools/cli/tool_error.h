#pragma once
#include <stdexcept>
#include <string>

#include "forecast/limits.h"

namespace rnnkit::tools {

// The program's exit statuses; main prints the table in --help (kept beside it there).
// The statuses a fault of the forecasting component can cause come from its table, which the
// Python package reads too.
enum class ExitCode {
    Done = 0,
    Failure = forecast::kExitFailure,  // a file could not be read or written, or another failure
    Usage = forecast::kExitSettings,   // an option is unknown, malformed, out of range or contradicts the model
    Data = forecast::kExitData,        // the data cannot be used (the message names file, line and column)
    Model = forecast::kExitModel,      // the model or weight file cannot be used (not one, cut short, records missing)
    Missed = 5,                        // invert: the row found does not give the wanted outputs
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
