#pragma once
#include <memory>
#include <string>
#include <vector>

namespace rnnkit::forecast {

// A forecaster fitted once on the values before fitEnd; its parameters then stay fixed while
// its state runs on over newer values, so it can forecast from any later origin. Non-finite
// values are treated as missing: the state runs on over them without learning from them.
class ClassicalForecaster {
public:
    virtual ~ClassicalForecaster() = default;
    virtual std::string name() const = 0;  // e.g. "ets(A,Ad,M)", "theta", "seasonal-naive"
    virtual std::string key() const = 0;   // stable JSON key: "ets", "theta", "naive", "seasonal-naive"
    // Fits on values[0, fitEnd), 1 <= fitEnd <= values.size(); period >= 1 (1 = no season).
    // Throws ForecastError (Settings) on bad arguments, (Data) when the fit part has no finite value.
    virtual void fit(const std::vector<double>& values, int fitEnd, int period) = 0;
    // Forecasts from every origin o in [begin, end), 1 <= begin <= end <= values.size() + 1:
    // row (o - begin) holds steps 1..horizon after values[o - 1], from values[0, o) only and
    // the parameters as fitted (the state runs once over the values, nothing is refitted).
    // The answer is (end - begin) x horizon, row-major.
    virtual std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const = 0;
};

std::unique_ptr<ClassicalForecaster> makeExponentialSmoothing();  // automatic ETS, additive errors
std::unique_ptr<ClassicalForecaster> makeTheta();
std::unique_ptr<ClassicalForecaster> makeArima();  // automatic ARIMA on the seasonally adjusted values
std::unique_ptr<ClassicalForecaster> makeNaive();
std::unique_ptr<ClassicalForecaster> makeSeasonalNaive();

// True when the finite values of [begin, end) span a range of at most 1e-9 times their
// largest magnitude (so all equal, zeros included), or when there are none: such a stretch
// teaches a model nothing about change.
bool isNearlyConstant(const std::vector<double>& values, int begin, int end);

// True when no value of values[0, end) is zero or negative (missing ones do not count): what a
// multiplicative form or a relative error needs.
bool allPositive(const std::vector<double>& values, int end);

// True when the one-step changes of the positive series values[0, end) are more likely
// proportional to the level they start from than of one size throughout (prices, indices,
// sales that grew): the Gaussian likelihood of change / level against that of the change.
// False when any value is zero or negative.
bool changesGrowWithLevel(const std::vector<double>& values, int end);

// The least-squares line through the finite values of [begin, end) against their times:
// value ~ intercept + slope * t (slope 0 with fewer than 2 of them, both 0 with none).
struct Line {
    double intercept = 0.0, slope = 0.0;
    double at(double t) const { return intercept + slope * t; }
};
Line fitLine(const std::vector<double>& values, int begin, int end);

// Refuses a fit part or origins outside the values (ForecastError, Settings).
void checkFitArguments(const std::vector<double>& values, int fitEnd, int period);
void checkOriginArguments(const std::vector<double>& values, int begin, int end, int horizon);

}  // namespace rnnkit::forecast
