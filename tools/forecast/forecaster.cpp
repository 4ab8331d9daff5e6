#include "forecast/forecaster.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "forecast/forecast_error.h"
#include "forecast/member_network.h"

namespace rnnkit::forecast {

namespace {


void checkWindows(const LagWindows& windows) {
    if (windows.rows <= 0)
        throw ForecastError(ErrorKind::Data, "the series is too short: it needs at least " + std::to_string(kInputs) + " values");
}

}  // namespace

namespace {

// What the hybrid adds to output j of window r in network units.
double hybridOffset(const Manifest& manifest, const LagWindows& windows, int r, int j) {
    if (!manifest.hybrid) return 0.0;
    double window[kInputs];
    const double base = windows.base[static_cast<std::size_t>(r)];
    for (int i = 0; i < kInputs; ++i) window[i] = windows.inputs[static_cast<std::size_t>(r) * kInputs + static_cast<std::size_t>(i)] + base;
    return manifest.hybridAr.forecast(window, j) - base;
}

}  // namespace

std::vector<std::string> continueDates(const std::vector<DateTime>& dates, int horizon) {
    std::vector<std::string> next;
    if (dates.size() < 2) return next;
    const DateTime& a = dates[dates.size() - 2];
    const DateTime& b = dates.back();
    const int months = (b.year - a.year) * 12 + (b.month - a.month);
    const bool sameTime = a.hour == b.hour && a.minute == b.minute && a.second == b.second;
    const bool monthEnds = a.day == daysInMonth(a.year, a.month) && b.day == daysInMonth(b.year, b.month);
    const bool byMonths = b.form == DateTime::Form::Year || b.form == DateTime::Form::YearMonth ||
                          ((a.day == b.day || monthEnds) && sameTime && months > 0);
    const long long seconds = secondsSinceEpoch(b) - secondsSinceEpoch(a);
    const bool tradingDays = seconds > 0 && seconds <= 3 * 86400 && seconds % 86400 == 0 && skipsWeekends(dates);
    long long t = secondsSinceEpoch(b);
    for (int step = 1; step <= horizon; ++step) {
        DateTime d = b;
        if (byMonths) {
            const long long total = static_cast<long long>(b.year) * 12 + (b.month - 1) + static_cast<long long>(months) * step;
            d.year = static_cast<int>(total / 12);
            d.month = static_cast<int>(total % 12) + 1;
            const int last = daysInMonth(d.year, d.month);
            d.day = monthEnds ? last : std::min(b.day, last);
        } else {
            t += tradingDays ? 86400 : seconds;
            long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
            if (tradingDays) {
                const long long weekday = ((days + 4) % 7 + 7) % 7;  // 0 = Sunday
                if (weekday == 6 || weekday == 0) {
                    days += weekday == 6 ? 2 : 1;
                    t += (weekday == 6 ? 2 : 1) * 86400LL;
                }
            }
            const long long rest = t - days * 86400;
            civilFromDays(days, d.year, d.month, d.day);
            d.hour = static_cast<int>(rest / 3600);
            d.minute = static_cast<int>(rest % 3600 / 60);
            d.second = static_cast<int>(rest % 60);
        }
        next.push_back(formatDateTime(d));
    }
    return next;
}

std::vector<double> toSeriesUnits(const Manifest& manifest, const LagWindows& windows, const std::vector<double>& outputs) {
    std::vector<double> converted = windows.toSeriesUnits(outputs);
    if (manifest.hybrid)
        for (int r = 0; r < windows.rows; ++r)
            for (int j = 0; j < kOutputs; ++j)
                converted[static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j)] += hybridOffset(manifest, windows, r, j);
    return converted;
}

RecallNetworkPtr openMemberForRecall(const Model& model, int member) {
    RecallNetworkPtr network = makeRecallNetwork();
    loadWeightFile(*network, model.weightFiles.at(static_cast<std::size_t>(member)));
    return network;
}

