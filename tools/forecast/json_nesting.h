#pragma once
#include <string_view>

namespace rnnkit::forecast {

// The deepest nesting of arrays and objects the core reads: its own files need 4 (a manifest's
// hybrid coefficients, a metrics entry's figures). Deeper text is refused before it is parsed,
// because building, printing and freeing a parsed document of it recurse once per level.
inline constexpr int kDeepestJson = 32;

// Whether the brackets outside strings of a JSON text open more than kDeepestJson levels. The
// text need not be valid JSON: the parser judges that afterwards.
bool nestedTooDeeply(std::string_view jsonText);

}  // namespace rnnkit::forecast
