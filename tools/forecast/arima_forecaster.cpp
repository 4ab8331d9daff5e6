#include "forecast/arima_forecaster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "forecast/forecast_error.h"
#include "forecast/nelder_mead.h"

namespace rnnkit::forecast {

namespace {

constexpr int kLargestOrder = 2;   // p and q each
constexpr int kMostDifferences = 2;
constexpr double kKpss5Percent = 0.463;
constexpr int kConditioned = kLargestOrder;  // every order's sum of squares starts after as many values
constexpr double kPi = 3.14159265358979323846;

// A non-finite value is taken as the one before it (the first finite one at the start).
std::vector<double> filled(std::vector<double> values) {
    double last = std::numeric_limits<double>::quiet_NaN();
    for (double value : values)
        if (std::isfinite(value)) {
            last = value;
            break;
        }
    for (double& value : values) {
        if (std::isfinite(value)) last = value;
        else value = last;
    }
    return values;
}

std::vector<double> differenced(const std::vector<double>& values, int times) {
    std::vector<double> result = values;
    for (int k = 0; k < times && !result.empty(); ++k) {
        for (std::size_t t = result.size() - 1; t > 0; --t) result[t] -= result[t - 1];
        result.erase(result.begin());
    }
    return result;
}

struct Order {
    int p = 0, q = 0;
    bool constant = false;
};

// The one-step errors of the model over w, e[t] = 0 before kConditioned (or p, when longer).
void residuals(const std::vector<double>& w, double mean, const std::vector<double>& phi, const std::vector<double>& theta,
               std::vector<double>& e) {
    const std::size_t n = w.size();
    e.assign(n, 0.0);
    const std::size_t first = static_cast<std::size_t>(std::max<std::size_t>(kConditioned, phi.size()));
    for (std::size_t t = first; t < n; ++t) {
        double prediction = mean;
        for (std::size_t i = 0; i < phi.size(); ++i) prediction += phi[i] * (w[t - 1 - i] - mean);
        for (std::size_t j = 0; j < theta.size() && j < t; ++j) prediction += theta[j] * e[t - 1 - j];
        e[t] = w[t] - prediction;
    }
}

struct Fit {
    Order order;
    double mean = 0.0;
    std::vector<double> phi, theta;
    double aicc = std::numeric_limits<double>::infinity();
};

// Conditional sum of squares of one order over w, then its AICc (every order conditioned on the
// same first values, so their likelihoods compare).
Fit fitOrder(const std::vector<double>& w, const Order& order) {
    Fit fit;
    fit.order = order;
    const int n = static_cast<int>(w.size());
    const int used = n - kConditioned;
    const int k = order.p + order.q + (order.constant ? 1 : 0) + 1;
    if (used - k - 1 <= 0) return fit;
    double average = 0.0, spread = 0.0;
    for (double value : w) average += value;
    average /= n;
    for (double value : w) spread += (value - average) * (value - average);
    const double scale = spread > 0.0 ? std::sqrt(spread / n) : 1.0;

    std::vector<double> e;
    auto unpack = [&](const std::vector<double>& x, double& mean, std::vector<double>& phi, std::vector<double>& theta) {
        std::size_t at = 0;
        mean = order.constant ? x[at++] * scale : 0.0;
        phi.assign(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + order.p));
        at += static_cast<std::size_t>(order.p);
        theta.assign(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + order.q));
    };
    auto squares = [&](const std::vector<double>& x) {
        double mean;
        std::vector<double> phi, theta, negated;
        unpack(x, mean, phi, theta);
        for (double value : theta) negated.push_back(-value);
        if (!isStationary(phi) || !isStationary(negated)) return std::numeric_limits<double>::infinity();
        residuals(w, mean, phi, theta, e);
        double sum = 0.0;
        for (int t = kConditioned; t < n; ++t) sum += e[static_cast<std::size_t>(t)] * e[static_cast<std::size_t>(t)];
        return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
    };
    std::vector<double> start;
    if (order.constant) start.push_back(average / scale);
    start.resize(start.size() + static_cast<std::size_t>(order.p + order.q), 0.0);
    std::vector<double> best = start;
    double sum = squares(start);
    if (!start.empty()) {
        const NelderMeadMinimum minimum = minimizeNelderMead(squares, start, 0.1, 250 * static_cast<int>(start.size()), 1e-10);
        if (minimum.value < sum) {
            best = minimum.point;
            sum = minimum.value;
        }
    }
    if (!std::isfinite(sum)) return fit;
    unpack(best, fit.mean, fit.phi, fit.theta);
    const double variance = std::max(sum / used, 1e-300);
    const double logLikelihood = -0.5 * used * (std::log(2.0 * kPi * variance) + 1.0);
    fit.aicc = -2.0 * logLikelihood + 2.0 * k + 2.0 * k * (k + 1.0) / (used - k - 1.0);
    return fit;
}

}  // namespace

double kpssStatistic(const std::vector<double>& values) {
    std::vector<double> x;
    for (double value : values)
        if (std::isfinite(value)) x.push_back(value);
    const std::size_t n = x.size();
    if (n < 3) return 0.0;
    double mean = 0.0;
    for (double value : x) mean += value;
    mean /= static_cast<double>(n);
    double partial = 0.0, eta = 0.0, variance = 0.0;
    for (double& value : x) {
        value -= mean;
        partial += value;
        eta += partial * partial;
        variance += value * value;
    }
    const int lags = static_cast<int>(std::trunc(3.0 * std::sqrt(static_cast<double>(n)) / 13.0));
    for (int l = 1; l <= lags; ++l) {
        double sum = 0.0;
        for (std::size_t t = static_cast<std::size_t>(l); t < n; ++t) sum += x[t] * x[t - static_cast<std::size_t>(l)];
        variance += 2.0 * (1.0 - l / (lags + 1.0)) * sum;
    }
    variance /= static_cast<double>(n);
    if (!(variance > 0.0)) return 0.0;
    return eta / (static_cast<double>(n) * static_cast<double>(n)) / variance;
}