TrainingNetworkPtr openMemberForSearch(const Model& model, int member) {
    // The search starts from the forward weights alone: the training records of a best-weights
    // file (momentum, the backward state) may hold non-finite values and have no part in it.
    // A recall network saves only the forward records, which a training network then loads.
    RecallNetworkPtr forward = openMemberForRecall(model, member);
    std::string scratch = (std::filesystem::temp_directory_path() / "rnnkit-search-XXXXXX").string();
    const int descriptor = ::mkstemp(scratch.data());
    if (descriptor < 0) throw ForecastError(ErrorKind::Io, "cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(descriptor);
    const int saved = forward->saveWeights(scratch.c_str());
    TrainingNetworkPtr network = makeTrainingNetwork();
    // Answer 2: the training records are missing, as intended; the forward ones are complete.
    const int loaded = saved == 0 ? network->loadWeights(scratch.c_str()) : -1;
    const int error = errno;
    std::remove(scratch.c_str());
    if (saved != 0) throw ForecastError(ErrorKind::Io, "cannot write a temporary weight file: " + std::string(std::strerror(error)));
    if (loaded != 0 && loaded != 2)
        throw ForecastError(ErrorKind::Model, model.weightFiles.at(static_cast<std::size_t>(member)) + ": cannot be opened for a search");
    return network;
}

std::vector<double> recallWindows(const Model& model, const LagWindows& windows) {
    checkWindows(windows);
    const std::size_t size = static_cast<std::size_t>(windows.rows) * kOutputs;
    std::vector<double> sum(size, 0.0), outputs(size);
    for (std::size_t k = 0; k < model.weightFiles.size(); ++k) {
        RecallNetworkPtr network = openMemberForRecall(model, static_cast<int>(k));
        network->getResponse(windows.rows, windows.inputs.data(), outputs.data());
        for (std::size_t i = 0; i < size; ++i) sum[i] += outputs[i];
    }
    for (double& value : sum) value /= static_cast<double>(model.weightFiles.size());
    return toSeriesUnits(model.manifest, windows, sum);
}

std::vector<double> sensitivityOfWindows(const Model& model, const LagWindows& windows, double dither) {
    checkWindows(windows);
    std::vector<double> sum(static_cast<std::size_t>(kInputs) * kOutputs, 0.0);
    for (std::size_t k = 0; k < model.weightFiles.size(); ++k) {
        RecallNetworkPtr network = openMemberForRecall(model, static_cast<int>(k));
        std::vector<double> table(sum.size(), 0.0);
        double* result = table.data();
        network->getSensitivity(windows.rows, windows.inputs.data(), &result, dither);
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += table[i];
    }
    for (double& value : sum) value /= static_cast<double>(model.weightFiles.size());
    return sum;
}

ForecastTable forecastPastEnd(const Model& model, const Series& series, int horizon) {
    if (horizon < 1) throw ForecastError(ErrorKind::Settings, "horizon must be at least 1");
    const Transform transform = model.manifest.transform;
    const LagWindows windows = windowsOfInputs(series.values, transform);
    checkWindows(windows);
    ForecastTable table;
    table.column = series.column;
    table.dateColumn = series.dateColumn;
    table.forecast.assign(static_cast<std::size_t>(horizon), 0.0);
    std::vector<double> outputs(static_cast<std::size_t>(windows.rows) * kOutputs);
    for (std::size_t k = 0; k < model.weightFiles.size(); ++k) {
        RecallNetworkPtr network = openMemberForRecall(model, static_cast<int>(k));
        // The state runs over the whole series first, so the recurrent layer carries its memory.
        network->getResponse(windows.rows, windows.inputs.data(), outputs.data());
        std::vector<double> extended = series.values;
        double next = outputs[outputs.size() - kOutputs] + windows.base.back() +
                      hybridOffset(model.manifest, windows, windows.rows - 1, 0);
        for (int step = 0; step < horizon; ++step) {
            table.forecast[static_cast<std::size_t>(step)] += next;
            if (step + 1 == horizon) break;
            // The member's own forecast becomes the newest input of the next window.
            extended.push_back(next);
            double window[kInputs], response[kOutputs];
            const std::size_t first = extended.size() - kInputs;
            const double base = transform == Transform::Change ? extended.back() : 0.0;
            for (std::size_t i = 0; i < kInputs; ++i) window[i] = extended[first + i] - base;
            network->getResponse(1, window, response);
            next = response[0] + base;
            if (model.manifest.hybrid) next += model.manifest.hybridAr.forecast(&extended[first], 0) - base;
        }
    }
    for (double& value : table.forecast) value /= static_cast<double>(model.weightFiles.size());
    for (int step = 1; step <= horizon; ++step) table.steps.push_back(step);
    if (!series.dates.empty()) table.dates = continueDates(series.dates, horizon);
    return table;
}

std::string forecastTableCsv(const ForecastTable& table) {
    std::string text = table.dates.empty() ? "step,forecast\n" : "step," + table.dateColumn + ",forecast\n";
    if (!table.dates.empty() && table.dateColumn.find(',') != std::string::npos)
        text = "step,date,forecast\n";  // a year,month pair is one date here
    char number[40];
    for (std::size_t k = 0; k < table.steps.size(); ++k) {
        std::snprintf(number, sizeof number, "%.17g", table.forecast[k]);
        text += std::to_string(table.steps[k]) + (table.dates.empty() ? "" : "," + table.dates[k]) + "," + number + "\n";
    }
    return text;
}

}  // namespace rnnkit::forecast
