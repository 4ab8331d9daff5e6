#pragma once
#include <vector>

namespace rnnkit::forecast {

// The period of a yearly season in weekly values (a year is 52.18 weeks).
constexpr int kWeeksInYear = 52;

// Classical decomposition of the values before fitEnd into a centred moving average of order
// m (2 x m for even m) as the trend and one seasonal index per season position, aligned to
// t = 0 (at period kWeeksInYear from the newest eight years only: the year is not a whole
// number of weeks, so older years' peaks fall in other weeks). Default-constructed, or when
// the season is absent, adjust and restore are identity.
class SeasonalDecomposition {
public:
    enum class Form { Automatic, Additive, Multiplicative };

    // Multiplicative indices are refined twice, the trend taken again from the values divided
    // by them. Automatic form: multiplicative when every value of the fit part is positive and the
    // multiplicative decomposition leaves at least 10% less squared residual (in series units,
    // where the trend is defined) than the additive one, so a swing that grows with the level
    // is scaled while a swing of fixed size stays additive. A multiplicative form is refused
    // (made additive) when a value is not positive.
    static SeasonalDecomposition fit(const std::vector<double>& values, int fitEnd, int period, Form form = Form::Automatic);

    // False when period < 2, fewer than 2 full seasons, or the season is not significant:
    // the autocorrelation at lag m of the fit part less its centred moving average must exceed
    // 1.645 * sqrt((1 + 2 * sum_{k<m} acf_k^2) / n) (one-sided, 5%). Removing the trend first
    // keeps a trend from passing for a season. Smooth seasons need several cycles to pass that
    // bound; a season longer than 24 steps passes too when the stable-seasonality F of the
    // detrended values by season position exceeds 7.
    bool seasonal() const { return significant; }
    int period() const { return m; }
    bool multiplicative = false;
    // The seasonal index of time t >= 0 (0 additive, 1 multiplicative when not seasonal).
    double index(long long t) const;
    double adjust(double value, long long t) const;
    double restore(double adjusted, long long t) const;
    // values[0, end) adjusted.
    std::vector<double> adjusted(const std::vector<double>& values, int end) const;
    // Restores forecasts made on adjusted values in place: row (o - begin) of horizon steps
    // holds the forecasts of times o .. o + horizon - 1.
    void restoreForecasts(std::vector<double>& forecasts, int begin, int horizon) const;
    // The indices as fitted whatever the test said, one per season position (empty below 2 seasons).
    const std::vector<double>& indices() const { return seasonIndices; }

private:
    int m = 1;
    bool significant = false;
    std::vector<double> seasonIndices;
};

// How much of the detrended values[0, fitEnd) the additive season explains:
// max(0, 1 - var(remainder) / var(season + remainder)), the trend the centred moving average
// and the season at each time the mean detrended value of its position over the nearest seven
// cycles (so a season that grows or changes shape counts as season).
// 0 below two seasons, for period < 2 or when the detrended values are rounding.
double seasonalStrength(const std::vector<double>& values, int fitEnd, int period);

}  // namespace rnnkit::forecast
