#include "cli/option_suggestion.h"

#include <algorithm>

namespace rnnkit::tools {

std::size_t editDistance(std::string_view a, std::string_view b) {
    // One row of the table at a time: previous[j] is the distance from a[0..i) to b[0..j).
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string nearestName(const std::string& typed, const std::vector<std::string>& known) {
    const std::string_view name = std::string_view(typed).substr(0, typed.find('='));
    const std::string_view letters = name.substr(std::min(name.find_first_not_of('-'), name.size()));
    if (letters.size() < 3) return {};  // every short option is one letter from any other
    const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, letters.size() / 3));
    std::string nearest;
    std::size_t best = allowed + 1;
    for (const std::string& candidate : known) {
        const std::size_t distance = editDistance(name, candidate);
        if (distance > 0 && distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

}  // namespace rnnkit::tools
