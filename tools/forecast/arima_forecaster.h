#pragma once
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"
#include "forecast/seasonal_decomposition.h"

namespace rnnkit::forecast {

// An automatic ARIMA(p,d,q)(P,D,Q)[m], p and q at most 2, P and Q at most 1. A season of 2 to 24
// steps with at least four seasons of history gets seasonal terms: D = 1 when the seasonal
// strength of the fit part exceeds 0.64, and a stepwise search over the orders; where the
// season's swing grows with the level (the decomposition's automatic form is multiplicative)
// the model works on the logarithms and its forecasts are taken back with exp. A longer season,
// when significant, is taken out by the decomposition (multiplicative, additive when a value is
// not positive) and put back, and every non-seasonal order is tried. d (d + D at most 2) from
// KPSS tests at 5% on the (seasonally differenced) fit part and its differences; each order with
// and without a constant (the mean for d + D = 0, the drift for 1; none for 2) fitted by
// conditional sum of squares, stationary and invertible only, and the least AICc kept.
class ArimaForecaster : public ClassicalForecaster {
public:
    std::string name() const override;  // e.g. "arima(1,1,1) with drift", "arima(0,1,1)(0,1,1)[12] on logarithms"
    std::string key() const override { return "arima"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

    int differences() const { return d; }
    int seasonalDifferences() const { return D; }
    int seasonalPeriod() const { return m; }  // 1 when the model has no seasonal terms
    bool onLogarithms() const { return logarithms; }
    const std::vector<double>& ar() const { return phi; }
    const std::vector<double>& ma() const { return theta; }
    const std::vector<double>& seasonalAr() const { return seasonalPhi; }
    const std::vector<double>& seasonalMa() const { return seasonalTheta; }
    double constant() const { return c; }

private:
    // values[0, end) as the model sees them: adjusted, logged where it works on logarithms, gaps filled.
    std::vector<double> prepared(const std::vector<double>& values, int end) const;

    SeasonalDecomposition deseasonalisation;
    bool logarithms = false;
    int d = 0, D = 0, m = 1;
    int conditioned = 0;  // errors before this difference are taken as 0
    std::vector<double> phi, theta, seasonalPhi, seasonalTheta;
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
