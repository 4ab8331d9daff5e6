#pragma once
#include <functional>
#include <vector>

namespace rnnkit::forecast {

struct NelderMeadMinimum {
    std::vector<double> point;
    double value = 0.0;
    int evaluations = 0;
};

// Minimises f without derivatives from start, with a first simplex of start plus step along
// each axis, stopping after maxEvaluations or when the values of the simplex lie within
// tolerance * (|best| + 1e-300) of each other. f may answer +inf for a point it refuses.
NelderMeadMinimum minimizeNelderMead(const std::function<double(const std::vector<double>&)>& f, const std::vector<double>& start,
                                     double step, int maxEvaluations, double tolerance);

}  // namespace rnnkit::forecast
