/*
 * Turns the forecaster's settings between JSON text and the Settings struct, and checks their
 * ranges. Reading starts from the defaults, applies each non-null key on its own, then runs
 * validateSettings over the result, which covers the real numbers and the sum of the two
 * fractions. Refusals from both stages are gathered and thrown as one error, so a caller gets
 * either a complete Settings or a list of complaints. Writing uses the same keys and spellings as
 * reading, so a name changed on one side must change on the other.
 */
#include "forecast/settings.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "forecast/forecast_error.h"
#include "forecast/json_nesting.h"
#include "forecast/limits.h"

namespace rnnkit::forecast {

namespace {

using nlohmann::json;

// Throws at once, which lets the converters below end on a call to it without returning a value.
// Inside Refusals::collect the throw becomes one kept message.
[[noreturn]] void refuse(const std::string& message) { throw ForecastError(ErrorKind::Settings, message); }

// Every refusal of one set of settings, so that a user mends them all in one run: one
// ForecastError(Settings) with a line per refusal.
class Refusals {
public:
    void add(const std::string& message) { messages.push_back(message); }
    // Runs check; a refusal it throws is kept and the checks go on.
    template <class Check>
    void collect(Check&& check) {
        try {
            check();
        } catch (const ForecastError& error) {
            // Only refusals of settings are gathered; an error of another kind goes straight on to
            // the caller and ends the checks.
            if (error.kind() != ErrorKind::Settings) throw;
            messages.push_back(error.what());
        }
    }
    void throwIfAny() const {
        if (messages.empty()) return;
        std::string text;
        // The separator goes before every message but the first, so "a" and "b" give "a\nb" with
        // no line break at the end.
        for (const std::string& message : messages) text += (text.empty() ? "" : "\n") + message;
        refuse(text);
    }

private:
    std::vector<std::string> messages;
};

// The key serves only for the message. The number 3 becomes "3", while 3.0 is refused because JSON
// reads it as a float.
std::string textOf(const json& value, const char* key) {
    if (value.is_string()) return value.get<std::string>();
    // A column may be given by its number.
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    refuse(std::string("setting \"") + key + "\" must be a string");
}

long long integerOf(const json& value, const char* key) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // A float counts when it holds a whole number: 1e3 gives 1000, 2.5 is refused. Below 9e15
        // a double still represents every integer exactly, so the cast loses nothing.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9e15)
            return static_cast<long long>(number);
    }
    refuse(std::string("setting \"") + key + "\" must be a whole number");
}

// A whole number in [low, high]; the refusal names the range and what its low end means.
long long wholeIn(const json& value, const char* key, long long low, long long high, const char* lowMeaning = nullptr) {
    // The range is tested in long long, before callers narrow the result to int. An epochs value
    // of 3000000000 is therefore refused here and never wraps round into a plausible int.
    const long long number = integerOf(value, key);
    if (number < low || number > high)
        refuse(std::string(key) + " must be between " + std::to_string(low) +
               (lowMeaning ? std::string(" (") + lowMeaning + ")" : std::string()) + " and " + std::to_string(high));
    return number;
}

// Checks the type only, and takes whole numbers too (1 gives 1.0). The range is left to
// validateSettings, so a value such as 1.5 for a fraction passes here and is refused there.
double realOf(const json& value, const char* key) {
    if (!value.is_number()) refuse(std::string("setting \"") + key + "\" must be a number");
    return value.get<double>();
}

char delimiterOf(const std::string& text) {
    if (text == "," || text == "comma") return ',';
    if (text == ";" || text == "semicolon") return ';';
    // Accepts a real tab character, the word, and the two characters backslash and t, as they
    // arrive when an escape was not interpreted.
    if (text == "\t" || text == "tab" || text == "\\t") return '\t';
    refuse("delimiter \"" + text + "\": use \",\", \";\" or tab");
}

// Shared by the reader and validateSettings, so both refuse a horizon in the same words.
std::string horizonRange() { return "horizon must be between 1 and " + std::to_string(kLargestHorizon); }

}  // namespace

