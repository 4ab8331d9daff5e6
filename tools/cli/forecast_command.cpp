// rnnkit forecast: H steps past the end of a series with a model.
#include <iostream>

#include "cli/commands.h"
#include "cli/model_support.h"
#include "forecast/forecaster.h"
#include "forecast/settings.h"

namespace rnnkit::tools {

int runForecast(const ForecastOptions& options) {
    // The horizon's default lives in the forecasting component with the other settings.
    nlohmann::json horizon = nlohmann::json::object();
    if (options.input.given.contains("horizon")) horizon["horizon"] = options.input.given["horizon"];
    const int steps = forecast::settingsFromJson(horizon.dump()).horizon;

    const forecast::Model model = loadSeriesModel(options.model, options.input);
    const forecast::Series series = readSeriesForModel(model, options.input.path, options.input);
    const forecast::ForecastTable table = forecast::forecastPastEnd(model, series, steps);
    std::cerr << "rnnkit: forecast of " << describeSeries(series) << ", " << steps << " step(s) past line "
              << series.lineNumbers.back() << "\n";
    writeOutput(options.output, forecast::forecastTableCsv(table));
    return 0;
}

}  // namespace rnnkit::tools
