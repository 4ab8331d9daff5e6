/*
 * Finds the known option name closest to a mistyped one by scoring each candidate with an edit
 * distance and keeping the lowest within a limit.
 */
#include "cli/option_suggestion.h"

#include <algorithm>

namespace rnnkit::tools {

std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j]: the distance from a's first i letters to b's first j.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap of neighbours costs 1 here: "ab" to "ba" would otherwise take two edits.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string nearestName(const std::string& typed, const std::vector<std::string>& known) {
    const std::string_view name = std::string_view(typed).substr(0, typed.find('='));
    const std::string_view letters = name.substr(std::min(name.find_first_not_of('-'), name.size()));
    if (letters.size() < 3) return {};  // every short option is one letter from any other
    // Three to five letters allow 1 slip, six to eight allow 2, nine or more allow 3.
    const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, letters.size() / 3));
    std::string nearest;
    std::size_t best = allowed + 1;
    for (const std::string& candidate : known) {
        const std::size_t distance = editDistance(name, candidate);
        // An exact match is skipped, and the strict comparison keeps the first of equally near
        // names.
        if (distance > 0 && distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

}  // namespace rnnkit::tools
