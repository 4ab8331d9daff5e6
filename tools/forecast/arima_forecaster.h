#pragma once
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"
#include "forecast/seasonal_decomposition.h"

namespace rnnkit::forecast {

// An automatic ARIMA(p,d,q), p and q at most 3: the season, when significant, is taken out by
// the decomposition (multiplicative, additive when a value is not positive) and put back; d
// (at most 2) from KPSS tests at 5% on the adjusted fit part and its differences; each order
// with and without a constant (the mean for d = 0, the drift for d = 1; none for d = 2) fitted
// by conditional sum of squares, stationary and invertible only, and the least AICc kept.
class ArimaForecaster : public ClassicalForecaster {
public:
    std::string name() const override;  // e.g. "arima(1,1,1) with drift"
    std::string key() const override { return "arima"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

    int differences() const { return d; }
    const std::vector<double>& ar() const { return phi; }
    const std::vector<double>& ma() const { return theta; }
    double constant() const { return c; }

private:
    SeasonalDecomposition deseasonalisation;
    int d = 0;
    std::vector<double> phi, theta;
    double c = 0.0;
    bool withConstant = false;
    bool fitted = false;
};

// The KPSS statistic for level stationarity of the finite values (lag truncation
// trunc(3 sqrt(n) / 13)); above 0.463 rejects stationarity at 5%.
double kpssStatistic(const std::vector<double>& values);

// True when 1 - a1 z - ... - ap z^p has every root outside the unit circle.
bool isStationary(const std::vector<double>& a);

}  // namespace rnnkit::forecast
