/*
 * Turns the choices stored in a plan into forecasts and intervals, and carries plans and seasonal
 * adjustments to and from JSON text. For one step, forecastAt asks the caller's callback for the
 * forecast of each chosen key, combines them by the plan's rule, mixes in the step's blend set if
 * there is one and applies the floor; intervalAt then builds the intervals around the forecast it
 * is given. Steps count from 1, while the lists they index start at 0 and may end before the step
 * asked for. The readers check the structure before the arithmetic relies on it, so a rule
 * enforced in planFromJson is often a precondition of a method above it.
 */
#include "forecast/forecast_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "forecast/forecast_error.h"
#include "forecast/limits.h"

namespace rnnkit::forecast {

using nlohmann::ordered_json;

namespace {

[[noreturn]] void badPlan(const std::string& message) { throw ForecastError(ErrorKind::Model, "manifest: " + message); }

// The reader finds a rule by comparing its text with ruleName of each entry here. A new rule must
// be added both here and in ruleName, which would otherwise write it as "mean".
constexpr std::array<CombinationRule, 3> kRules = {CombinationRule::Mean, CombinationRule::Median, CombinationRule::TrimmedMean};

const char* ruleName(CombinationRule rule) {
    return rule == CombinationRule::Median ? "median" : rule == CombinationRule::TrimmedMean ? "trimmed-mean" : "mean";
}

// A plan naming a key outside this list is rejected on reading, so a new forecaster's key has to
// be added before plans that use it can be loaded again.
const std::vector<std::string> kKnownForecasters = {kNetworkKey, "ets", "theta", "arima", "linear-ar", "naive", "seasonal-naive"};

// Widths and indices a model file could have been written with: finite and in range.
std::vector<double> finiteList(const ordered_json& j, const char* key, double low, double high, std::size_t most) {
    if (!j.is_array() || j.size() > most) badPlan(std::string("\"") + key + "\" must be a list of at most " + std::to_string(most) + " numbers");
    std::vector<double> list;
    for (const auto& item : j) {
        if (!item.is_number()) badPlan(std::string("\"") + key + "\" holds a value that is not a number");
        const double value = item.get<double>();
        // Both bounds are inclusive: an interval width of exactly 0 passes with low = 0.
        if (!std::isfinite(value) || value < low || value > high) badPlan(std::string("\"") + key + "\" holds a value out of range");
        list.push_back(value);
    }
    return list;
}

// One step's forecaster keys, each a forecaster this program knows.
std::vector<std::string> knownForecasters(const ordered_json& step, const char* listName) {
    // An empty list passes here, because it means "no blend" for a step of the blend; the
    // combination's reader rejects it itself.
    std::vector<std::string> keys = step.get<std::vector<std::string>>();
    for (const std::string& key : keys)
        if (std::find(kKnownForecasters.begin(), kKnownForecasters.end(), key) == kKnownForecasters.end())
            badPlan(std::string("\"") + listName + "\" names an unknown forecaster \"" + key + "\"");
    return keys;
}

}  // namespace

// The list is taken by value because the median and the trimmed mean sort it. No forecasts give
// NaN, not 0, so a missing forecast cannot pass for a real one.
double combineForecasts(CombinationRule rule, std::vector<double> forecasts) {
    if (forecasts.empty()) return std::numeric_limits<double>::quiet_NaN();
    if (rule == CombinationRule::Mean) {
        double sum = 0.0;
        for (double forecast : forecasts) sum += forecast;
        return sum / static_cast<double>(forecasts.size());
    }
    // NaN has no place in the order std::sort requires, so it must be returned before sorting. The
    // mean above needs no such check, since its sum becomes NaN by itself.
    for (double forecast : forecasts)
        if (std::isnan(forecast)) return forecast;
    std::sort(forecasts.begin(), forecasts.end());
    // Drops the lowest and the highest: {1, 2, 3, 4, 100} gives (2 + 3 + 4) / 3 = 3. With one or
    // two values nothing would remain, so those fall through to the median.
    if (rule == CombinationRule::TrimmedMean && forecasts.size() >= 3) {
        double sum = 0.0;
        for (std::size_t i = 1; i + 1 < forecasts.size(); ++i) sum += forecasts[i];
        return sum / static_cast<double>(forecasts.size() - 2);
    }
    const std::size_t half = forecasts.size() / 2;
    return forecasts.size() % 2 == 1 ? forecasts[half] : 0.5 * (forecasts[half - 1] + forecasts[half]);
}

double SeasonalAdjustment::index(long long t) const {
    if (indices.empty()) return multiplicative ? 1.0 : 0.0;
    const long long m = static_cast<long long>(indices.size());
    // The remainder of a negative t is negative in C++, hence the second modulo: t = -1 with m =
    // 12 gives -1, then 11, the last season position.
    return indices[static_cast<std::size_t>(((t % m) + m) % m)];
}

double SeasonalAdjustment::adjust(double value, long long t) const {
    if (indices.empty()) return value;
    return multiplicative ? value / index(t) : value - index(t);
}

// Undoes adjust only when given the same t, since both look up the index by it.
double SeasonalAdjustment::restore(double adjusted, long long t) const {
    if (indices.empty()) return adjusted;
    return multiplicative ? adjusted * index(t) : adjusted + index(t);
}

// The position in the vector serves as t, so values must start at the series' t = 0, not at a
// later window.
std::vector<double> SeasonalAdjustment::adjusted(const std::vector<double>& values) const {
    std::vector<double> result(values.size());
    for (std::size_t t = 0; t < values.size(); ++t) result[t] = adjust(values[t], static_cast<long long>(t));
    return result;
}

// A step past the end of the list reuses the last choice, and a plan without a combination means
// the network alone. That fallback is static so the returned reference stays valid.
const std::vector<std::string>& ForecastPlan::forecastersOf(int step) const {
    static const std::vector<std::string> networkAlone = {kNetworkKey};
    if (combination.empty()) return networkAlone;
    const std::size_t at = static_cast<std::size_t>(std::clamp(step, 1, static_cast<int>(combination.size())) - 1);
    return combination[at];
}

std::pair<double, double> ForecastPlan::widthsAt(int step, double forecast) const {
    if (width80.empty() || width95.empty()) return {0.0, 0.0};
    // The position comes from width80 but also indexes width95, so the two must be equally long;
    // planFromJson enforces it. With 12 widths, step 48 uses the twelfth times sqrt(48 / 12) = 2.
    const std::size_t at = static_cast<std::size_t>(std::clamp(step, 1, static_cast<int>(width80.size())) - 1);
    // Steps past the judged horizon widen as a random walk's would.
    const double beyond = step > static_cast<int>(width80.size()) ? std::sqrt(static_cast<double>(step) / width80.size()) : 1.0;
    // Relative widths are fractions of the forecast's size: 0.1 at a forecast of -50 is a
    // half-width of 5. The absolute value keeps it from turning negative.
    const double scale = relativeIntervals ? std::fabs(forecast) : 1.0;
    return {width80[at] * beyond * scale, width95[at] * beyond * scale};
}

const std::vector<std::string>& ForecastPlan::blendOf(int step) const {
    static const std::vector<std::string> none;
    if (blend.empty()) return none;
    return blend[static_cast<std::size_t>(std::clamp(step, 1, static_cast<int>(blend.size())) - 1)];
}

double ForecastPlan::forecastAt(int step, const std::function<double(const std::string&)>& forecastOf, double floor) const {
    const auto combined = [&](const std::vector<std::string>& keys) {
        std::vector<double> forecasts;
        for (const std::string& key : keys) forecasts.push_back(forecastOf(key));
        return combineForecasts(rule, std::move(forecasts));
    };
    double forecast = combined(forecastersOf(step));
    const std::vector<std::string>& others = blendOf(step);
    // The blend set is combined by the same rule first, then weighs half: 10 from the chosen set
    // and 14 from the blend give 12.
    if (!others.empty()) forecast = 0.5 * forecast + 0.5 * combined(others);
    // The argument order matters: std::max returns its first argument when the comparison with NaN
    // fails, so an unknown forecast stays NaN instead of becoming the floor.
    return std::max(forecast, floor);
}

// Only the lower ends are held at the floor, so an interval can be lopsided: forecast 5, widths 8
// and 12 and floor 0 give 0 to 13 and 0 to 17.
ForecastInterval ForecastPlan::intervalAt(int step, double forecast, double floor) const {
    const auto [w80, w95] = widthsAt(step, forecast);
    return {std::max(forecast - w80, floor), forecast + w80, std::max(forecast - w95, floor), forecast + w95};
}

// A series with no negative value before end gets a floor of 0, any other none. Values from end on
// are ignored, so a backtest's floor does not depend on its targets.
double floorOf(const std::vector<double>& values, int end) {
    const auto known = values.begin() + std::clamp(end, 0, static_cast<int>(values.size()));
    return std::any_of(values.begin(), known, [](double v) { return v < 0.0; }) ? -std::numeric_limits<double>::infinity()
                                                                               : 0.0;
}

std::string adjustmentToJson(const SeasonalAdjustment& a) {
    if (!a.active()) return "null";
    ordered_json j = {{"form", a.multiplicative ? "multiplicative" : "additive"}, {"indices", a.indices}};
    return j.dump();
}

SeasonalAdjustment adjustmentFromJson(const std::string& text) {
    SeasonalAdjustment a;
    const ordered_json j = ordered_json::parse(text);
    if (j.is_null()) return a;
    const std::string form = j.at("form").get<std::string>();
    if (form != "multiplicative" && form != "additive") badPlan("adjustment form \"" + form + "\" is not known");
    a.multiplicative = form == "multiplicative";
    a.indices = finiteList(j.at("indices"), "indices", -1e300, 1e300, 100000);
    if (a.indices.size() < 2) badPlan("an adjustment needs at least 2 seasonal indices");
    // adjust divides by these indices, so zero must be kept out.
    if (a.multiplicative)
        for (double index : a.indices)
            if (!(index > 0.0)) badPlan("a multiplicative adjustment needs positive indices");
    return a;
}

std::string planToJson(const ForecastPlan& plan) {
    if (plan.empty()) return "null";
    ordered_json j;
    j["horizon"] = plan.horizon;
    j["constant"] = plan.constant ? ordered_json(*plan.constant) : ordered_json(nullptr);
    j["combination"] = plan.combination;
    j["blend"] = plan.blend;
    j["rule"] = ruleName(plan.rule);
    j["intervals"] = {{"relative", plan.relativeIntervals}, {"width80", plan.width80}, {"width95", plan.width95}};
    return j.dump();
}

ForecastPlan planFromJson(const std::string& text) {
    ForecastPlan plan;
    const ordered_json j = ordered_json::parse(text);
    if (j.is_null()) return plan;
    const auto horizon = j.at("horizon");
    // Read as long long so that a huge number fails the range check before it is narrowed to int.
    if (!horizon.is_number_integer() || horizon.get<long long>() < 1 || horizon.get<long long>() > kLargestHorizon)
        badPlan("\"horizon\" must be a whole number from 1 to " + std::to_string(kLargestHorizon));
    plan.horizon = horizon.get<int>();
    if (!j.at("constant").is_null()) {
        if (!j.at("constant").is_number() || !std::isfinite(j.at("constant").get<double>())) badPlan("\"constant\" must be a number");
        plan.constant = j.at("constant").get<double>();
    }
    const auto& combination = j.at("combination");
    // A shorter list is accepted because forecastersOf repeats its last entry.
    if (!combination.is_array() || combination.size() > static_cast<std::size_t>(plan.horizon))
        badPlan("\"combination\" must list at most one choice per step");
    for (const auto& step : combination) {
        plan.combination.push_back(knownForecasters(step, "combination"));
        if (plan.combination.back().empty()) badPlan("a step of \"combination\" names no forecaster");
    }
    // Folders before the blend have none.
    if (j.contains("blend")) {
        const auto& blend = j.at("blend");
        // Blend and combination are matched by position, so a partial list would pair steps
        // wrongly.
        if (!blend.is_array() || (!blend.empty() && blend.size() != plan.combination.size()))
            badPlan("\"blend\" must list one set per step of \"combination\", or none");
        for (const auto& step : blend) plan.blend.push_back(knownForecasters(step, "blend"));
    }
    if (j.contains("rule")) {
        const auto& rule = j.at("rule");
        // A value that is not a string equals none of the names and is rejected as well.
        const auto known = std::find_if(kRules.begin(), kRules.end(), [&](CombinationRule r) { return rule == ruleName(r); });
        if (known == kRules.end()) badPlan("\"rule\" must be \"mean\", \"median\" or \"trimmed-mean\"");
        plan.rule = *known;
    }
    const auto& intervals = j.at("intervals");
    plan.relativeIntervals = intervals.at("relative").get<bool>();
    const std::size_t most = static_cast<std::size_t>(plan.horizon);
    plan.width80 = finiteList(intervals.at("width80"), "width80", 0.0, 1e300, most);
    plan.width95 = finiteList(intervals.at("width95"), "width95", 0.0, 1e300, most);
    if (plan.width80.size() != plan.width95.size()) badPlan("\"width80\" and \"width95\" differ in length");
    return plan;
}

}  // namespace rnnkit::forecast
