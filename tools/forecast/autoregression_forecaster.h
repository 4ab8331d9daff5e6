#pragma once
#include "forecast/baselines.h"
#include "forecast/classical_forecaster.h"

namespace rnnkit::forecast {

// The linear autoregression on the 36 lags as a forecaster of its own: fitted on the windows
// whose targets come before fitEnd, its two outputs give steps 1 and 2, and each later step
// feeds the path back as the newest lag, as the network's forecasts do.
class AutoregressionForecaster : public ClassicalForecaster {
public:
    std::string name() const override { return "linear AR(36)"; }
    std::string key() const override { return "linear-ar"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

private:
    LinearAr ar;
};

}  // namespace rnnkit::forecast