std::string delimiterName(char delimiter) { return delimiter == '\t' ? "tab" : std::string(1, delimiter); }

// These names are written by settingsToJson and must stay equal to the words settingsFromJson
// accepts, or saved settings could not be read back.
const char* transformName(Transform transform) { return transform == Transform::Change ? "change" : "level"; }
const char* scalingName(Scaling scaling) { return scaling == Scaling::Shared ? "shared" : "per-channel"; }
const char* bestByName(BestBy bestBy) { return bestBy == BestBy::Validation ? "validation" : "final"; }
const char* missingRuleName(MissingRule rule) {
    return rule == MissingRule::Interpolate ? "interpolate" : rule == MissingRule::Drop ? "drop" : "refuse";
}

MissingRule missingRuleOf(const std::string& name) {
    // Compares against missingRuleName, so each spelling is kept in one place. A new rule has to
    // be added both to this list and to missingRuleName, which answers "refuse" for whatever it
    // does not test for.
    for (MissingRule rule : {MissingRule::Interpolate, MissingRule::Drop, MissingRule::Refuse})
        if (name == missingRuleName(rule)) return rule;
    refuse("missing \"" + name + "\": use interpolate, drop or refuse");
}

Settings settingsFromJson(const std::string& jsonText) {
    json object;
    // The depth is measured on the raw text, before the parser is given it.
    if (nestedTooDeeply(jsonText)) refuse("settings are nested deeper than " + std::to_string(kDeepestJson) + " levels");
    try {
        // Empty text stands for an object without keys and yields the defaults. Text of blanks
        // alone is not empty, so it goes to the parser and is refused as invalid JSON.
        object = jsonText.empty() ? json::object() : json::parse(jsonText);
    } catch (const json::exception& error) {
        refuse(std::string("settings are not valid JSON: ") + error.what());
    }
    // Text such as [] or 3 is valid JSON but has no keys to read.
    if (!object.is_object()) refuse("settings must be a JSON object");
    Settings settings;
    // Applies one key. The converters throw before the assignment takes place, so a refused value
    // leaves its field untouched; the later range checks rely on that.
    auto apply = [&settings](const std::string& key, const json& value) {
        const char* k = key.c_str();
        if (key == "column") settings.column = textOf(value, k);
        else if (key == "date-column") settings.dateColumn = textOf(value, k);
        else if (key == "delimiter") settings.delimiter = delimiterOf(textOf(value, k));
        else if (key == "header") {
            if (!value.is_boolean()) refuse("setting \"header\" must be true or false");
            settings.header = value.get<bool>();
        } else if (key == "missing") settings.missing = missingRuleOf(textOf(value, k));
        else if (key == "transform") {
            std::string name = textOf(value, k);
            if (name == "change") settings.transform = Transform::Change;
            else if (name == "level") settings.transform = Transform::Level;
            else refuse("transform \"" + name + "\": use change or level");
        } else if (key == "normalization") {
            std::string name = textOf(value, k);
            if (name == "shared") settings.scaling = Scaling::Shared;
            else if (name == "per-channel") settings.scaling = Scaling::PerChannel;
            else refuse("normalization \"" + name + "\": use shared or per-channel");
        } else if (key == "validation-fraction") settings.validationFraction = realOf(value, k);
        else if (key == "test-fraction") settings.testFraction = realOf(value, k);
        else if (key == "season") settings.season = static_cast<int>(wholeIn(value, k, 1, kLongestSeason, "none"));
        else if (key == "epochs") settings.epochs = static_cast<int>(wholeIn(value, k, 1, kMostEpochs));
        else if (key == "warm-up") settings.warmUp = static_cast<int>(wholeIn(value, k, 0, kMostEpochs));
        else if (key == "patience") settings.patience = static_cast<int>(wholeIn(value, k, 0, kMostEpochs, "none"));
        else if (key == "batch-windows") settings.batchWindows = static_cast<int>(wholeIn(value, k, 0, kMostEpochs, "every window"));
        else if (key == "ensemble") settings.ensemble = static_cast<int>(wholeIn(value, k, 1, kLargestEnsemble));
        else if (key == "threads") settings.threads = static_cast<int>(wholeIn(value, k, 0, 4096, "one per core"));
        else if (key == "seed") settings.seed = static_cast<std::uint32_t>(wholeIn(value, k, 0, 4294967295LL));
        else if (key == "best-by") {
            std::string name = textOf(value, k);
            if (name == "validation") settings.bestBy = BestBy::Validation;
            else if (name == "final") settings.bestBy = BestBy::Final;
            else refuse("best-by \"" + name + "\": use validation or final");
        } else if (key == "init-scale") settings.initScale = realOf(value, k);
        else if (key == "init-scale-all") settings.initScaleAll = realOf(value, k);
        else if (key == "init-output-scale") settings.initOutputScale = realOf(value, k);
        else if (key == "init-output-bias") settings.initOutputBias = realOf(value, k);
        else if (key == "norm-range") settings.normRange = realOf(value, k);
        else if (key == "output-scaling") {
            std::string name = textOf(value, k);
            if (name == "symmetric") settings.symmetricOutputs = true;
            else if (name == "span") settings.symmetricOutputs = false;
            else refuse("output-scaling \"" + name + "\": use symmetric or span");
        }
        else if (key == "hybrid") {
            if (!value.is_boolean()) refuse("setting \"hybrid\" must be true or false");
            settings.hybrid = value.get<bool>();
        } else if (key == "horizon") {
            // Uses integerOf rather than wholeIn so that the refusal is worded by horizonRange.
            long long horizon = integerOf(value, k);
            if (horizon < 1 || horizon > kLargestHorizon) refuse(horizonRange());
            settings.horizon = static_cast<int>(horizon);
        } else refuse("unknown setting \"" + key + "\"");
    };
    Refusals refusals;
    for (auto& item : object.items()) {
        // null means "the default" for every key. (No structured binding: clang 14 cannot
        // capture one in a lambda.)
        const std::string& key = item.key();
        const json& value = item.value();
        // Each key has its own collect, so one bad value does not hide the next. With season 0 and
        // test-fraction 1.5, wholeIn refuses the first here and validateSettings the second below,
        // and the user sees two lines.
        if (!value.is_null()) refusals.collect([&] { apply(key, value); });
    }
    // A value refused above keeps its default, so the checks below do not repeat it.
    refusals.collect([&] { validateSettings(settings); });
    refusals.throwIfAny();
    return settings;
}

