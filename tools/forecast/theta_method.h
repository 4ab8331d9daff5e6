#pragma once
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"
#include "forecast/exponential_smoothing.h"
#include "forecast/seasonal_decomposition.h"

namespace rnnkit::forecast {

// The theta method as simple exponential smoothing with drift: the season, when significant,
// is taken out by the decomposition (multiplicative, additive when a value is not positive);
// alpha of the smoothing and the slope b of the least-squares line are fitted on the adjusted
// fit part; from an origin after n values the forecast h steps ahead is the smoothed level
// plus b/2 * (h - 1 + (1 - (1 - alpha)^n) / alpha), season restored. On a straight line it
// extrapolates half the slope, as the method does.
class ThetaMethod : public ClassicalForecaster {
public:
    std::string name() const override { return "theta"; }
    std::string key() const override { return "theta"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

    double alpha() const { return smoothing.alpha; }
    double drift() const { return slope / 2.0; }
    const SeasonalDecomposition& adjustment() const { return deseasonalisation; }

private:
    EtsModel smoothing;
    SeasonalDecomposition deseasonalisation;
    double slope = 0.0;
    bool fitted = false;
};

}  // namespace rnnkit::forecast