bool isStationary(const std::vector<double>& a) {
    // Stepping the Durbin-Levinson recursion down: every partial autocorrelation inside (-1, 1).
    std::vector<double> current = a;
    for (std::size_t k = current.size(); k > 0; --k) {
        const double kappa = current[k - 1];
        if (!std::isfinite(kappa) || std::fabs(kappa) >= 1.0) return false;
        std::vector<double> lower(k - 1);
        for (std::size_t i = 0; i + 1 < k; ++i) lower[i] = (current[i] + kappa * current[k - 2 - i]) / (1.0 - kappa * kappa);
        current = lower;
    }
    return true;
}

std::string ArimaForecaster::name() const {
    std::string text = "arima(" + std::to_string(phi.size()) + "," + std::to_string(d) + "," + std::to_string(theta.size()) + ")";
    if (withConstant) text += d == 0 ? " with mean" : " with drift";
    return text;
}

void ArimaForecaster::fit(const std::vector<double>& values, int fitEnd, int period) {
    checkFitArguments(values, fitEnd, period);
    deseasonalisation = SeasonalDecomposition();
    if (!isNearlyConstant(values, 0, fitEnd))
        deseasonalisation = SeasonalDecomposition::fit(values, fitEnd, period, SeasonalDecomposition::Form::Multiplicative);
    const std::vector<double> y = filled(deseasonalisation.adjusted(values, fitEnd));
    if (!std::isfinite(y.front())) throw ForecastError(ErrorKind::Data, "the arima forecaster has no finite value to fit");
    d = 0;
    while (d < kMostDifferences && static_cast<int>(y.size()) - d > 20 && kpssStatistic(differenced(y, d)) > kKpss5Percent) ++d;
    const std::vector<double> w = differenced(y, d);
    Fit best;
    for (int p = 0; p <= kLargestOrder; ++p)
        for (int q = 0; q <= kLargestOrder; ++q)
            for (bool constant : {false, true}) {
                if (constant && d == kMostDifferences) continue;
                const Fit candidate = fitOrder(w, {p, q, constant});
                if (candidate.aicc < best.aicc) best = candidate;
            }
    phi = best.phi;
    theta = best.theta;
    c = best.mean;
    withConstant = best.order.constant;
    fitted = true;
}

std::vector<double> ArimaForecaster::forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const {
    if (!fitted) throw ForecastError(ErrorKind::Settings, "the arima forecaster is not fitted");
    checkOriginArguments(values, begin, end, horizon);
    const std::size_t h = static_cast<std::size_t>(horizon);
    std::vector<double> forecasts(static_cast<std::size_t>(end - begin) * h, std::numeric_limits<double>::quiet_NaN());
    if (end == begin) return forecasts;
    const std::vector<double> y = filled(deseasonalisation.adjusted(values, end - 1));
    const std::vector<double> w = differenced(y, d);
    std::vector<double> e;
    residuals(w, c, phi, theta, e);
    std::vector<double> path(h);
    for (int o = begin; o < end; ++o) {
        double* row = forecasts.data() + static_cast<std::size_t>(o - begin) * h;
        const int known = o - d;  // differences known at origin o
        if (known < 1 || !std::isfinite(y[static_cast<std::size_t>(o - 1)])) {
            std::fill(row, row + h, o >= 1 && std::isfinite(y[static_cast<std::size_t>(o - 1)]) ? y[static_cast<std::size_t>(o - 1)]
                                                                                                  : std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        // Differences ahead: known ones before the origin, forecasts after; future errors 0.
        auto wAt = [&](long long t) { return t < known ? w[static_cast<std::size_t>(t)] : path[static_cast<std::size_t>(t - known)]; };
        auto eAt = [&](long long t) { return t < known && t >= 0 ? e[static_cast<std::size_t>(t)] : 0.0; };
        for (std::size_t s = 0; s < h; ++s) {
            const long long t = known + static_cast<long long>(s);
            double prediction = c;
            for (std::size_t i = 0; i < phi.size(); ++i)
                if (t - 1 - static_cast<long long>(i) >= 0) prediction += phi[i] * (wAt(t - 1 - static_cast<long long>(i)) - c);
            for (std::size_t j = 0; j < theta.size(); ++j) prediction += theta[j] * eAt(t - 1 - static_cast<long long>(j));
            path[s] = prediction;
        }
        // Integrated back: the last value and, for d = 2, the last change at the origin.
        double value = y[static_cast<std::size_t>(o - 1)];
        double change = d == 2 ? value - y[static_cast<std::size_t>(o - 2)] : 0.0;
        for (std::size_t s = 0; s < h; ++s) {
            if (d == 0) {
                value = path[s];
            } else if (d == 1) {
                value += path[s];
            } else {
                change += path[s];
                value += change;
            }
            row[s] = value;
        }
    }
    deseasonalisation.restoreForecasts(forecasts, begin, horizon);
    return forecasts;
}

std::unique_ptr<ClassicalForecaster> makeArima() { return std::make_unique<ArimaForecaster>(); }

}  // namespace rnnkit::forecast
