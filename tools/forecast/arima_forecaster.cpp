/*
 * Fits seasonal and plain ARIMA models by conditional least squares, picks the order with the
 * least AICc, and forecasts from a range of origins. Fitting settles the season, the logarithms
 * and the differencing, then hands the differenced series to a search that runs a Nelder-Mead
 * minimisation per order. Forecasting repeats the same preparation with the stored settings,
 * predicts the differences ahead and integrates them back to the level of the series. It therefore
 * needs a completed fit, and both sides must agree on the preparation, the differencing and the
 * index from which errors are computed.
 */
#include "forecast/arima_forecaster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include "forecast/forecast_error.h"
#include "forecast/nelder_mead.h"

namespace rnnkit::forecast {

namespace {

// These two limits also fix how many leading values each fit is conditioned on, so raising them
// shortens the usable series for every order.
constexpr int kLargestOrder = 2;          // p and q each
constexpr int kLargestSeasonalOrder = 1;  // P and Q each
constexpr int kMostDifferences = 2;       // d + D
// A KPSS statistic above this makes fit take one more ordinary difference.
constexpr double kKpss5Percent = 0.463;
// A seasonal strength above this makes fit take the one seasonal difference.
constexpr double kSeasonalDifferenceStrength = 0.64;
constexpr int kLongestSeasonalPeriod = 24;
constexpr int kSeasonsForTerms = 4;  // of history before a season gets terms of its own
constexpr double kPi = 3.14159265358979323846;

// A non-finite value is taken as the one before it (the first finite one at the start).
std::vector<double> filled(std::vector<double> values) {
    // Remains NaN if no value is finite, so the whole result is NaN and callers need to test only
    // one element. Otherwise {NaN, 3, inf, 5} becomes {3, 3, 3, 5}.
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

// The coefficients of (1 - B)^d (1 - B^m)^D, lag 0 first.
std::vector<double> differencing(int d, int D, int m) {
    std::vector<double> delta = {1.0};
    // Multiplies delta by (1 - B^lag). For d = 1, D = 1, m = 4 the result is {1, -1, 0, 0, -1, 1},
    // of length 1 + d + D m = 6.
    const auto times = [&](int lag) {
        std::vector<double> next(delta.size() + static_cast<std::size_t>(lag), 0.0);
        for (std::size_t k = 0; k < delta.size(); ++k) {
            next[k] += delta[k];
            next[k + static_cast<std::size_t>(lag)] -= delta[k];
        }
        delta = next;
    };
    for (int k = 0; k < d; ++k) times(1);
    for (int k = 0; k < D; ++k) times(m);
    return delta;
}

// w[i] = sum_k delta[k] y[i + L - k], L = delta.size() - 1.
std::vector<double> differenced(const std::vector<double>& y, const std::vector<double>& delta) {
    // The first lags values have no full history and are dropped: {1, 4, 9} with {1, -1} gives {3,
    // 5}. A series no longer than lags gives an empty result.
    const std::size_t lags = delta.size() - 1;
    std::vector<double> w;
    for (std::size_t t = lags; t < y.size(); ++t) {
        double value = 0.0;
        for (std::size_t k = 0; k < delta.size(); ++k) value += delta[k] * y[t - k];
        w.push_back(value);
    }
    return w;
}

struct Order {
    int p = 0, q = 0, P = 0, Q = 0;
    bool constant = false;
    // One member list serves both the map ordering and the equality test in searchSeasonal, so a
    // new member belongs here too. The tuple holds references and must not outlive the order.
    auto tied() const { return std::tie(p, q, P, Q, constant); }
    bool operator<(const Order& other) const { return tied() < other.tied(); }
};

// One lag of an expanded polynomial: the prediction adds coefficient times the value (or error)
// lag steps back.
struct Term {
    int lag;
    double coefficient;
};

// The prediction terms of a product of a short and a seasonal factor: the AR side
// (1 - sum phi_i B^i)(1 - Phi B^m) predicts with phi_i, Phi and -phi_i Phi (cross = -1), the MA
// side (1 + sum theta_j B^j)(1 + Theta B^m) with theta_j, Theta and theta_j Theta (cross = +1).
std::vector<Term> expandedTerms(const std::vector<double>& small, const std::vector<double>& seasonal, int m, double cross) {
    // With phi = 0.5, Phi = 0.4, m = 12 and cross = -1 the terms are lag 1 with 0.5, lag 12 with
    // 0.4 and lag 13 with -0.2.
    std::vector<Term> terms;
    for (std::size_t i = 0; i < small.size(); ++i) terms.push_back({static_cast<int>(i) + 1, small[i]});
    for (double big : seasonal) {
        terms.push_back({m, big});
        for (std::size_t i = 0; i < small.size(); ++i) terms.push_back({static_cast<int>(i) + 1 + m, cross * small[i] * big});
    }
    return terms;
}
std::vector<Term> arTerms(const std::vector<double>& phi, const std::vector<double>& seasonal, int m) {
    return expandedTerms(phi, seasonal, m, -1.0);
}
std::vector<Term> maTerms(const std::vector<double>& theta, const std::vector<double>& seasonal, int m) {
    return expandedTerms(theta, seasonal, m, 1.0);
}

// The one-step errors of the model over w, e[t] = 0 before first.
void residuals(const std::vector<double>& w, double mean, const std::vector<Term>& ar, const std::vector<Term>& ma, std::size_t first,
               std::vector<double>& e) {
    // The AR terms index w without a bounds check, so first must be at least the largest AR lag.
    // The MA terms are checked, and t must run upwards because they read errors computed earlier
    // in the same loop.
    const std::size_t n = w.size();
    e.assign(n, 0.0);
    for (std::size_t t = first; t < n; ++t) {
        double prediction = mean;
        for (const Term& term : ar) prediction += term.coefficient * (w[t - static_cast<std::size_t>(term.lag)] - mean);
        for (const Term& term : ma)
            if (static_cast<std::size_t>(term.lag) <= t) prediction += term.coefficient * e[t - static_cast<std::size_t>(term.lag)];
        e[t] = w[t] - prediction;
    }
}

struct Fit {
    Order order;
    double mean = 0.0;
    std::vector<double> phi, theta, seasonalPhi, seasonalTheta;
    // Infinity marks an order that could not be fitted, and it loses every comparison with a
    // finite AICc.
    double aicc = std::numeric_limits<double>::infinity();
};

// Conditional sum of squares of one order over w from value `first` on, then its AICc (every
// order conditioned on the same first values, so their likelihoods compare).
Fit fitOrder(const std::vector<double>& w, const Order& order, int m, int first) {
    Fit fit;
    fit.order = order;
    const int n = static_cast<int>(w.size());
    const int used = n - first;
    // Counts the coefficients, the constant if there is one, and the error variance.
    const int k = order.p + order.q + order.P + order.Q + (order.constant ? 1 : 0) + 1;
    // The AICc divides by used - k - 1. With 20 values and first = 14, six are used; order (2, 2,
    // 1, 1) with a constant has k = 8, so it is returned unfitted. An empty w leaves here as well,
    // before the division by n.
    if (used - k - 1 <= 0) return fit;
    double average = 0.0, spread = 0.0;
    for (double value : w) average += value;
    average /= n;
    for (double value : w) spread += (value - average) * (value - average);
    // The mean is optimised in units of the standard deviation of w, which puts it on a scale
    // comparable to the coefficients. A constant series uses 1 to avoid dividing by zero.
    const double scale = spread > 0.0 ? std::sqrt(spread / n) : 1.0;

    std::vector<double> e;
    // Fixes the layout of the parameter vector: the mean if there is a constant, then phi,
    // seasonal phi, theta and seasonal theta. The order of these calls matters, since each take
    // moves the shared iterator on.
    auto unpack = [&](const std::vector<double>& x, Fit& into) {
        auto at = x.begin();
        const auto take = [&](int count) {
            std::vector<double> part(at, at + count);
            at += count;
            return part;
        };
        into.mean = order.constant ? *at++ * scale : 0.0;
        into.phi = take(order.p);
        into.seasonalPhi = take(order.P);
        into.theta = take(order.q);
        into.seasonalTheta = take(order.Q);
    };
    // The MA polynomial 1 + theta B is an AR polynomial with the sign turned, so the stationarity
    // test serves for both.
    const auto invertible = [](const std::vector<double>& ma) {
        std::vector<double> negated;
        for (double value : ma) negated.push_back(-value);
        return isStationary(negated);
    };
    // The objective of the minimiser. Inadmissible coefficients cost infinity, which keeps the
    // search inside the stationary and invertible region without explicit bounds. The buffer e is
    // reused, since residuals resets it on each call.
    auto squares = [&](const std::vector<double>& x) {
        Fit trial;
        unpack(x, trial);
        if (!isStationary(trial.phi) || !isStationary(trial.seasonalPhi) || !invertible(trial.theta) || !invertible(trial.seasonalTheta))
            return std::numeric_limits<double>::infinity();
        residuals(w, trial.mean, arTerms(trial.phi, trial.seasonalPhi, m), maTerms(trial.theta, trial.seasonalTheta, m),
                  static_cast<std::size_t>(first), e);
        double sum = 0.0;
        for (int t = first; t < n; ++t) sum += e[static_cast<std::size_t>(t)] * e[static_cast<std::size_t>(t)];
        return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
    };
    std::vector<double> start;
    if (order.constant) start.push_back(average / scale);
    // Zero coefficients pass both the stationarity and the invertibility test, so the start is an
    // admissible point.
    start.resize(start.size() + static_cast<std::size_t>(order.p + order.q + order.P + order.Q), 0.0);
    std::vector<double> best = start;
    double sum = squares(start);
    // Order (0, 0, 0, 0) without a constant has nothing to optimise, and its sum is already known.
    if (!start.empty()) {
        const NelderMeadMinimum minimum = minimizeNelderMead(squares, start, 0.1, 250 * static_cast<int>(start.size()), 1e-10);
        // Only an improvement is taken, so the result is never worse than the start.
        if (minimum.value < sum) {
            best = minimum.point;
            sum = minimum.value;
        }
    }
    if (!std::isfinite(sum)) return fit;
    unpack(best, fit);
    // The floor keeps the logarithm finite when the model fits the series exactly.
    const double variance = std::max(sum / used, 1e-300);
    const double logLikelihood = -0.5 * used * (std::log(2.0 * kPi * variance) + 1.0);
    // The last term is the small-sample correction: with 50 values used and k = 3 it adds 24 / 46,
    // about 0.52, to the plain penalty of 6.
    fit.aicc = -2.0 * logLikelihood + 2.0 * k + 2.0 * k * (k + 1.0) / (used - k - 1.0);
    return fit;
}

// The least AICc over every non-seasonal order up to kLargestOrder.
Fit searchNonSeasonal(const std::vector<double>& w, bool constantAllowed) {
    // If no order can be fitted this default comes back: no coefficients and a mean of zero. On
    // equal AICc the order tried first stays.
    Fit best;
    for (int p = 0; p <= kLargestOrder; ++p)
        for (int q = 0; q <= kLargestOrder; ++q)
            for (bool constant : {false, true}) {
                if (constant && !constantAllowed) continue;
                const Fit candidate = fitOrder(w, {p, q, 0, 0, constant}, 1, kLargestOrder);
                if (candidate.aicc < best.aicc) best = candidate;
            }
    return best;
}

// A stepwise search from four starting orders, as auto.arima does: each round tries every
// order one step from the best (p, q, P, Q and the pairs up or down, the constant on or off)
// and moves to the best of them until none lowers the AICc.
Fit searchSeasonal(const std::vector<double>& w, int m, bool constantAllowed) {
    // The largest AR lag an order can reach, p plus P seasons: 14 for m = 12. residuals relies on
    // this to stay inside w.
    const int first = kLargestOrder + kLargestSeasonalOrder * m;
    // Neighbourhoods of successive rounds overlap, so each order is fitted once and then skipped.
    std::map<Order, Fit> tried;
    Fit best;
    const auto consider = [&](Order order) {
        if (order.p < 0 || order.q < 0 || order.P < 0 || order.Q < 0 || order.p > kLargestOrder || order.q > kLargestOrder ||
            order.P > kLargestSeasonalOrder || order.Q > kLargestSeasonalOrder || (order.constant && !constantAllowed) ||
            tried.count(order))
            return;
        const Fit fit = fitOrder(w, order, m, first);
        tried.emplace(order, fit);
        if (fit.aicc < best.aicc) best = fit;
    };
    // When the constant is not allowed, consider rejects all but the last of these, and the search
    // grows from that one.
    for (const Order& order : {Order{2, 2, 1, 1, true}, Order{0, 0, 0, 0, true}, Order{1, 0, 1, 0, true}, Order{0, 1, 0, 1, true},
                               Order{0, 0, 0, 0, false}})
        consider(order);
    Order from;
    do {
        // Copied because best may move during the round, while all steps must start from the same
        // order. The loop ends since best moves only on a strictly lower AICc and the set of
        // orders is finite.
        from = best.order;
        for (int step : {-1, 1}) {
            consider({from.p + step, from.q, from.P, from.Q, from.constant});
            consider({from.p, from.q + step, from.P, from.Q, from.constant});
            consider({from.p, from.q, from.P + step, from.Q, from.constant});
            consider({from.p, from.q, from.P, from.Q + step, from.constant});
            consider({from.p + step, from.q + step, from.P, from.Q, from.constant});
            consider({from.p, from.q, from.P + step, from.Q + step, from.constant});
        }
        consider({from.p, from.q, from.P, from.Q, !from.constant});
    } while (!(from.tied() == best.order.tied()));
    return best;
}

}  // namespace

double kpssStatistic(const std::vector<double>& values) {
    std::vector<double> x;
    for (double value : values)
        if (std::isfinite(value)) x.push_back(value);
    const std::size_t n = x.size();
    // Zero lies below the critical value, so a series this short is never differenced on account
    // of this test.
    if (n < 3) return 0.0;
    double mean = 0.0;
    for (double value : x) mean += value;
    mean /= static_cast<double>(n);
    double partial = 0.0, eta = 0.0, variance = 0.0;
    // Centres x in place, which the autocovariance sums below depend on, while eta collects the
    // squared partial sums.
    for (double& value : x) {
        value -= mean;
        partial += value;
        eta += partial * partial;
        variance += value * value;
    }
    // The bandwidth of the long-run variance: 100 values give 30 / 13, cut to 2 lags. The weights
    // below then are 2/3 for lag 1 and 1/3 for lag 2, doubled to count both directions.
    const int lags = static_cast<int>(std::trunc(3.0 * std::sqrt(static_cast<double>(n)) / 13.0));
    for (int l = 1; l <= lags; ++l) {
        double sum = 0.0;
        for (std::size_t t = static_cast<std::size_t>(l); t < n; ++t) sum += x[t] * x[t - static_cast<std::size_t>(l)];
        variance += 2.0 * (1.0 - l / (lags + 1.0)) * sum;
    }
    variance /= static_cast<double>(n);
    // A constant series has no variance to divide by and counts as stationary; the negated
    // comparison catches NaN too.
    if (!(variance > 0.0)) return 0.0;
    return eta / (static_cast<double>(n) * static_cast<double>(n)) / variance;
}

bool isStationary(const std::vector<double>& a) {
    // Stepping the Durbin-Levinson recursion down: every partial autocorrelation inside (-1, 1).
    std::vector<double> current = a;
    for (std::size_t k = current.size(); k > 0; --k) {
        const double kappa = current[k - 1];
        // The finite test is needed on its own, since a NaN would pass the comparison with 1. An
        // empty vector never gets here and is stationary.
        if (!std::isfinite(kappa) || std::fabs(kappa) >= 1.0) return false;
        std::vector<double> lower(k - 1);
        // For {0.8, 0.3} kappa is 0.3 and the lower coefficient (0.8 + 0.24) / 0.91 = 1.14, so the
        // next round refuses it. For {0.5, 0.3} it is 0.65 / 0.91 = 0.71, which passes.
        for (std::size_t i = 0; i + 1 < k; ++i) lower[i] = (current[i] + kappa * current[k - 2 - i]) / (1.0 - kappa * kappa);
        current = lower;
    }
    return true;
}

std::string ArimaForecaster::name() const {
    const auto triple = [](std::size_t a, int b, std::size_t c) {
        std::string text(1, '(');
        text.append(std::to_string(a)).append(1, ',').append(std::to_string(b)).append(1, ',').append(std::to_string(c));
        return text.append(1, ')');
    };
    // Gives for example "arima(2,1,1)(1,0,1)[12] with drift". The constant is the mean of the
    // differenced series, hence a mean without differencing and a drift with it.
    std::string text = "arima" + triple(phi.size(), d, theta.size());
    if (m > 1) text += triple(seasonalPhi.size(), D, seasonalTheta.size()) + "[" + std::to_string(m) + "]";
    if (withConstant) text += d + D == 0 ? " with mean" : " with drift";
    if (logarithms) text += " on logarithms";
    return text;
}

void ArimaForecaster::fit(const std::vector<double>& values, int fitEnd, int period) {
    checkFitArguments(values, fitEnd, period);
    // Clears the season of an earlier fit, which prepared would otherwise still take out.
    deseasonalisation = SeasonalDecomposition();
    const bool constant = isNearlyConstant(values, 0, fitEnd);
    // Short seasons get seasonal terms of their own; longer ones would make every fit slow and
    // need many seasons of history, so they are taken out by the decomposition instead.
    m = !constant && period >= 2 && period <= kLongestSeasonalPeriod && fitEnd >= kSeasonsForTerms * period ? period : 1;
    // Reached with a period above 24 or with fewer than four seasons: a period of 12 with 40
    // values needs 48 and so ends up here.
    if (!constant && m == 1)
        deseasonalisation = SeasonalDecomposition::fit(values, fitEnd, period, SeasonalDecomposition::Form::Multiplicative);
    // A season whose swing grows with the level is modelled on the logarithms, where it is additive.
    logarithms = m > 1 && SeasonalDecomposition::fit(values, fitEnd, m).multiplicative;
    // prepared reads deseasonalisation and logarithms, so both have to be settled before this
    // call.
    const std::vector<double> y = prepared(values, fitEnd);
    // filled leaves a non-finite first value only when there is no finite one at all.
    if (!std::isfinite(y.front())) throw ForecastError(ErrorKind::Data, "the arima forecaster has no finite value to fit");
    D = m > 1 && seasonalStrength(y, static_cast<int>(y.size()), m) > kSeasonalDifferenceStrength ? 1 : 0;
    // d rises while the KPSS test still finds the series non-stationary, up to two differences in
    // all and only while more than 20 values remain. With D = 1 at most one ordinary difference
    // follows.
    d = 0;
    const auto rest = [&] { return static_cast<int>(y.size()) - d - D * m; };
    while (d + D < kMostDifferences && rest() > 20 && kpssStatistic(differenced(y, differencing(d, D, m))) > kKpss5Percent) ++d;
    const std::vector<double> w = differenced(y, differencing(d, D, m));
    // After two differences a constant would stand for a quadratic trend, which runs away in long
    // forecasts.
    const bool constantAllowed = d + D < kMostDifferences;
    // Kept for forecasting, which has to start its errors at the same index as the fit did.
    conditioned = m > 1 ? kLargestOrder + kLargestSeasonalOrder * m : kLargestOrder;
    const Fit best = m > 1 ? searchSeasonal(w, m, constantAllowed) : searchNonSeasonal(w, constantAllowed);
    phi = best.phi;
    theta = best.theta;
    seasonalPhi = best.seasonalPhi;
    seasonalTheta = best.seasonalTheta;
    c = best.mean;
    withConstant = best.order.constant;
    fitted = true;
}

std::vector<double> ArimaForecaster::forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const {
    if (!fitted) throw ForecastError(ErrorKind::Settings, "the arima forecaster is not fitted");
    checkOriginArguments(values, begin, end, horizon);
    const std::size_t h = static_cast<std::size_t>(horizon);
    // One row of horizon values per origin: step s from origin o sits at (o - begin) * h + s.
    std::vector<double> forecasts(static_cast<std::size_t>(end - begin) * h, std::numeric_limits<double>::quiet_NaN());
    if (end == begin) return forecasts;
    // The last origin is end - 1 and may use only the values before it. One pass over w and its
    // errors serves all origins, since an error depends on nothing later than its own index.
    const std::vector<double> y = prepared(values, end - 1);
    const std::vector<double> delta = differencing(d, D, m);
    const int lags = static_cast<int>(delta.size()) - 1;
    const std::vector<double> w = differenced(y, delta);
    const std::vector<Term> ar = arTerms(phi, seasonalPhi, m), ma = maTerms(theta, seasonalTheta, m);
    std::vector<double> e;
    residuals(w, c, ar, ma, static_cast<std::size_t>(conditioned), e);
    std::vector<double> path(h);
    for (int o = begin; o < end; ++o) {
        double* row = forecasts.data() + static_cast<std::size_t>(o - begin) * h;
        // With one ordinary difference lags is 1, so origin 10 knows 9 differences, the last being
        // y[9] - y[8].
        const int known = o - lags;  // differences known at origin o
        // Too little history for a single difference: the last value is repeated over the horizon,
        // or NaN is given where there is none. Past this point o exceeds lags, so the integration
        // below never reads before the start of y.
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
            // A lag reaching before the first difference is left out, which amounts to taking that
            // value as equal to the mean.
            for (const Term& term : ar)
                if (t - term.lag >= 0) prediction += term.coefficient * (wAt(t - term.lag) - c);
            for (const Term& term : ma) prediction += term.coefficient * eAt(t - term.lag);
            path[s] = prediction;
        }
        // Integrated back over the values before the origin and the forecasts after it.
        auto yAt = [&](long long t) { return t < o ? y[static_cast<std::size_t>(t)] : row[t - o]; };
        // Solves the differencing equation for its newest value, since delta[0] is 1. With one
        // difference, a last value of 10 and predicted differences 2 and 2, the row becomes 12 and
        // 14. Steps must go upwards, as each reads the ones before it.
        for (std::size_t s = 0; s < h; ++s) {
            const long long t = o + static_cast<long long>(s);
            double value = path[s];
            for (int k = 1; k <= lags; ++k) value -= delta[static_cast<std::size_t>(k)] * yAt(t - k);
            row[s] = value;
        }
    }
    deseasonalisation.restoreForecasts(forecasts, begin, horizon);
    // Logarithms are used only with m > 1 and a fitted decomposition only with m = 1, so at most
    // one of the two reversals has work to do.
    if (logarithms)
        for (double& forecast : forecasts) forecast = std::exp(forecast);
    return forecasts;
}

// Shared by fit and forecastFromOrigins so that the coefficients meet the series on the scale they
// were fitted on.
std::vector<double> ArimaForecaster::prepared(const std::vector<double>& values, int end) const {
    std::vector<double> y = deseasonalisation.adjusted(values, end);
    if (logarithms)
        for (double& value : y) value = value > 0.0 ? std::log(value) : std::numeric_limits<double>::quiet_NaN();
    // Comes last because the logarithm turns values of zero or less into new gaps, which take the
    // value before them.
    return filled(y);
}

// The forecaster is returned unfitted; fit has to run before it can forecast.
std::unique_ptr<ClassicalForecaster> makeArima() { return std::make_unique<ArimaForecaster>(); }

}  // namespace rnnkit::forecast
