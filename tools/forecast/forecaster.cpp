/*
 * Turns a loaded model and a series into forecasts, by running the network members over sliding
 * windows and joining their result with classical forecasters as the manifest's plan says. Values
 * go through spike replacement and seasonal adjustment, then through each member, whose outputs
 * get back their base, the hybrid's share and the season before the members are averaged or after.
 * A forecast past the end gathers one path per forecaster key, combines them step by step with
 * floor and intervals, and fills a table that can be written as CSV. Each opening of a member
 * loads a network of its own, which lets members run on separate threads.
 */
#include "forecast/forecaster.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include "forecast/autoregression_forecaster.h"
#include "forecast/cell_text.h"
#include "forecast/forecast_error.h"
#include "forecast/member_network.h"
#include "forecast/outlier_cleaning.h"

namespace rnnkit::forecast {

namespace {


// A series shorter than kInputs yields no window at all; stopping here keeps later code from
// running a network on zero rows.
void checkWindows(const LagWindows& windows) {
    if (windows.rows <= 0)
        throw ForecastError(ErrorKind::Data, "the series is too short: it needs at least " + std::to_string(kInputs) + " values");
}

}  // namespace

namespace {

// What the hybrid adds to output j of window r in network units.
double hybridOffset(const Manifest& manifest, const LagWindows& windows, int r, int j) {
    // Without a hybrid the offset is zero, so the manifest's autoregression is not consulted.
    if (!manifest.hybrid) return 0.0;
    double window[kInputs];
    const double base = windows.base[static_cast<std::size_t>(r)];
    // The stored inputs have the window's base taken off, while the autoregression works on the
    // level itself, so the base is added back first.
    for (int i = 0; i < kInputs; ++i) window[i] = windows.inputs[static_cast<std::size_t>(r) * kInputs + static_cast<std::size_t>(i)] + base;
    // The base comes off again because the converted output already carries it. With base 100, an
    // autoregression forecast of 103 and a network output of 0.5, the offset is 3 and the sum
    // 100.5 + 3 = 103.5.
    return manifest.hybridAr.forecast(window, j) - base;
}

}  // namespace

// Takes the spacing from the last two dates alone and repeats it horizon times, in the form of the
// last date. Fewer than two dates give no spacing, and so an empty result.
std::vector<std::string> continueDates(const std::vector<DateTime>& dates, int horizon) {
    std::vector<std::string> next;
    if (dates.size() < 2) return next;
    const DateTime& a = dates[dates.size() - 2];
    const DateTime& b = dates.back();
    // From November 2023 to February 2024 this is 1 * 12 + (2 - 11) = 3 months.
    const int months = (b.year - a.year) * 12 + (b.month - a.month);
    const bool sameTime = a.hour == b.hour && a.minute == b.minute && a.second == b.second;
    // January 31 and February 28 differ in day but both end their month, so the series still
    // counts as monthly and goes on with March 31 and April 30.
    const bool monthEnds = endsMonth(a) && endsMonth(b);
    // Full dates step by months only when day and time agree and the month moves on; otherwise
    // hourly values within one day would count as monthly with a step of zero.
    const bool byMonths = b.form == DateTime::Form::Year || b.form == DateTime::Form::YearMonth || b.form == DateTime::Form::Quarter ||
                          ((a.day == b.day || monthEnds) && sameTime && months > 0);
    const long long seconds = secondsSinceEpoch(b) - secondsSinceEpoch(a);
    // Three days are allowed because the last two dates may be a Friday and a Monday. The series
    // as a whole then decides, and the step becomes one day instead of that gap.
    const bool tradingDays = seconds > 0 && seconds <= 3 * 86400 && seconds % 86400 == 0 && skipsWeekends(dates);
    long long t = secondsSinceEpoch(b);
    for (int step = 1; step <= horizon; ++step) {
        DateTime d = b;
        if (byMonths) {
            // Counted from the last known date rather than the previous step, so a day clipped in
            // a short month comes back: after January 30 come February 28 and March 30. Months are
            // zero-based here: November 2024 plus 2 gives 2024 * 12 + 10 + 2 = 24300, which is
            // year 2025, remainder 0, January.
            const long long total = static_cast<long long>(b.year) * 12 + (b.month - 1) + static_cast<long long>(months) * step;
            d.year = static_cast<int>(total / 12);
            d.month = static_cast<int>(total % 12) + 1;
            const int last = daysInMonth(d.year, d.month);
            d.day = monthEnds ? last : std::min(b.day, last);
        } else {
            t += tradingDays ? 86400 : seconds;
            // Division truncates toward zero, so times before 1970 need the shift to round down: t
            // = -1 gives day -1, and the rest below becomes 86399, or 23:59:59.
            long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
            if (tradingDays) {
                // Day 0 was a Thursday, hence the 4; day 2 gives 6, a Saturday. The second
                // remainder keeps days before 1970 from going negative.
                const long long weekday = ((days + 4) % 7 + 7) % 7;  // 0 = Sunday
                if (weekday == 6 || weekday == 0) {
                    days += weekday == 6 ? 2 : 1;
                    // The running time moves along with the day; otherwise the step after a
                    // Saturday would start from that Saturday and give the same Monday again.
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

// The windows must start at the series' first value, because the row number alone decides which
// season index is put back.
std::vector<double> toSeriesUnits(const Manifest& manifest, const LagWindows& windows, const std::vector<double>& outputs) {
    std::vector<double> converted = windows.toSeriesUnits(outputs);
    for (int r = 0; r < windows.rows; ++r)
        for (int j = 0; j < kOutputs; ++j) {
            double& value = converted[static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j)];
            // The hybrid's share belongs to the adjusted series, so it goes in before the season
            // is restored.
            if (manifest.hybrid) value += hybridOffset(manifest, windows, r, j);
            // Window r ends at value r + kInputs - 1, so its output j stands for value r + kInputs
            // + j.
            value = manifest.adjustment.restore(value, static_cast<long long>(r) + kInputs + j);
        }
    return converted;
}

// Spikes are looked for in the raw values, with the season still in them, and the adjustment
// follows. The result has one value per input value, so positions stay the same.
std::vector<double> networkSeries(const Manifest& manifest, const std::vector<double>& values, int knownEnd) {
    if (!manifest.replaceSpikes) return manifest.adjustment.adjusted(values);
    // A knownEnd below zero or past the last value is pulled into range before it bounds the
    // outlier search.
    const int end = std::clamp(knownEnd, 0, static_cast<int>(values.size()));
    return manifest.adjustment.adjusted(withReplacements(values, findOutliers(values, end, manifest.seasonalPeriod)));
}

// The whole series counts as known here, whereas networkWindowsWithTargets leaves that bound to
// its caller.
LagWindows networkWindowsOfInputs(const Manifest& manifest, const std::vector<double>& values) {
    return windowsOfInputs(networkSeries(manifest, values, static_cast<int>(values.size())), manifest.transform);
}

LagWindows networkWindowsWithTargets(const Manifest& manifest, const std::vector<double>& values, int knownEnd) {
    return windowsWithTargets(networkSeries(manifest, values, knownEnd), manifest.transform);
}

// Returns horizon values per origin, one origin after another, in series units. An origin is the
// index of the first value to forecast, so the series' size is allowed and means past its end.
std::vector<double> memberPaths(const Model& model, int member, const std::vector<double>& adjusted, const std::vector<int>& origins,
                                int horizon, int warmUpWindows) {
    const Manifest& manifest = model.manifest;
    const std::size_t h = static_cast<std::size_t>(horizon);
    // Origins with fewer than kInputs values before them, or beyond the series, are skipped below
    // and keep these NaNs.
    std::vector<double> paths(origins.size() * h, std::numeric_limits<double>::quiet_NaN());
    RecallNetworkPtr network = openMemberForRecall(model, member);
    // Holds kInputs known values followed by room for the path's own forecasts, so each later step
    // reads its lags by moving the start one place on.
    std::vector<double> window(kInputs + h), inputs, outputs;
    for (std::size_t k = 0; k < origins.size(); ++k) {
        const int origin = origins[k];
        if (origin < kInputs || origin > static_cast<int>(adjusted.size())) continue;
        // The state is built up over the windows just before the origin, not from the start:
        // the recurrent memory fades long before, and every origin then costs the same. (No
        // reset: the library's reset draws fresh weights; the warm-up overwrites the state.)
        const int last = origin - kInputs;  // the window whose newest input is value origin - 1
        // With last = 88 and warmUpWindows = 50, first is 38 and the slice holds 51 windows: 50 to
        // warm up and the origin's own. A huge warmUpWindows gives first = 0, the whole past.
        const int first = std::max(0, last - std::min(last, warmUpWindows));
        // The slice stops just before the origin, so no value from the forecast period reaches the
        // network.
        const LagWindows warmUp = windowsOfInputs(std::vector<double>(adjusted.begin() + first, adjusted.begin() + origin),
                                                  manifest.transform);
        outputs.resize(static_cast<std::size_t>(warmUp.rows) * kOutputs);
        network->getResponse(warmUp.rows, warmUp.inputs.data(), outputs.data());
        double* path = &paths[k * h];
        const double base = warmUp.base.back();
        auto toPath = [&](double output, int j, const double* lags) {
            double value = output + base;
            if (manifest.hybrid) value += manifest.hybridAr.forecast(lags, j) - base;
            return value;
        };
        for (int i = 0; i < kInputs; ++i) window[static_cast<std::size_t>(i)] = adjusted[static_cast<std::size_t>(origin - kInputs + i)];
        // The last row belongs to the origin's own window, and its two outputs give the first two
        // steps directly.
        path[0] = toPath(outputs[outputs.size() - kOutputs], 0, window.data());
        if (horizon > 1) path[1] = toPath(outputs[outputs.size() - 1], 1, window.data());
        // Window k ends with step k of the path; its first output is step k + 1.
        for (int step = 1; step < horizon; ++step) {
            window[static_cast<std::size_t>(kInputs + step - 1)] = path[step - 1];
            const double* lags = &window[static_cast<std::size_t>(step)];
            // Under Change the newest lag is the base: with lags ending in 103 and a response of
            // 1.5 the next value is 104.5. Otherwise the levels go in as they are.
            const double stepBase = manifest.transform == Transform::Change ? lags[kInputs - 1] : 0.0;
            double shifted[kInputs], response[kOutputs];
            for (int i = 0; i < kInputs; ++i) shifted[i] = lags[i] - stepBase;
            network->getResponse(1, shifted, response);
            // At step 1 the response is dropped, as path[1] is already set from the second output.
            // The call is still needed, so that the recurrent state passes through every window in
            // turn.
            if (step >= 2) {
                double value = response[0] + stepBase;
                if (manifest.hybrid) value += manifest.hybridAr.forecast(lags, 0) - stepBase;
                path[step] = value;
            }
        }
        // Restored only once the path is complete, because the loop above feeds earlier steps back
        // as lags in adjusted units.
        for (int step = 0; step < horizon; ++step) path[step] = manifest.adjustment.restore(path[step], origin + step);
    }
    return paths;
}

namespace {

// Called before members are opened or averaged, so a model without weight files ends in this
// explanation rather than in a failed lookup or a division by zero.
void requireNetwork(const Model& model) {
    if (model.weightFiles.empty())
        throw ForecastError(ErrorKind::Model, model.path + ": the model has no network (its series was too short to train "
                                                           "one); it forecasts with the classical forecasters alone");
}

}  // namespace

// Loads the weights afresh on each call, so callers share no recurrent state. A member number out
// of range makes at() throw.
RecallNetworkPtr openMemberForRecall(const Model& model, int member) {
    requireNetwork(model);
    RecallNetworkPtr network = makeRecallNetwork();
    loadWeightFile(*network, model.weightFiles.at(static_cast<std::size_t>(member)));
    return network;
}

TrainingNetworkPtr openMemberForSearch(const Model& model, int member) {
    // The search starts from the forward weights alone: the training records of a best-weights
    // file (momentum, the backward state) may hold non-finite values and have no part in it.
    // A recall network saves only the forward records, which a training network then loads.
    RecallNetworkPtr forward = openMemberForRecall(model, member);
    // mkstemp creates the file and writes its real name over the X's in place, so scratch must be
    // a mutable string and names the file from there on.
    std::string scratch = (std::filesystem::temp_directory_path() / "rnnkit-search-XXXXXX").string();
    const int descriptor = ::mkstemp(scratch.data());
    if (descriptor < 0) throw ForecastError(ErrorKind::Io, "cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(descriptor);
    const int saved = forward->saveWeights(scratch.c_str());
    TrainingNetworkPtr network = makeTrainingNetwork();
    // Answer 2: the training records are missing, as intended; the forward ones are complete.
    const int loaded = saved == 0 ? network->loadWeights(scratch.c_str()) : -1;
    const int error = errno;
    // Removed before the checks below can throw, so neither error leaves the file behind. errno is
    // copied first because the removal may change it.
    std::remove(scratch.c_str());
    if (saved != 0) throw ForecastError(ErrorKind::Io, "cannot write a temporary weight file: " + std::string(std::strerror(error)));
    if (loaded != 0 && loaded != 2)
        throw ForecastError(ErrorKind::Model, model.weightFiles.at(static_cast<std::size_t>(member)) + ": cannot be opened for a search");
    return network;
}

// Averages the members in network units and converts the mean once: outputs of 0.2 and 0.4 enter
// the conversion as 0.3. As the conversion counts rows from the series' start, windows of a later
// slice would get the wrong season.
std::vector<double> recallWindows(const Model& model, const LagWindows& windows) {
    requireNetwork(model);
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

// Gives one table of kInputs * kOutputs entries, the mean of the members' tables. It stays in
// network units, with neither base nor season applied.
std::vector<double> sensitivityOfWindows(const Model& model, const LagWindows& windows, double dither) {
    requireNetwork(model);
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

// Runs the members in parallel and averages their paths. Threads share only the counter and
// read-only data, and each writes to its member's own slot, so no lock is needed.
std::vector<double> networkPaths(const Model& model, const std::vector<double>& values, const std::vector<int>& origins,
                                 int horizon, int knownEnd, int warmUpWindows) {
    requireNetwork(model);
    const std::vector<double> seen = networkSeries(model.manifest, values, knownEnd);
    const int members = static_cast<int>(model.weightFiles.size());
    std::vector<std::vector<double>> each(static_cast<std::size_t>(members));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(members));
    std::atomic<int> next{0};
    auto work = [&] {
        // The atomic increment hands each member number to exactly one thread, and a thread that
        // finishes early takes the next one.
        for (int k = next++; k < members; k = next++) {
            try {
                each[static_cast<std::size_t>(k)] = memberPaths(model, k, seen, origins, horizon, warmUpWindows);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is kept
                // for the calling thread.
                failures[static_cast<std::size_t>(k)] = std::current_exception();
            }
        }
    };
    // hardware_concurrency may answer 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    try {
        // Starts at 1 because the calling thread works too: 5 members on 4 cores give three extra
        // threads.
        for (unsigned t = 1; t < std::min<unsigned>(cores, static_cast<unsigned>(members)); ++t) workers.emplace_back(work);
    } catch (...) {
        // No further thread: this one does the rest.
    }
    work();
    // All threads must be joined before an error is rethrown, since destroying a joinable thread
    // ends the program.
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    std::vector<double> mean(origins.size() * static_cast<std::size_t>(horizon), 0.0);
    // Summed in member order, whichever thread finished first, so rounding does not vary between
    // runs. A skipped origin is NaN in each member and stays NaN in the mean.
    for (const std::vector<double>& paths : each)
        for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += paths[i];
    for (double& value : mean) value /= static_cast<double>(members);
    return mean;
}

// The forecast of one classical forecaster fitted on every value, and the form it took.
std::pair<std::vector<double>, std::string> classicalForecastPastEnd(const std::string& key, const std::vector<double>& values,
                                                                     int period, int horizon) {
    std::unique_ptr<ClassicalForecaster> forecaster = makeForecaster(key);
    const int n = static_cast<int>(values.size());
    forecaster->fit(values, n, period);
    // The origin range from n to n + 1 holds the single origin n, so the path has horizon values.
    // The name is read after the fit, when the form is settled.
    return {forecaster->forecastFromOrigins(values, n, n + 1, horizon), forecaster->name()};
}

ForecastTable forecastPastEnd(const Model& model, const Series& series, int horizon) {
    if (horizon < 1) throw ForecastError(ErrorKind::Settings, "horizon must be at least 1");
    // Checked on the raw values, for models without a network as well.
    checkWindows(windowsOfInputs(series.values, model.manifest.transform));
    const Manifest& manifest = model.manifest;
    const ForecastPlan& plan = manifest.plan;
    ForecastTable table;
    table.column = series.column;
    table.dateColumn = series.dateColumn;
    const int n = static_cast<int>(series.values.size());
    // The state runs over the whole series first, so the recurrent layer carries its memory.
    std::map<std::string, std::vector<double>> paths;
    if (!model.weightFiles.empty()) {
        // The only origin is the end of the series, and the unlimited warm-up starts at its first
        // value.
        table.network = networkPaths(model, series.values, {n}, horizon, n, std::numeric_limits<int>::max());
        // Entered before the loop below, which then finds the key present; makeForecaster does not
        // know it and would throw.
        paths[kNetworkKey] = table.network;
    }
    // Each classical forecaster the plan uses is fitted on every value given.
    for (int step = 1; step <= horizon; ++step)
        for (const std::vector<std::string>* keys : {&plan.forecastersOf(step), &plan.blendOf(step)})
            for (const std::string& key : *keys)
                if (!paths.count(key))
                    std::tie(paths[key], table.fittedForms[key]) =
                        classicalForecastPastEnd(key, series.values, manifest.seasonalPeriod, horizon);
    const bool intervals = !plan.width80.empty();
    const double floor = floorOf(series.values, n);
    for (int step = 1; step <= horizon; ++step) {
        // Steps count from 1 and the paths from 0. The floor comes from the whole series, so a
        // series without negative values gets no negative forecast.
        const double value =
            plan.forecastAt(step, [&](const std::string& key) { return paths[key][static_cast<std::size_t>(step - 1)]; }, floor);
        table.forecast.push_back(value);
        // Interval columns are filled for every step or for none, which the CSV relies on when it
        // tests only lower80.
        if (intervals) {
            const ForecastInterval interval = plan.intervalAt(step, value, floor);
            table.lower80.push_back(interval.lower80);
            table.upper80.push_back(interval.upper80);
            table.lower95.push_back(interval.lower95);
            table.upper95.push_back(interval.upper95);
        }
        table.steps.push_back(step);
    }
    // A series with a single date also ends up without dates, and the CSV then leaves that column
    // out.
    if (!series.dates.empty()) table.dates = continueDates(series.dates, horizon);
    return table;
}

// Accepts the keys a plan stores for classical forecasters; another key, the network's included,
// ends in the error.
std::unique_ptr<ClassicalForecaster> makeForecaster(const std::string& key) {
    // The model-based forecasters fit past a spike (one recording error can bend a season or
    // start a forecast from nowhere), as the network does, and so the AR on its inputs; the
    // naive baselines stay as plain as they are.
    if (key == "ets") return cleaningOutliers(makeExponentialSmoothing());
    if (key == "theta") return cleaningOutliers(makeTheta());
    if (key == "arima") return cleaningOutliers(makeArima());
    if (key == "naive") return makeNaive();
    if (key == "seasonal-naive") return makeSeasonalNaive();
    if (key == "linear-ar") return cleaningOutliers(std::make_unique<AutoregressionForecaster>());
    throw ForecastError(ErrorKind::Model, "no forecaster is called \"" + key + "\"");
}

// An empty column in the table is left out of both header and rows; a filled one must have an
// entry for each step.
std::string forecastTableCsv(const ForecastTable& table) {
    std::string dateColumn = table.dateColumn.find(',') != std::string::npos ? "date" : table.dateColumn;  // a year,month pair is one date here
    const bool intervals = !table.lower80.empty();
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "," + std::string temporaries.
    std::string text = "step";
    if (!table.dates.empty()) {
        text += ',';
        text += csvField(dateColumn);
    }
    text += ",forecast";
    // The names stand in the order in which the rows below add their values, so the two must
    // change together.
    text += intervals ? ",lower80,upper80,lower95,upper95" : "";
    text += table.network.empty() ? "\n" : ",network\n";
    char number[40];
    auto add = [&](const std::vector<double>& column, std::size_t k) {
        // Seventeen significant digits let a double be read back exactly, at the price of 0.1
        // appearing as 0.10000000000000001. The longest such number still fits the buffer.
        std::snprintf(number, sizeof number, ",%.17g", column[k]);
        text += number;
    };
    for (std::size_t k = 0; k < table.steps.size(); ++k) {
        text += std::to_string(table.steps[k]);
        if (!table.dates.empty()) {
            text += ',';
            text += csvField(table.dates[k]);
        }
        add(table.forecast, k);
        if (intervals) {
            add(table.lower80, k);
            add(table.upper80, k);
            add(table.lower95, k);
            add(table.upper95, k);
        }
        if (!table.network.empty()) add(table.network, k);
        text += "\n";
    }
    return text;
}

}  // namespace rnnkit::forecast
