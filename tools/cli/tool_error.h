#pragma once
#include <stdexcept>
#include <string>

namespace rnnkit::tools {

// A failure the user can act on: main prints its message once and exits non-zero.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace rnnkit::tools
