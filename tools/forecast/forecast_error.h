#pragma once
#include <stdexcept>
#include <string>

namespace rnnkit::forecast {

// What went wrong, in the classes the C interface answers as status codes.
enum class ErrorKind {
    Settings = 1,  // a setting is unknown, malformed, out of range or contradicts a model
    Data = 2,      // the series cannot be used (message names file, line and column)
    Model = 3,     // not a model folder or weight file, or an incomplete one
    Io = 4,        // a file or folder could not be read or written
    Internal = 5,
};

// The one exception the component throws; the C interface turns it into a status code.
class ForecastError : public std::runtime_error {
public:
    ForecastError(ErrorKind kind, const std::string& message) : std::runtime_error(message), errorKind(kind) {}
    ErrorKind kind() const { return errorKind; }

private:
    ErrorKind errorKind;
};

}  // namespace rnnkit::forecast
