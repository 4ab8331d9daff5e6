#pragma once
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"
#include "forecast/seasonal_decomposition.h"

namespace rnnkit::forecast {

enum class EtsTrend { None, Additive, Damped };

// The bounds of the level's smoothing parameter alpha, for every smoother of the level.
inline constexpr double kAlphaLow = 1e-4, kAlphaHigh = 0.9999;
enum class EtsSeason { None, Additive, Multiplicative };

// An exponential smoothing state-space model with additive or multiplicative (relative) errors:
// its smoothing parameters and its states before t = 0. Both error forms update the states and
// forecast alike; they differ in the likelihood, so in the parameters fitted and the form chosen.
// Within the usual bounds: 1e-4 <= alpha <= 0.9999, 0 < beta < alpha, 0 < gamma < 1 - alpha,
// 0.8 <= phi <= 0.98 (phi is 1 for an undamped trend).
struct EtsModel {
    EtsTrend trend = EtsTrend::None;
    EtsSeason season = EtsSeason::None;
    int period = 1;
    bool multiplicativeError = false;
    double alpha = kAlphaHigh, beta = 0.0, gamma = 0.0, phi = 1.0;
    double level = 0.0, slope = 0.0;
    std::vector<double> seasonStates;  // seasonStates[p]: the index of season position p (t mod period)
    double criterion = 0.0;            // what the fit minimised: the one-step squared errors, or for
                                       // relative errors n log(sum of (e / mu)^2) + 2 sum log mu
    int fittedValues = 0;              // the finite values of the fit part
    double aicc = 0.0;

    std::string label() const;  // "A,Ad,M"
    // Smoothing parameters, initial states and the error variance, as counted by AICc.
    int parameterCount() const;
    // As ClassicalForecaster::forecastFromOrigins, for the values the model was fitted on the scale of.
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const;
};

// Fits one form on values[0, fitEnd): initial states by the decomposition of the first (up to
// 3) seasons and a line through the first max(10, 2m) adjusted values, then the smoothing
// parameters by Nelder-Mead on the one-step squared errors, or for multiplicative errors on the
// Gaussian likelihood of the relative errors (at most 400 evaluations), with the
// initial level and slope searched alongside when the fit part holds at most 1000 values.
// A seasonal form needs period >= 2 and 2 full seasons; a multiplicative one positive values.
EtsModel fitEtsModel(const std::vector<double>& values, int fitEnd, int period, EtsTrend trend, EtsSeason season,
                     bool multiplicativeError = false);

// Automatic ETS: (A,N,N), (A,A,N), (A,Ad,N), and when the decomposition finds a significant
// season of period 2..24 with 2 full seasons, the same trends with an additive and (values
// all positive) a multiplicative season; on a positive series each form again with
// multiplicative errors (M,*,*), whose likelihood weighs errors by the level, as a series whose
// noise grows with it needs; the least AICc wins. A longer season is taken out by
// the decomposition first and the non-seasonal forms fit what remains.
class ExponentialSmoothing : public ClassicalForecaster {
public:
    static constexpr int kLongestStateSeason = 24;

    std::string name() const override;
    std::string key() const override { return "ets"; }
    void fit(const std::vector<double>& values, int fitEnd, int period) override;
    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override;

    const EtsModel& model() const { return chosen; }
    // The decomposition taken out before the model sees the values (identity when not used).
    const SeasonalDecomposition& adjustment() const { return deseasonalisation; }

private:
    EtsModel chosen;
    SeasonalDecomposition deseasonalisation;
    bool fitted = false;
};

}  // namespace rnnkit::forecast
