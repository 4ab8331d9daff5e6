#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "forecast/series_reader.h"

namespace rnnkit::forecast {

// How a window is shown to the network.
enum class Transform {
    Change,  // every value minus the newest value of its window; added back to the outputs
    Level,   // the values themselves
};

// How the library scales inputs and outputs.
enum class Scaling {
    Shared,      // one scale and offset for all 36 inputs (and one for both outputs)
    PerChannel,  // one pair per channel
};

// Which weights a member keeps as its model.
enum class BestBy {
    Validation,  // the epoch with the lowest validation cost (the library's best weights)
    Final,       // the weights after the last epoch
};

// The largest season, number of epochs (warm-up included) and ensemble a setting may give.
inline constexpr int kLongestSeason = 10000;
inline constexpr int kMostEpochs = 10000000;
inline constexpr int kLargestEnsemble = 1000;
inline constexpr int kDefaultPatience = 300;

// Every setting of the workflow, with its default. The JSON key of each field is the
// program's long option name without the dashes (given after each field). The defaults
// live here only, so the program and the Python package train the same model.
struct Settings {
    // Reading the series.
    std::optional<std::string> column;      // "column": name (any case) or 1-based number; default the last numeric column
    std::optional<std::string> dateColumn;  // "date-column": name or number; default detected; "none" disables
    std::optional<char> delimiter;          // "delimiter": ",", ";", "\t" (or "tab"); default detected
    std::optional<bool> header;             // "header": true/false; default detected
    MissingRule missing = MissingRule::Interpolate;  // "missing": "interpolate" | "drop" | "refuse" (series_reader.h)

    // Windows and splits.
    Transform transform = Transform::Change;  // "transform": "change" | "level"
    Scaling scaling = Scaling::Shared;        // "normalization": "shared" | "per-channel"
    double validationFraction = 0.2;          // "validation-fraction": newest rows before the test part
    double testFraction = 0.2;                // "test-fraction": newest rows, used only for the report
    std::optional<int> season;                // "season": seasonal period (>= 1; 1 = none); default detected

    // Training.
    int epochs = 1500;                        // "epochs": in all, warm-up included
    // The first epochs train without validation and keep no best weights, so an early lucky
    // validation cost cannot pick a barely trained network; used when epochs > warm-up.
    int warmUp = 200;                         // "warm-up"
    // A member stops when its validation cost has found no new best for this many epochs after
    // the warm-up (0: it trains every epoch); epochs stays the cap. Absent: kDefaultPatience,
    // for a short series too, whose members mostly find their best right after the warm-up:
    // measured on the panel with two seeds, the same forecasts within noise for half the CPU.
    std::optional<int> patience;              // "patience"
    // Training windows per weight update: each epoch trains on the next batch of at least this
    // many windows (whole exemplars, as many batches as fit, oldest first) and validates once a
    // round of batches, so an update of a long series costs a batch, not the whole part; 0 (or a
    // training part of fewer than four batches) trains on every window in every epoch.
    int batchWindows = 50;                    // "batch-windows"
    // "ensemble": members, each from its own seed. Three: five were measured no better on the
    // panel (the median with the classical forecasters evens out a member's luck) at 5/3 the CPU.
    int ensemble = 3;
    int threads = 0;                          // "threads": members trained at once; 0 = one per core
    std::optional<std::uint32_t> seed;        // "seed": default drawn at random and kept in the manifest
    BestBy bestBy = BestBy::Validation;       // "best-by": "validation" | "final"
    // Host-side initialisation: after the library's randomisation, the weights of
    // hidden1Synapse and recurrentSynapse are multiplied by initScale, those of every other
    // synapse (hidden2..5, output, forward) by initScaleAll. From the library's ±0.5 the
    // backward signal through the recurrent loop blows up and zeroes the first layer.
    double initScale = 0.3;                   // "init-scale": 1 keeps the library's ±0.5 weights
    double initScaleAll = 0.7;                // "init-scale-all"
    double initOutputScale = 1.0;             // "init-output-scale": outputSynapse, further
    double initOutputBias = 1.0;              // "init-output-bias": the output layer's biases (0 zeroes them)
    double normRange = 0.9;                   // "norm-range": scaled values span -r .. r
    // With the change transform and shared normalization the targets are scaled about zero
    // (the largest change of the training part maps to ±normRange), so "no change" stays 0
    // for the network; otherwise the library's own span scaling (minimum to -r, maximum to r).
    bool symmetricOutputs = true;             // "output-scaling": "symmetric" | "span"
    // The network learns what the linear autoregression (fitted on the training part) misses;
    // its forecast is the autoregression's plus the network's output. Measured on the panel of
    // thirty series with two seeds: 1.019 / 1.026 -> 1.012 / 1.021 times the best peer, most
    // on trended seasons (a growing season 1.07 -> 0.99) and cycles, a little worse on noisy
    // or shifting monthly levels (about 2%).
    bool hybrid = true;                       // "hybrid"

    // How far ahead a model is judged (the backtests, the combination and the intervals) and,
    // by default, forecast past the end; absent: two seasons, at least 12 steps.
    std::optional<int> horizon;               // "horizon"
};

// A delimiter as settings and answers spell it: ",", ";" or "tab".
std::string delimiterName(char delimiter);

// Fills Settings from a JSON object text (keys as above; unknown keys and wrong types are
// refused with ForecastError(Settings)). Keys absent from the text keep their defaults.
Settings settingsFromJson(const std::string& jsonText);

// Every key with its value (absent optionals as null); settingsFromJson reads it back.
std::string settingsToJson(const Settings& settings);

// Checks ranges (fractions, epochs, ensemble, ...); throws ForecastError(Settings).
void validateSettings(const Settings& settings);

// The horizon the settings give, or two seasons of period and at least 12 steps.
int horizonFor(const Settings& settings, int period);

const char* transformName(Transform transform);
const char* scalingName(Scaling scaling);
const char* bestByName(BestBy bestBy);
const char* missingRuleName(MissingRule rule);
// "interpolate", "drop" or "refuse"; ForecastError(Settings) otherwise.
MissingRule missingRuleOf(const std::string& name);

}  // namespace rnnkit::forecast
