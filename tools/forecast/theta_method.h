#pragma once
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"
#include "forecast/exponential_smoothing.h"
#include "forecast/seasonal_decomposition.h"

namespace rnnkit::forecast {

// The optimised theta method as simple exponential smoothing with drift: the season, when
// significant, is taken out by the decomposition (multiplicative, additive when a value is not
// positive); the slope b of the least-squares line is fitted on the adjusted fit part, and with
// it alpha of the smoothing and the drift's weight w = 1 - 1/theta in [0, 1] (the classical
// method's theta = 2 is w = 1/2), both by the one-step squared errors over the fit part; from an
// origin after n values the forecast h steps ahead is the smoothed level plus
// w b (h - 1 + (1 - (1 - alpha)^n) / alpha), season restored. A straight line is followed
// whole; a step in the level, which the line takes for a slope, gets little drift.
class ThetaMethod : public ClassicalForecaster {
public:
    std::string name() const override;  // "theta(w=0.73)", w the drift weight fitted
    std::string key() const override { return "theta"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

    double alpha() const { return smoothing.alpha; }
    double drift() const { return weight * slope; }
    double driftWeight() const { return weight; }
    const SeasonalDecomposition& adjustment() const { return deseasonalisation; }

private:
    EtsModel smoothing;
    SeasonalDecomposition deseasonalisation;
    double slope = 0.0;
    double weight = 0.5;  // of the slope in the drift
    bool fitted = false;
};

}  // namespace rnnkit::forecast
