#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rnnkit::forecast {

// Fewer backtest origins at a step than this say too little of its error: too little to size
// its interval, or to show its RMSE in the summary and backtest.png.
inline constexpr int kLeastStepOrigins = 5;

// The names by which forecasters appear in metrics.json, forecast.csv and a combination.
inline constexpr const char* kNetworkKey = "network";

// The season taken out of the series before the network sees it (put back into its
// forecasts), fitted on the values before the test part; one index per season position,
// aligned to the series' first value.
struct SeasonalAdjustment {
    bool multiplicative = false;
    std::vector<double> indices;  // empty: the network sees the series as it is

    bool active() const { return !indices.empty(); }
    double index(long long t) const;
    double adjust(double value, long long t) const;
    double restore(double adjusted, long long t) const;
    std::vector<double> adjusted(const std::vector<double>& values) const;
};

// How the forecasts of a step's forecasters become one: their equal-weight mean; their median
// (the mean of the middle two for an even count), which one wild forecaster cannot drag; or
// their trimmed mean, the mean of all but the highest and the lowest where there are three or
// more (so the median of three or four), which steadies the median of five across steps.
enum class CombinationRule { Mean, Median, TrimmedMean };

// The forecasts combined by rule, NaN when one of them is. The mean sums in the order given,
// the trimmed mean in ascending order.
double combineForecasts(CombinationRule rule, std::vector<double> forecasts);

// The 80% and 95% intervals about one forecast.
struct ForecastInterval {
    double lower80 = 0.0, upper80 = 0.0, lower95 = 0.0, upper95 = 0.0;
};

// The least value a series can take as far as values[0, end) tell: 0 when none of them lies
// below zero (counts, amounts, prices), so that neither a forecast nor an interval of such a
// series goes negative; otherwise no floor (minus infinity).
double floorOf(const std::vector<double>& values, int end);

// How a model turns its forecasters into the forecast it gives, step by step: the forecasters
// chosen for that step on the validation part, with intervals from the
// errors there. A model folder without one forecasts with the network alone.
struct ForecastPlan {
    int horizon = 0;                                  // steps judged; later steps use the last step's choice
    std::optional<double> constant;                   // a constant series: forecast as this value
    std::vector<std::vector<std::string>> combination;  // step 1..horizon: forecaster keys
    // Step 1..horizon: where validation picked fewer forecasters than every model-based one at
    // a near step, every such one, whose combination takes half of the step's forecast (empty:
    // none; folders before manifest format 6 have none).
    std::vector<std::vector<std::string>> blend;
    CombinationRule rule = CombinationRule::Mean;       // folders written before the median had the mean,
                                                      // then the median until the trimmed mean
    bool relativeIntervals = false;                   // widths are fractions of the forecast's size
    std::vector<double> width80, width95;             // step 1..horizon: half-widths of the intervals

    bool empty() const { return horizon == 0; }  // a model folder of format 1: the network alone
    const std::vector<std::string>& forecastersOf(int step) const;  // step >= 1
    // Half-widths of the 80% and 95% intervals about forecast at step (0, 0 when none).
    std::pair<double, double> widthsAt(int step, double forecast) const;
    const std::vector<std::string>& blendOf(int step) const;  // step >= 1; empty: no blend
    // The forecast at step from each forecaster's (forecastOf a key): the step's forecasters
    // combined by the plan's rule, half and half with its blend's where it has one, never
    // below floor (floorOf the values known).
    double forecastAt(int step, const std::function<double(const std::string&)>& forecastOf, double floor) const;
    // The intervals about a forecast at step (already at or above floor), their lower bounds cut at floor.
    ForecastInterval intervalAt(int step, double forecast, double floor) const;
};

// The manifest's "adjustment" and "forecast" objects (JSON text of an object, or "null").
std::string adjustmentToJson(const SeasonalAdjustment& adjustment);
SeasonalAdjustment adjustmentFromJson(const std::string& jsonText);
std::string planToJson(const ForecastPlan& plan);
ForecastPlan planFromJson(const std::string& jsonText);

}  // namespace rnnkit::forecast
