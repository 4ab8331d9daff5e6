#pragma once
#include <string>

namespace rnnkit::forecast {

// "<pid>@<host>" of this process. Written into the name of a staging folder or scratch file,
// it lets a later run tell the leftovers of a killed run on this machine from what a live
// process, or another machine sharing the folder, is still writing.
std::string ownerTag();

// True when tag, as ownerTag writes it, names a process on this host that has ended. A live
// process, one of another user (it answers EPERM), another host or a malformed tag: false.
bool ownerHasEnded(const std::string& tag);

}  // namespace rnnkit::forecast
