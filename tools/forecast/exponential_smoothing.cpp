#include "forecast/exponential_smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "forecast/forecast_error.h"
#include "forecast/nelder_mead.h"

namespace rnnkit::forecast {

namespace {

constexpr double kPhiLow = 0.8, kPhiHigh = 0.98;
constexpr int kMaxEvaluations = 400;
// Up to this many fit values the level and slope before t = 0 are searched with the smoothing
// parameters; over a longer fit part the states forget where they started.
constexpr int kSearchStatesUpTo = 1000;

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double logit(double p) { return std::log(p / (1.0 - p)); }

// The state of a model as it runs over values: level, slope and one index per season position.
class EtsRun {
public:
    explicit EtsRun(const EtsModel& model)
        : model(model),
          level(model.level),
          slope(model.slope),
          season(model.seasonStates),
          multiplicative(model.season == EtsSeason::Multiplicative),
          hasSeason(model.season != EtsSeason::None),
          phi(model.trend == EtsTrend::Damped ? model.phi : 1.0) {}

    // Takes in the value of time t (the next one); error is its one-step error. Answers false
    // when the model's own update is undefined (a multiplicative season on a non-positive
    // level, or an index that would fall to 0 or below): the fit refuses such parameters, and
    // later values keep the index as it was, so the level can still follow them and recover.
    bool step(double value, double& error) {
        const double base = level + phi * slope;
        const std::size_t position = hasSeason ? static_cast<std::size_t>(t % model.period) : 0;
        const double index = hasSeason ? season[position] : 0.0;
        ++t;
        error = 0.0;
        level = base;
        slope *= phi;
        if (!std::isfinite(value)) return true;
        // index > 0 holds for a multiplicative season: its start is floored and it never falls to 0.
        const double e = value - (multiplicative ? base * index : base + index);
        const double levelError = multiplicative ? e / index : e;
        const double nextLevel = base + model.alpha * levelError;
        const double nextSlope = slope + model.beta * levelError;
        const double nextIndex = index + model.gamma * (multiplicative ? e / base : e);
        if (!std::isfinite(nextLevel) || !std::isfinite(nextSlope)) return false;
        level = nextLevel;
        slope = nextSlope;
        error = e;
        if (!std::isfinite(nextIndex) || (multiplicative && !(base > 0.0 && nextIndex > 0.0))) return false;
        if (hasSeason) season[position] = nextIndex;
        return true;
    }