int horizonFor(const Settings& settings, int period) {
    if (settings.horizon) return *settings.horizon;
    // Period 12 gives 24 steps and period 4 gives 12. The inner max treats a period of 0 or less
    // as 1, which also ends at 12.
    return std::max(12, 2 * std::max(1, period));
}

void validateSettings(const Settings& s) {
    // Every check runs; what they refuse is thrown together at the end.
    Refusals refusals;
    // This lambda hides the throwing refuse of the same name: within this function a call records
    // the message and carries on, so code after it still runs with the bad value.
    auto refuse = [&refusals](const std::string& message) { refusals.add(message); };
    auto fraction = [&refuse](double value, const char* name) {
        const bool valid = std::isfinite(value) && value >= 0.0 && value < 1.0;
        if (!valid) refuse(std::string(name) + " must be at least 0 and below 1");
        return valid;
    };
    // The single & is deliberate: it evaluates both sides, so two bad fractions are both reported,
    // where && would stop at the first.
    const bool fractions = fraction(s.validationFraction, "validation-fraction") & fraction(s.testFraction, "test-fraction");
    // Tested only when each fraction is valid alone, to avoid a second complaint about the same
    // value. The limit itself is refused: 0.45 + 0.45 fails, while the defaults 0.2 + 0.2 leave
    // 0.6 for training.
    if (fractions && s.validationFraction + s.testFraction >= 0.9) refuse("validation-fraction + test-fraction must stay below 0.9");
    if (s.season && (*s.season < 1 || *s.season > kLongestSeason)) refuse("season must be between 1 (none) and 10000");
    // From here to threads only the lower ends are tested; the upper limits of these counts are
    // applied by wholeIn while the JSON is read.
    if (s.epochs < 1) refuse("epochs must be at least 1");
    if (s.warmUp < 0) refuse("warm-up must be 0 or more");
    if (s.ensemble < 1) refuse("ensemble must be at least 1");
    if (s.patience && *s.patience < 0) refuse("patience must be 0 (none) or more");
    if (s.batchWindows < 0) refuse("batch-windows must be 0 (every window) or more");
    if (s.threads < 0) refuse("threads must be 0 (one per core) or more");
    // The isfinite test is needed because both comparisons are false for NaN, which would
    // otherwise pass as valid. The same holds for the four checks that follow.
    if (!std::isfinite(s.initScale) || s.initScale <= 0.0 || s.initScale > 10.0)
        refuse("init-scale must be above 0 and at most 10");
    if (!std::isfinite(s.initScaleAll) || s.initScaleAll <= 0.0 || s.initScaleAll > 10.0)
        refuse("init-scale-all must be above 0 and at most 10");
    if (!std::isfinite(s.initOutputScale) || s.initOutputScale <= 0.0 || s.initOutputScale > 10.0)
        refuse("init-output-scale must be above 0 and at most 10");
    // Unlike the scales above, 0 is allowed here.
    if (!std::isfinite(s.initOutputBias) || s.initOutputBias < 0.0 || s.initOutputBias > 10.0)
        refuse("init-output-bias must be between 0 and 10");
    if (!std::isfinite(s.normRange) || s.normRange <= 0.0 || s.normRange > 1.0) refuse("norm-range must be above 0 and at most 1");
    if (s.horizon && (*s.horizon < 1 || *s.horizon > kLargestHorizon)) refuse(horizonRange());
    refusals.throwIfAny();
}

