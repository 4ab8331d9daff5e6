#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rnnkit::tools {

// The fewest insertions, deletions, substitutions and swaps of two neighbouring letters that
// turn a into b (a typist's slips: "--seires" is one from "--series").
std::size_t editDistance(std::string_view a, std::string_view b);

// The known name nearest to a mistyped one ("--epocs" -> "--epochs"), when it is near enough to
// be what was meant: at most a third of its letters (and never more than three) differ. An
// option written with its value ("--epocs=20") is compared without it. Empty when none is near,
// and for names of fewer than three letters.
std::string nearestName(const std::string& typed, const std::vector<std::string>& known);

}  // namespace rnnkit::tools