    // forecasts[0 .. horizon) of the times after the values taken in so far.
    void forecast(int horizon, double* forecasts) const {
        double damping = 0.0, power = 1.0;
        for (int h = 1; h <= horizon; ++h) {
            power *= phi;
            damping += power;
            const double base = level + damping * slope;
            if (!hasSeason) {
                forecasts[h - 1] = base;
                continue;
            }
            const double index = season[static_cast<std::size_t>((t - 1 + h) % model.period)];
            forecasts[h - 1] = multiplicative ? base * index : base + index;
        }
    }

private:
    const EtsModel& model;
    double level, slope;
    std::vector<double> season;
    bool multiplicative, hasSeason;
    double phi;
    long long t = 0;
};

// What the fit minimises over values[0, fitEnd): the one-step squared errors of an additive-error
// form; for a multiplicative-error one, whose errors are relative to the one-step forecast mu,
// n log(sum of (e / mu)^2) + 2 sum log mu (twice its negative log-likelihood, up to a constant
// the additive forms share). +inf when an update is undefined or a forecast is not positive.
double criterionOf(const EtsModel& model, const std::vector<double>& values, int fitEnd) {
    EtsRun run(model);
    double total = 0.0, error = 0.0, logForecasts = 0.0;
    int n = 0;
    for (int t = 0; t < fitEnd; ++t) {
        const double value = values[static_cast<std::size_t>(t)];
        if (!run.step(value, error)) return std::numeric_limits<double>::infinity();
        if (!model.multiplicativeError) {
            total += error * error;
            continue;
        }
        if (!std::isfinite(value)) continue;
        const double forecast = value - error;
        if (!(forecast > 0.0)) return std::numeric_limits<double>::infinity();
        total += (error / forecast) * (error / forecast);
        logForecasts += std::log(forecast);
        ++n;
    }
    if (!model.multiplicativeError) return total;
    // The floor keeps exact fits comparable, as the additive forms' AICc does.
    return n * std::log(std::max(total, 1e-20 * n + 1e-300)) + 2.0 * logForecasts;
}

// Initial states by the heuristic: season indices from the decomposition of the first (up to
// 3) seasons, level and slope from the first max(10, 2m) values with the season taken out.
void setInitialStates(EtsModel& model, const std::vector<double>& values, int fitEnd) {
    const int m = model.season == EtsSeason::None ? 1 : model.period;
    std::vector<double> adjusted(values.begin(), values.begin() + fitEnd);
    if (model.season != EtsSeason::None) {
        const bool multiplicative = model.season == EtsSeason::Multiplicative;
        model.seasonStates = SeasonalDecomposition::fit(values, std::min(fitEnd, 3 * m), m,
                                                        multiplicative ? SeasonalDecomposition::Form::Multiplicative
                                                                       : SeasonalDecomposition::Form::Additive)
                                 .indices();
        for (double& index : model.seasonStates) index = multiplicative ? std::max(index, 1e-2) : index;
        for (int t = 0; t < fitEnd; ++t) {
            const double index = model.seasonStates[static_cast<std::size_t>(t % m)];
            adjusted[static_cast<std::size_t>(t)] =
                multiplicative ? adjusted[static_cast<std::size_t>(t)] / index : adjusted[static_cast<std::size_t>(t)] - index;
        }
    }
    // The first values seen, missing ones not counted.
    int firstFinite = 0;
    while (firstFinite + 1 < fitEnd && !std::isfinite(values[static_cast<std::size_t>(firstFinite)])) ++firstFinite;
    const int first = std::min(firstFinite + std::max(10, 2 * m), fitEnd);
    if (model.trend == EtsTrend::None) {
        double total = 0.0, count = 0.0;
        for (int t = 0; t < first; ++t)
            if (std::isfinite(adjusted[static_cast<std::size_t>(t)])) {
                total += adjusted[static_cast<std::size_t>(t)];
                count += 1.0;
            }
        model.level = total / count;
        model.slope = 0.0;
    } else {
        // The states before t = 0 are the line's value one step before the first value.
        const Line line = fitLine(adjusted, 0, first);
        model.level = line.at(-1.0);
        model.slope = line.slope;
    }
}

// Smoothing parameters from unconstrained coordinates, so every point the search tries lies
// within the bounds: x holds alpha, then beta, gamma and phi as the form has them.
void setSmoothing(EtsModel& model, const std::vector<double>& x) {
    std::size_t k = 0;
    model.alpha = kAlphaLow + (kAlphaHigh - kAlphaLow) * logistic(x[k++]);
    model.beta = model.trend != EtsTrend::None ? model.alpha * logistic(x[k++]) : 0.0;
    model.gamma = model.season != EtsSeason::None ? (1.0 - model.alpha) * logistic(x[k++]) : 0.0;
    model.phi = model.trend == EtsTrend::Damped ? kPhiLow + (kPhiHigh - kPhiLow) * logistic(x[k++]) : 1.0;
}

std::vector<double> startingPoint(const EtsModel& model) {
    const double alpha = 0.3;
    std::vector<double> x = {logit((alpha - kAlphaLow) / (kAlphaHigh - kAlphaLow))};
    if (model.trend != EtsTrend::None) x.push_back(logit(0.1));
    if (model.season != EtsSeason::None) x.push_back(logit(0.05));
    if (model.trend == EtsTrend::Damped) x.push_back(logit((0.97 - kPhiLow) / (kPhiHigh - kPhiLow)));
    return x;
}

double sumOfSquares(const std::vector<double>& values, int fitEnd, int& finite) {
    double total = 0.0;
    finite = 0;
    for (int t = 0; t < fitEnd; ++t)
        if (std::isfinite(values[static_cast<std::size_t>(t)])) {
            total += values[static_cast<std::size_t>(t)] * values[static_cast<std::size_t>(t)];
            ++finite;
        }
    return total;
}

}  // namespace

std::string EtsModel::label() const {
    const char* trends[] = {"N", "A", "Ad"};
    const char* seasons[] = {"N", "A", "M"};
    return std::string(multiplicativeError ? "M," : "A,") + trends[static_cast<int>(trend)] + "," +
           seasons[static_cast<int>(season)];
}

int EtsModel::parameterCount() const {
    const int smoothing = 1 + (trend != EtsTrend::None) + (season != EtsSeason::None) + (trend == EtsTrend::Damped);
    const int states = 1 + (trend != EtsTrend::None) + (season != EtsSeason::None ? period - 1 : 0);
    return smoothing + states + 1;
}

std::vector<double> EtsModel::forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const {
    std::vector<double> forecasts(static_cast<std::size_t>(end - begin) * static_cast<std::size_t>(horizon));
    EtsRun run(*this);
    double error = 0.0;
    // Origin o = t + 1 has seen values[0, o).
    for (int t = 0; t + 1 < end; ++t) {
        run.step(values[static_cast<std::size_t>(t)], error);
        if (t + 1 >= begin)
            run.forecast(horizon, &forecasts[static_cast<std::size_t>(t + 1 - begin) * static_cast<std::size_t>(horizon)]);
    }
    return forecasts;
}

EtsModel fitEtsModel(const std::vector<double>& values, int fitEnd, int period, EtsTrend trend, EtsSeason season,
                     bool multiplicativeError) {
    EtsModel model;
    model.multiplicativeError = multiplicativeError;
    model.trend = trend;
    model.season = season;
    model.period = season == EtsSeason::None ? 1 : period;
    setInitialStates(model, values, fitEnd);
    // The level and slope before t = 0 are searched too, in steps of the typical one-step change.
    double change = 0.0, changes = 0.0;
    for (int t = 1; t < fitEnd; ++t) {
        const double step = values[static_cast<std::size_t>(t)] - values[static_cast<std::size_t>(t - 1)];
        if (std::isfinite(step)) {
            change += std::fabs(step);
            changes += 1.0;
        }
    }
    const double scale = changes > 0.0 && change > 0.0 ? change / changes : 1.0;
    const EtsModel heuristic = model;
    const std::size_t smoothingCount = startingPoint(model).size();
    const auto apply = [&](EtsModel& into, const std::vector<double>& x) {
        setSmoothing(into, x);
        if (x.size() == smoothingCount) return;
        into.level = heuristic.level + scale * x[smoothingCount];
        if (into.trend != EtsTrend::None) into.slope = heuristic.slope + 0.1 * scale * x[smoothingCount + 1];
    };
    std::vector<double> start = startingPoint(model);
    if (fitEnd <= kSearchStatesUpTo) {
        start.push_back(0.0);
        if (model.trend != EtsTrend::None) start.push_back(0.0);
    }
    const auto objective = [&](const std::vector<double>& x) {
        EtsModel trial = heuristic;
        apply(trial, x);
        return criterionOf(trial, values, fitEnd);
    };
    const NelderMeadMinimum minimum = minimizeNelderMead(objective, start, 1.0, kMaxEvaluations, 1e-8);
    apply(model, minimum.point);
    model.criterion = minimum.value;
    // AICc of the Gaussian likelihood; the floor keeps exact fits (a noiseless series) comparable,
    // so the form with fewer parameters wins among them.
    const double squares = sumOfSquares(values, fitEnd, model.fittedValues);
    const double n = model.fittedValues;
    const double k = model.parameterCount();
    // -2 log L, constants the two error forms share dropped: for relative errors the criterion
    // less n log n.
    const double fitTerm = multiplicativeError
                               ? model.criterion - n * std::log(n)
                               : n * std::log(std::max(model.criterion, 1e-20 * squares + 1e-300) / n);
    model.aicc = std::isfinite(model.criterion) && n - k - 1.0 > 0.0
                     ? fitTerm + 2.0 * k + 2.0 * k * (k + 1.0) / (n - k - 1.0)
                     : std::numeric_limits<double>::infinity();
    return model;
}

std::string ExponentialSmoothing::name() const {
    std::string text = "ets(" + chosen.label() + ")";
    if (deseasonalisation.seasonal())
        text += "+decomposition(" + std::string(deseasonalisation.multiplicative ? "M," : "A,") +
                std::to_string(deseasonalisation.period()) + ")";
    return text;
}

void ExponentialSmoothing::fit(const std::vector<double>& values, int fitEnd, int period) {
    checkFitArguments(values, fitEnd, period);
    deseasonalisation = SeasonalDecomposition();
    fitted = true;
    if (isNearlyConstant(values, 0, fitEnd)) {
        // Nothing to learn from: the level follows the newest value.
        chosen = EtsModel();
        chosen.alpha = kAlphaHigh;
        for (int t = 0; t < fitEnd; ++t)
            if (std::isfinite(values[static_cast<std::size_t>(t)])) {
                chosen.level = values[static_cast<std::size_t>(t)];
                break;
            }
        chosen.criterion = 0.0;
        return;
    }
    const SeasonalDecomposition decomposition = SeasonalDecomposition::fit(values, fitEnd, period);
    const bool stateSeason = decomposition.seasonal() && period <= kLongestStateSeason;
    if (decomposition.seasonal() && !stateSeason) deseasonalisation = decomposition;
    const std::vector<double> adjusted = deseasonalisation.adjusted(values, fitEnd);

    std::vector<EtsSeason> seasons = {EtsSeason::None};
    if (stateSeason) seasons.push_back(EtsSeason::Additive);
    if (stateSeason && allPositive(values, fitEnd)) seasons.push_back(EtsSeason::Multiplicative);
    // Relative errors only where every value the forms see is positive.
    const bool adjustedPositive = allPositive(adjusted, fitEnd);
    bool first = true;
    for (bool multiplicativeError : {false, true}) {
        if (multiplicativeError && !adjustedPositive) break;
        for (EtsSeason season : seasons)
            for (EtsTrend trend : {EtsTrend::None, EtsTrend::Additive, EtsTrend::Damped}) {
                EtsModel candidate = fitEtsModel(adjusted, fitEnd, period, trend, season, multiplicativeError);
                // The level-only form stands when no form has enough values for its AICc.
                if (first || candidate.aicc < chosen.aicc) chosen = candidate;
                first = false;
            }
    }
}

std::vector<double> ExponentialSmoothing::forecastFromOrigins(const std::vector<double>& values, int begin, int end,
                                                              int horizon) const {
    if (!fitted) throw ForecastError(ErrorKind::Settings, "the exponential smoothing forecaster is not fitted");
    checkOriginArguments(values, begin, end, horizon);
    std::vector<double> forecasts = chosen.forecastFromOrigins(deseasonalisation.adjusted(values, end), begin, end, horizon);
    deseasonalisation.restoreForecasts(forecasts, begin, horizon);
    return forecasts;
}

std::unique_ptr<ClassicalForecaster> makeExponentialSmoothing() { return std::make_unique<ExponentialSmoothing>(); }

}  // namespace rnnkit::forecast
