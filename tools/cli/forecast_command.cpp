// rnnkit forecast: H steps past the end of a series with a model.
#include <iostream>

#include "cli/commands.h"
#include "cli/model_support.h"
#include "forecast/evaluation.h"
#include "forecast/forecaster.h"
#include "forecast/settings.h"

namespace rnnkit::tools {

int runForecast(const ForecastOptions& options) {
    // Checked before anything is read; without one, the horizon the model was judged over.
    nlohmann::json horizon = nlohmann::json::object();
    if (options.input.given.contains("horizon")) horizon["horizon"] = options.input.given["horizon"];
    // Only the horizon goes through the settings parser here; the other given options travel with
    // options.input to the model and series loaders.
    const std::optional<int> given = forecast::settingsFromJson(horizon.dump()).horizon;

    const forecast::Model model = loadSeriesModel(options.model, options.input);
    // A horizon given by the user wins, then the plan's own if it is above 0, and 12 steps
    // otherwise.
    const int steps = given ? *given : model.manifest.plan.horizon > 0 ? model.manifest.plan.horizon : 12;
    const forecast::Series series = readSeriesForModel(model, options.input.path, options.input);
    const forecast::ForecastTable table = forecast::forecastPastEnd(model, series, steps);
    // Notes go to standard error, so a table sent to standard output stays pure CSV.
    std::cerr << "rnnkit: forecast of " << describeSeries(series) << ", " << steps << " step(s) past line "
              << series.lineNumbers.back() << "\n";
    std::cerr << "rnnkit: made of " << forecast::summarisePlan(model.manifest.plan) << "\n";
    if (!table.fittedForms.empty()) {
        std::cerr << "rnnkit: fitted on every value:";
        const char* separator = " ";
        for (const auto& [key, form] : table.fittedForms) {
            std::cerr << separator << form;
            separator = ", ";
        }
        std::cerr << "\n";
    }
    // Written last: an exception while loading, reading or forecasting leaves the output
    // untouched.
    writeOutput(options.output, forecast::forecastTableCsv(table));
    return 0;
}

}  // namespace rnnkit::tools
