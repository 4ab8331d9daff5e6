#pragma once
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"

namespace rnnkit::forecast {

// The newest finite value before the origin, at every step.
class NaiveForecaster : public ClassicalForecaster {
public:
    std::string name() const override { return "naive"; }
    std::string key() const override { return "naive"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

private:
    bool fitted = false;
};

// The newest finite value a whole number of seasons before the target; the naive forecast
// where there is none (or the period is 1).
class SeasonalNaiveForecaster : public ClassicalForecaster {
public:
    std::string name() const override { return "seasonal-naive"; }
    std::string key() const override { return "seasonal-naive"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

private:
    int period = 0;
};

}  // namespace rnnkit::forecast
