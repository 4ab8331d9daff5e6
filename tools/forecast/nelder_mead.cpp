/*
 * Searches for a minimum by moving a simplex of d + 1 points downhill, using only function values.
 * Each round sorts the points and tries to replace the worst by one on the line through it and the
 * centroid of the others; if that fails, the points shrink towards the best. The lowest point at
 * the end is returned with the number of calls made to f.
 */
#include "forecast/nelder_mead.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rnnkit::forecast {

NelderMeadMinimum minimizeNelderMead(const std::function<double(const std::vector<double>&)>& f, const std::vector<double>& start,
                                     double step, int maxEvaluations, double tolerance) {
    const std::size_t d = start.size();
    NelderMeadMinimum result;
    // simplex holds d + 1 points of d coordinates, values[i] is f at point i.
    std::vector<std::vector<double>> simplex(d + 1, start);
    std::vector<double> values(d + 1);
    for (std::size_t i = 0; i < d; ++i) simplex[i + 1][i] += step;
    for (std::size_t i = 0; i <= d; ++i) values[i] = f(simplex[i]);
    int evaluations = static_cast<int>(d + 1);
    std::vector<std::size_t> order(d + 1);
    std::vector<double> centroid(d), trial(d), second(d);
    // t is the place relative to the centroid: with centroid 2 and worst 5, t = -1 reflects to -1,
    // -2 expands to -4 and 0.5 contracts to 3.5.
    const auto along = [&](double t, std::vector<double>& into, const std::vector<double>& worst) {
        for (std::size_t j = 0; j < d; ++j) into[j] = centroid[j] + t * (worst[j] - centroid[j]);
    };
    while (d > 0) {
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
        const std::size_t best = order.front(), worst = order.back(), nextWorst = order[d - 1];
        const double spread = values[worst] - values[best];
        // The budget is tested once a round, so a round that shrinks can overrun it by up to d + 1
        // calls. An infinite spread never counts as converged.
        if (evaluations >= maxEvaluations || (std::isfinite(spread) && spread <= tolerance * (std::fabs(values[best]) + 1e-300)))
            break;
        std::fill(centroid.begin(), centroid.end(), 0.0);
        for (std::size_t i = 0; i <= d; ++i)
            if (i != worst)
                for (std::size_t j = 0; j < d; ++j) centroid[j] += simplex[i][j] / static_cast<double>(d);
        along(-1.0, trial, simplex[worst]);
        const double reflected = f(trial);
        ++evaluations;
        if (reflected < values[best]) {
            along(-2.0, second, simplex[worst]);
            const double expanded = f(second);
            ++evaluations;
            if (expanded < reflected) {
                simplex[worst] = second;
                values[worst] = expanded;
            } else {
                simplex[worst] = trial;
                values[worst] = reflected;
            }
            continue;
        }
        // A point no better than the second worst would just be the worst of the next round, so it
        // is not taken as it is.
        if (reflected < values[nextWorst]) {
            simplex[worst] = trial;
            values[worst] = reflected;
            continue;
        }
        // Contract towards the better of the worst point and its reflection.
        const bool outside = reflected < values[worst];
        along(outside ? -0.5 : 0.5, second, simplex[worst]);
        const double contracted = f(second);
        ++evaluations;
        if (contracted < std::min(reflected, values[worst])) {
            simplex[worst] = second;
            values[worst] = contracted;
            continue;
        }
        for (std::size_t i = 0; i <= d; ++i) {
            // The best point stays put with its known value, so a shrink cannot lose it.
            if (i == best) continue;
            for (std::size_t j = 0; j < d; ++j) simplex[i][j] = simplex[best][j] + 0.5 * (simplex[i][j] - simplex[best][j]);
            values[i] = f(simplex[i]);
            ++evaluations;
        }
    }
    // Found afresh because the sort never runs when d is 0; f(start) is then the answer.
    const std::size_t best = static_cast<std::size_t>(std::min_element(values.begin(), values.end()) - values.begin());
    result.point = simplex[best];
    result.value = values[best];
    result.evaluations = evaluations;
    return result;
}

}  // namespace rnnkit::forecast