std::string settingsToJson(const Settings& s) {
    json object;
    // An absent value is written as null, which settingsFromJson skips, so it comes back absent
    // and is not fixed to some detected value.
    auto optionalText = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
    object["column"] = optionalText(s.column);
    object["date-column"] = optionalText(s.dateColumn);
    object["delimiter"] = s.delimiter ? json(delimiterName(*s.delimiter)) : json(nullptr);
    object["header"] = s.header ? json(*s.header) : json(nullptr);
    object["missing"] = missingRuleName(s.missing);
    object["transform"] = transformName(s.transform);
    object["normalization"] = scalingName(s.scaling);
    object["validation-fraction"] = s.validationFraction;
    object["test-fraction"] = s.testFraction;
    object["season"] = s.season ? json(*s.season) : json(nullptr);
    object["epochs"] = s.epochs;
    object["warm-up"] = s.warmUp;
    object["patience"] = s.patience ? json(*s.patience) : json(nullptr);
    object["batch-windows"] = s.batchWindows;
    object["ensemble"] = s.ensemble;
    object["threads"] = s.threads;
    object["seed"] = s.seed ? json(*s.seed) : json(nullptr);
    object["best-by"] = bestByName(s.bestBy);
    object["init-scale"] = s.initScale;
    object["init-scale-all"] = s.initScaleAll;
    object["init-output-scale"] = s.initOutputScale;
    object["init-output-bias"] = s.initOutputBias;
    object["norm-range"] = s.normRange;
    object["output-scaling"] = s.symmetricOutputs ? "symmetric" : "span";
    object["hybrid"] = s.hybrid;
    object["horizon"] = s.horizon ? json(*s.horizon) : json(nullptr);
    // The library's default object type sorts its keys, so the text is in key order, not in the
    // order of the assignments above.
    return object.dump(2);
}

}  // namespace rnnkit::forecast
