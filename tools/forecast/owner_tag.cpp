/*
 * Names a process by pid and host, and judges from such a tag whether that process has ended; a
 * malformed tag counts as not ended.
 */
#include "forecast/owner_tag.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace rnnkit::forecast {

namespace {

std::string hostName() {
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return host;
}

}  // namespace

std::string ownerTag() { return std::to_string(::getpid()) + "@" + hostName(); }

bool ownerHasEnded(const std::string& tag) {
    const std::size_t at = tag.find('@');
    if (at == 0 || at == std::string::npos || tag.substr(0, at).find_first_not_of("0123456789") != std::string::npos)
        return false;
    // A pid means nothing on another host.
    if (tag.substr(at + 1) != hostName()) return false;
    const long pid = std::strtol(tag.substr(0, at).c_str(), nullptr, 10);
    // Signal 0 only tests for existence; a reused pid reads as alive.
    return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace rnnkit::forecast
