// The nearest known name offered for a mistyped option or command.
#include <gtest/gtest.h>

#include "cli/option_suggestion.h"

namespace rnnkit::tools {
namespace {

TEST(OptionSuggestion, OffersTheNearestNameOnlyWhenItIsNearEnough) {
    const std::vector<std::string> known = {"--epochs", "--seed", "--series", "--season", "--warm-up",
                                            "--validation-fraction", "--test-fraction", "-e", "-o", "train", "info"};
    struct Case {
        const char* typed;
        const char* nearest;
    };
    const Case cases[] = {
        {"--epocs", "--epochs"},                             // a letter left out
        {"--seires", "--series"},                            // two letters swapped
        {"--warmup=50", "--warm-up"},                        // the value written with it is not compared
        {"--validaton-fraction", "--validation-fraction"},   // long names allow more slips
        {"--test-fractoin", "--test-fraction"},
        {"trian", "train"},
        {"--frobnicate", ""},                                // nothing near
        {"--sed", "--seed"},
        {"-x", ""},                                          // one letter is near every short option
        {"--epochs", ""},                                    // a known name needs no suggestion
        {"--ensemble-size", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(nearestName(c.typed, known), c.nearest);
    }
}

TEST(OptionSuggestion, EditDistanceCountsInsertionsDeletionsSubstitutionsAndSwaps) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    const Case cases[] = {{"", "", 0},          {"abc", "", 3},          {"", "abc", 3},       {"kitten", "sitting", 3},
                          {"series", "seires", 1}, {"epochs", "epocs", 1}, {"ab", "ba", 1},    {"abc", "abc", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(editDistance(c.a, c.b), c.distance);
        EXPECT_EQ(editDistance(c.b, c.a), c.distance);
    }
}

}  // namespace
}  // namespace rnnkit::tools
