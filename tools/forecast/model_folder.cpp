/*
 * Turns a trained model's description into manifest.json text and back, loads a model from disk,
 * and puts a newly trained folder where the user asked. Reading is strict: values are
 * range-checked as they are taken from the JSON, and later checks use fields read earlier, so the
 * order of reading matters. Writing a model starts with makeStagingFolder, which creates a hidden
 * sibling of the target; the caller fills it and hands it to placeModelFolder, which swaps it in
 * or keeps it beside a finished model. The steps share no state beyond the staged path and the
 * folder names on disk, which later runs read to find leftovers.
 */
#include "forecast/model_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "forecast/forecast_error.h"
#include "forecast/owner_tag.h"
#include "forecast/input_file.h"
#include "forecast/json_nesting.h"

namespace rnnkit::forecast {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Marked noreturn so that callers can use it to end a branch: wholeNumber, for one, has no value
// to give after its last else.
[[noreturn]] void badModel(const std::string& message) { throw ForecastError(ErrorKind::Model, message); }

std::string readText(const fs::path& path) { return readRegularFile(path.string(), ErrorKind::Io); }

// A whole number of the manifest within [low, high], the range the writer produces. Anything
// else (a fraction, 1e300, a number past an int) is refused naming the key before it is narrowed.
long long wholeNumber(const ordered_json& value, const std::string& key, long long low, long long high) {
    // The unsigned test comes first because the library's is_number_integer is also true for
    // unsigned numbers, and a parsed number without a minus sign is stored as unsigned.
    bool inRange = false;
    long long number = 0;
    if (value.is_number_unsigned()) {
        const std::uint64_t n = value.get<std::uint64_t>();
        // Compared as unsigned, since 18446744073709551615 would turn negative as a long long and
        // could slip under high. A low of zero or less needs no test here, and casting a negative
        // low to unsigned would make it huge. high must not be negative.
        inRange = n <= static_cast<std::uint64_t>(high) && (low <= 0 || n >= static_cast<std::uint64_t>(low));
        number = static_cast<long long>(inRange ? n : 0);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
        inRange = number >= low && number <= high;
    } else if (value.is_number_float()) {
        const double n = value.get<double>();
        // A fraction of zero is accepted: 12.0 passes and 12.5 does not. The cast on the next line
        // runs only after the range test, because converting a double that does not fit the
        // integer type is undefined.
        inRange = n == std::floor(n) && n >= static_cast<double>(low) && n <= static_cast<double>(high);
        number = inRange ? static_cast<long long>(n) : 0;
    } else {
        badModel("manifest.json: \"" + key + "\" must be a whole number, not " + value.dump());
    }
    if (!inRange)
        badModel("manifest.json: \"" + key + "\" is " + value.dump() + ", outside " + std::to_string(low) + " to " +
                 std::to_string(high));
    return number;
}

// The narrowing loses nothing as long as the caller's low and high both fit an int. Values that
// need more, such as the 32-bit seeds, go through wholeNumber instead.
int wholeInt(const ordered_json& value, const std::string& key, long long low, long long high = INT_MAX) {
    return static_cast<int>(wholeNumber(value, key, low, high));
}

// A tab is spelled as a word in the manifest and every other delimiter as itself. delimiterFrom
// reverses this: "tab" gives a tab, ";" gives a semicolon, and an empty text falls back to a
// comma.
std::string delimiterText(char delimiter) { return delimiter == '\t' ? "tab" : std::string(1, delimiter); }
char delimiterFrom(const std::string& text) { return text == "tab" ? '\t' : text.empty() ? ',' : text[0]; }

std::string lowered(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes, hence the cast to unsigned char. The text is handled byte by byte.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The settings a manifest keeps are within the ranges training accepts.
void checkManifestSettings(const Manifest& m) {
    // The fields not copied from the manifest keep their defaults, so validateSettings judges the
    // manifest's numbers by the same rules as a user's. Its error is thrown again as a Model
    // error, because here the file is at fault and not an option.
    Settings settings;
    settings.validationFraction = m.validationFraction;
    settings.testFraction = m.testFraction;
    settings.initScale = m.initScale;
    settings.initScaleAll = m.initScaleAll;
    settings.initOutputScale = m.initOutputScale;
    settings.initOutputBias = m.initOutputBias;
    settings.normRange = m.normRange;
    try {
        validateSettings(settings);
    } catch (const ForecastError& error) {
        badModel(std::string("manifest.json: ") + error.what());
    }
}

}  // namespace

// The ordered JSON type keeps keys in the order they are set here, so equal manifests give equal
// bytes. A key added or renamed here has to be matched in manifestFromJson.
std::string manifestToJson(const Manifest& m) {
    ordered_json j;
    j["format-version"] = m.formatVersion;
    j["program-version"] = m.programVersion;
    j["column"] = m.column;
    j["column-number"] = m.columnNumber;
    // No date column is written as null, which the reader turns back into an empty string.
    j["date-column"] = m.dateColumn.empty() ? ordered_json(nullptr) : ordered_json(m.dateColumn);
    j["delimiter"] = delimiterText(m.delimiter);
    j["missing"] = missingRuleName(m.missing);
    j["transform"] = transformName(m.transform);
    j["normalization"] = scalingName(m.scaling);
    j["season"] = m.seasonalPeriod;
    j["validation-fraction"] = m.validationFraction;
    j["test-fraction"] = m.testFraction;
    j["values"] = m.values;
    j["windows"] = m.split.windows;
    // In memory a part is 0-based with its end excluded; in the file it is 1-based with its end
    // included, so only the begin changes. Windows 0 up to 60 are written as [1, 60], and an empty
    // part with begin and end both 60 as [61, 60].
    j["split"] = {{"dropped", m.split.dropped},
                  {"train", {m.split.trainBegin + 1, m.split.trainEnd}},
                  {"validation", {m.split.validationBegin + 1, m.split.validationEnd}},
                  {"test", {m.split.testBegin + 1, m.split.testEnd}}};
    j["epochs"] = m.epochs;
    j["warm-up"] = m.warmUp;
    j["patience"] = m.patience;
    j["batch-windows"] = m.batchWindows;
    j["best-by"] = bestByName(m.bestBy);
    j["init"] = {{"method", "library randomisation, then scaled: hidden1Synapse and recurrentSynapse by init-scale, "
                                "every other synapse by init-scale-all, outputSynapse further by init-output-scale, the "
                                "output biases by init-output-bias"},
                 {"init-scale", m.initScale},
                 {"init-scale-all", m.initScaleAll},
                 {"init-output-scale", m.initOutputScale},
                 {"init-output-bias", m.initOutputBias}};
    j["norm-range"] = m.normRange;
    j["output-scaling"] = m.symmetricOutputs ? "symmetric" : "span";
    j["network-spikes"] = m.replaceSpikes ? "replaced" : "kept";
    // The null is also the flag: the reader sets hybrid from whether this key is null, so the key
    // must be written in both cases.
    j["hybrid"] = m.hybrid ? ordered_json({{"linear-ar", m.hybridAr.coefficients}}) : ordered_json(nullptr);
    j["seed"] = m.seed;
    // Made an array explicitly, because a default JSON value is null: a model without members
    // would then be written as null, which the reader refuses as not a list.
    ordered_json members = ordered_json::array();
    for (const MemberRecord& member : m.members)
        members.push_back({{"member", member.number}, {"seed", member.seed}, {"folder", member.folder}});
    j["members"] = members;
    j["data-fingerprint"] = {{"method", "fnv1a-64 of the values as doubles"}, {"value", m.fingerprint}};
    // Both helpers return JSON text. Parsing it again nests the result as an object instead of
    // storing it as one quoted string.
    j["adjustment"] = ordered_json::parse(adjustmentToJson(m.adjustment));
    j["forecast"] = ordered_json::parse(planToJson(m.plan));
    // The replace handler puts a substitution character in place of bytes that are not valid
    // UTF-8, which a column name may contain. The default handler would throw and the manifest
    // would not be written.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Fills the fields in an order that later checks rely on: values bounds windows, windows bounds
// the split, and members decides what the plan may name. Errors of the JSON library are turned
// into Model errors at the end, while a ForecastError thrown inside passes through that catch
// unchanged.
Manifest manifestFromJson(const std::string& text) {
    Manifest m;
    if (nestedTooDeeply(text))
        badModel("manifest.json is nested deeper than " + std::to_string(kDeepestJson) + " levels; no manifest is");
    try {
        ordered_json j = ordered_json::parse(text);
        // The lower limit is 0 and not 1 so that format 0 reaches the next check and gets the
        // message about supported formats.
        m.formatVersion = wholeInt(j.at("format-version"), "format-version", 0);
        if (m.formatVersion < 1 || m.formatVersion > kManifestFormat)
            badModel("manifest format " + std::to_string(m.formatVersion) + " is not supported (this program reads 1 to " +
                     std::to_string(kManifestFormat) + ")");
        m.programVersion = j.at("program-version").get<std::string>();
        m.column = j.at("column").get<std::string>();
        m.columnNumber = wholeInt(j.at("column-number"), "column-number", 1);
        m.dateColumn = j.at("date-column").is_null() ? std::string() : j.at("date-column").get<std::string>();
        m.delimiter = delimiterFrom(j.at("delimiter").get<std::string>());
        // An absent key leaves the default of the Manifest. The name is checked before
        // missingRuleOf sees it, so that an unknown one is reported as a bad manifest.
        if (j.contains("missing")) {
            const std::string missing = j.at("missing").get<std::string>();
            if (missing != "interpolate" && missing != "drop" && missing != "refuse") badModel("manifest: unknown missing rule " + missing);
            m.missing = missingRuleOf(missing);
        }
        std::string transform = j.at("transform").get<std::string>();
        if (transform != "change" && transform != "level") badModel("manifest: unknown transform " + transform);
        m.transform = transform == "change" ? Transform::Change : Transform::Level;
        m.scaling = j.at("normalization").get<std::string>() == "shared" ? Scaling::Shared : Scaling::PerChannel;
        m.seasonalPeriod = wholeInt(j.at("season"), "season", 1, kLongestSeason);
        m.validationFraction = j.at("validation-fraction").get<double>();
        m.testFraction = j.at("test-fraction").get<double>();
        // One window needs kInputs + kOutputs values in a row, so a series of n values has n minus
        // that sum plus 1 windows. With 36 inputs and 2 outputs, 100 values allow at most 63
        // windows. The minimum on values keeps the upper limit for windows at 1 or more.
        m.values = wholeInt(j.at("values"), "values", kInputs + kOutputs);
        m.split.windows = wholeInt(j.at("windows"), "windows", 1, m.values - (kInputs + kOutputs) + 1);
        // The parts follow one another within the windows; bounds are 1-based and inclusive.
        const auto& split = j.at("split");
        const int windows = m.split.windows;
        m.split.dropped = wholeInt(split.at("dropped"), "split.dropped", 0, windows);
        // Reads one part and converts it back to 0-based with the end excluded. after is the end
        // of the part before, so after + 1 is the first window still free, counted from 1. With
        // after at 60, [61, 80] becomes begin 60 and end 80. The limit windows + 1 admits an empty
        // last part: of 63 windows, [64, 63] becomes 63 and 63.
        auto part = [&](const char* name, int after, int& begin, int& end) {
            const std::string key = std::string("split.") + name;
            begin = wholeInt(split.at(name).at(0), key + "[0]", after + 1, windows + 1) - 1;
            end = wholeInt(split.at(name).at(1), key + "[1]", begin, windows);
        };
        // These calls must stay in this order, as each takes the end set by the one before. Gaps
        // between parts are accepted, overlaps are not.
        part("train", m.split.dropped, m.split.trainBegin, m.split.trainEnd);
        part("validation", m.split.trainEnd, m.split.validationBegin, m.split.validationEnd);
        part("test", m.split.validationEnd, m.split.testBegin, m.split.testEnd);
        m.epochs = wholeInt(j.at("epochs"), "epochs", 1, kMostEpochs);
        m.warmUp = wholeInt(j.at("warm-up"), "warm-up", 0, kMostEpochs);
        m.patience = j.contains("patience") ? wholeInt(j.at("patience"), "patience", 0, kMostEpochs) : 0;
        m.batchWindows = j.contains("batch-windows") ? wholeInt(j.at("batch-windows"), "batch-windows", 0, kMostEpochs) : 0;
        m.bestBy = j.at("best-by").get<std::string>() == "final" ? BestBy::Final : BestBy::Validation;
        m.initScale = j.at("init").at("init-scale").get<double>();
        m.initScaleAll = j.at("init").at("init-scale-all").get<double>();
        m.initOutputScale = j.at("init").at("init-output-scale").get<double>();
        m.initOutputBias = j.at("init").at("init-output-bias").get<double>();
        m.normRange = j.at("norm-range").get<double>();
        // An absent key means the behaviour from before the key existed, so the defaults here must
        // stay "span" and "kept" even if new models are trained otherwise.
        m.symmetricOutputs = j.value("output-scaling", std::string("span")) == "symmetric";
        m.replaceSpikes = j.value("network-spikes", std::string("kept")) == "replaced";
        m.hybrid = !j.at("hybrid").is_null();
        if (m.hybrid) {
            // One row per output, each with a coefficient for every input plus one more. The sizes
            // are checked here because a vector read from JSON can have any length.
            m.hybridAr.coefficients = j.at("hybrid").at("linear-ar").get<std::vector<std::vector<double>>>();
            if (m.hybridAr.coefficients.size() != kOutputs)
                badModel("manifest: the hybrid's autoregression needs 2 outputs");
            for (const auto& c : m.hybridAr.coefficients) {
                if (c.size() != kInputs + 1) badModel("manifest: the hybrid's autoregression needs 37 coefficients per output");
                // A number beyond a double's range reads as infinite; the writer never writes one.
                if (!std::all_of(c.begin(), c.end(), [](double value) { return std::isfinite(value); }))
                    badModel("manifest.json: \"hybrid.linear-ar\" holds a coefficient that is not finite");
            }
        }
        // Seeds use the full unsigned 32-bit range, which is wider than an int.
        m.seed = static_cast<std::uint32_t>(wholeNumber(j.at("seed"), "seed", 0, UINT32_MAX));
        const auto& members = j.at("members");
        // The type is tested as well as the size, since the library also iterates over objects,
        // and a null has size 0 and would pass as an empty list.
        if (!members.is_array() || members.size() > static_cast<std::size_t>(kLargestEnsemble))
            badModel("manifest.json: \"members\" must list at most " + std::to_string(kLargestEnsemble) + " members");
        for (const auto& member : members) {
            MemberRecord record;
            record.number = wholeInt(member.at("member"), "members.member", 1, kLargestEnsemble);
            record.seed = static_cast<std::uint32_t>(wholeNumber(member.at("seed"), "members.seed", 0, UINT32_MAX));
            record.folder = member.at("folder").get<std::string>();
            // Member folders stay inside the model folder.
            if (record.folder.empty() || record.folder.find('/') != std::string::npos || record.folder[0] == '.')
                badModel("manifest: member folder \"" + record.folder + "\" is not a plain name");
            m.members.push_back(record);
        }
        m.fingerprint = j.at("data-fingerprint").at("value").get<std::string>();
        // Format 1 has neither key, so both fields keep their defaults. From format 2 on a missing
        // key is an error. The helpers take text, hence the dump.
        if (m.formatVersion >= 2) {
            m.adjustment = adjustmentFromJson(j.at("adjustment").dump());
            m.plan = planFromJson(j.at("forecast").dump());
        }
        // Without members (a series too short for the network) the plan must name only the
        // classical forecasters.
        if (m.members.empty()) {
            // An empty plan stands for the network alone, which cannot forecast without members.
            if (m.plan.empty()) badModel("manifest: no members and no forecast plan");
            // Goes through the two lists by pointer so that neither is copied. Both hold a list of
            // forecaster names per step, and the network's key must be in none of them.
            for (const auto* steps : {&m.plan.combination, &m.plan.blend})
                for (const std::vector<std::string>& step : *steps)
                    if (std::find(step.begin(), step.end(), kNetworkKey) != step.end())
                        badModel("manifest: the forecast plan uses the network, but there are no members");
        }
        // Runs last because it needs the fractions and scales already read.
        checkManifestSettings(m);
    } catch (const nlohmann::json::exception& error) {
        // Missing keys, wrong types, bad syntax and a split part with fewer than two bounds all
        // end here.
        badModel(std::string("manifest.json is malformed: ") + error.what());
    }
    return m;
}

// A folder brings its own manifest, and the given settings are only compared with it; a plain
// weight file has none, so they become its manifest. Either way weightFiles and the manifest's
// members end up with the same length and order.
Model loadModel(const std::string& path, const std::string& givenSettingsJson) {
    Model model;
    model.path = path;
    Settings givenSettings = settingsFromJson(givenSettingsJson);  // checks nesting, keys and types
    // Kept beside givenSettings because a Settings object holds defaults and cannot tell a default
    // transform or normalization from one the user wrote. An empty text counts as no settings.
    const ordered_json given = givenSettingsJson.empty() ? ordered_json::object() : ordered_json::parse(givenSettingsJson);
    std::error_code error;
    if (fs::is_directory(path, error)) {
        model.isFolder = true;
        const fs::path folder(path);
        if (!fs::exists(folder / "manifest.json")) badModel(path + ": not a model folder (no manifest.json)");
        const std::string manifestText = readText(folder / "manifest.json");
        // Caught and thrown again to put the path in front, as manifestFromJson sees only text and
        // cannot say which model is bad.
        try {
            model.manifest = manifestFromJson(manifestText);
        } catch (const ForecastError& error) {
            badModel(path + ": " + error.what());
        }
        for (const MemberRecord& member : model.manifest.members) {
            const fs::path best = folder / member.folder / "best-weights.txt";
            const fs::path last = folder / member.folder / "weights.txt";
            // best-weights.txt counts only when the model was trained to pick by validation cost.
            // In a model that uses its final weights it is ignored even if present, and a missing
            // one falls back to weights.txt.
            const bool useBest = model.manifest.bestBy == BestBy::Validation && fs::exists(best);
            if (!useBest && !fs::exists(last)) badModel(path + ": member " + std::to_string(member.number) + " has no weights");
            model.weightFiles.push_back((useBest ? best : last).string());
            // The library reads the file itself, and would wait on a FIFO or read a device forever.
            checkRegularFile(model.weightFiles.back(), ErrorKind::Io);
        }
        model.metricsJson = fs::exists(folder / "metrics.json") ? readText(folder / "metrics.json") : "{}";
        if (nestedTooDeeply(model.metricsJson))
            badModel(path + ": metrics.json is nested deeper than " + std::to_string(kDeepestJson) + " levels; no metrics file is");
        // Only the syntax is checked; the text is kept as read. The nesting check comes before it,
        // as it does for the manifest.
        if (!nlohmann::json::accept(model.metricsJson)) badModel(path + ": metrics.json is not valid JSON");
        // An option that contradicts how the model was trained would give silent nonsense.
        const Manifest& m = model.manifest;
        auto contradiction = [&](const std::string& key, const std::string& givenValue, const std::string& modelValue) {
            throw ForecastError(ErrorKind::Settings, "--" + key + " " + givenValue + " contradicts the model " + path +
                                                         ", trained with " + key + " " + modelValue);
        };
        // Without the contains test, a user who gave no transform would be refused whenever the
        // model's differs from the default. A null counts as not given.
        if (given.contains("transform") && !given["transform"].is_null() && givenSettings.transform != m.transform)
            contradiction("transform", transformName(givenSettings.transform), transformName(m.transform));
        if (given.contains("normalization") && !given["normalization"].is_null() && givenSettings.scaling != m.scaling)
            contradiction("normalization", scalingName(givenSettings.scaling), scalingName(m.scaling));
        // Season and column are optional values in Settings, so an empty one already means that
        // the user gave none.
        if (givenSettings.season && *givenSettings.season != m.seasonalPeriod)
            contradiction("season", std::to_string(*givenSettings.season), std::to_string(m.seasonalPeriod));
        if (givenSettings.column) {
            // Either the name, in any case of its ASCII letters, or the number is accepted. For
            // column 3 called "Sales", both "sales" and "3" match. The number is compared as text,
            // so "03" does not.
            const std::string c = lowered(*givenSettings.column);
            if (c != lowered(m.column) && c != std::to_string(m.columnNumber))
                contradiction("column", *givenSettings.column, m.column);
        }
    } else if (fs::is_regular_file(path, error)) {
        // A plain weight file: the settings come from the caller, as before model folders.
        Manifest& m = model.manifest;
        m.transform = givenSettings.transform;
        m.scaling = givenSettings.scaling;
        m.seasonalPeriod = givenSettings.season.value_or(1);
        if (givenSettings.column) m.column = *givenSettings.column;
        if (givenSettings.dateColumn) m.dateColumn = *givenSettings.dateColumn;
        if (givenSettings.delimiter) m.delimiter = *givenSettings.delimiter;
        m.missing = givenSettings.missing;
        // One member stands for the one file, so code that walks the members works for both kinds
        // of model. Its folder is empty because the path in weightFiles is used directly.
        m.members.push_back(MemberRecord{1, 0, ""});
        model.weightFiles.push_back(path);
        model.metricsJson = "{}";
    } else {
        // Also reached for something that exists but is neither a folder nor a regular file, such
        // as a FIFO.
        throw ForecastError(ErrorKind::Io, path + ": no such model folder or weight file");
    }
    return model;
}

Settings settingsOfModel(const Model& model) {
    Settings settings;
    const Manifest& m = model.manifest;
    // loadModel leaves columnNumber at 0 for a plain file, so its column is passed on as the user
    // gave it. An empty column leaves the setting at its default.
    if (!m.column.empty()) settings.column = m.columnNumber > 0 && !model.isFolder ? std::to_string(m.columnNumber) : m.column;
    if (model.isFolder) {
        settings.column = m.column;
        // In a folder an empty date column is a known fact and is passed on as "none". For a plain
        // file it means that nobody named one, so the setting is left alone.
        settings.dateColumn = m.dateColumn.empty() ? std::string("none") : m.dateColumn;
        settings.delimiter = m.delimiter;
        settings.missing = m.missing;
    } else if (!m.dateColumn.empty()) {
        settings.dateColumn = m.dateColumn;
    }
    settings.transform = m.transform;
    settings.scaling = m.scaling;
    settings.season = m.seasonalPeriod;
    return settings;
}

namespace {

// The folder a target names: a symbolic link to a folder is followed, so the link stays a
// link and the folder it points to is replaced.
fs::path resolvedTarget(const std::string& target) {
    // A trailing slash leaves a path without a file name, and the staging names are built from
    // that name and the parent. "models/sales/" therefore loses its slash after being made
    // absolute.
    fs::path path = fs::absolute(fs::path(target)).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    std::error_code error;
    // A link to a file or to nothing stays as it is, and checkFolderMayBeReplaced then refuses it
    // as not a folder.
    if (fs::is_symlink(path, error) && fs::is_directory(path, error)) path = fs::canonical(path, error);
    return path;
}

// Whether a staging folder's name after ".NAME.new-", "<pid>@<host>-XXXXXX", names a process on
// this host that has ended. "….old" holds an earlier model that could not be put back: never.
bool stagingOwnerHasEnded(const std::string& rest) {
    // Tested first, because "412@host-a1B2c3.old" would otherwise be read as owner "412@host" and
    // the earlier model removed once that process ended.
    if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".old") == 0) return false;
    // Cut at the last dash, since a host name may contain dashes while the six characters from
    // mkdtemp do not: "412@build-01-a1B2c3" gives "412@build-01". A name without a dash is left
    // alone.
    const std::size_t last = rest.rfind('-');
    return last != std::string::npos && ownerHasEnded(rest.substr(0, last));
}

// The staged tree takes the owner and group of the folder it stands for, and the top folder
// its mode, as the safe writer does for a file: a model replaced by root stays its owner's,
// who can then replace it again. Only root may give files away; a refusal keeps ours.
void takeOwnerAndMode(const fs::path& staged, const fs::path& like) {
    // Best effort throughout: if the model folder cannot be examined or a change is refused, the
    // staged tree stays as it is and the run goes on. The mode is set after the owner because a
    // change of owner can clear the set-user and set-group bits.
    struct stat wanted {};
    if (::stat(like.c_str(), &wanted) != 0) return;
    if (wanted.st_uid != ::geteuid() || wanted.st_gid != ::getegid()) {
        (void)::lchown(staged.c_str(), wanted.st_uid, wanted.st_gid);
        std::error_code error;
        // lchown changes a symbolic link itself and not the file it points to, which may lie
        // outside the tree.
        for (fs::recursive_directory_iterator it(staged, error), end; !error && it != end; it.increment(error))
            (void)::lchown(it->path().c_str(), wanted.st_uid, wanted.st_gid);
    }
    (void)::chmod(staged.c_str(), wanted.st_mode & 07777);
}

// rename(2) that never replaces what is at to (an empty folder would be): 0 or an errno value.
int renameWithoutReplacing(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean that the file system or the kernel does not know the flag, so the
    // plain way below is tried. Any other code is the real answer, including EEXIST for a name
    // that is taken.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    std::error_code error;
    // The link itself is examined, so a link that points to nothing also counts as taken.
    if (fs::exists(fs::symlink_status(to, error))) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// What a model folder may hold besides its members' folders: the workflow's files and the
// pictures drawn into it.
bool partOfAModel(const fs::directory_entry& entry) {
    static const char* const files[] = {"manifest.json", "metrics.json",  "forecast.csv", "cost-history.csv",
                                        "costs.png",     "forecast.png", "sensitivity.png", "future.png",
                                        "backtest.png"};
    const std::string name = entry.path().filename().string();
    std::error_code error;
    // "member-12" passes; "member-" and "member-1a" do not. The 7 is the length of the prefix.
    if (entry.is_directory(error))
        return name.size() > 7 && name.rfind("member-", 0) == 0 && name.find_first_not_of("0123456789", 7) == std::string::npos;
    for (const char* file : files)
        if (name == file) return entry.is_regular_file(error);
    return false;
}

}  // namespace

std::vector<std::string> removeStaleStagingFolders(const std::string& target) {
    const fs::path path = resolvedTarget(target);
    // For a target "/data/sales" the prefix is ".sales.new-", so the staging folders of other
    // models in the same parent are not touched.
    const std::string prefix = "." + path.filename().string() + ".new-";
    std::vector<std::string> removed;
    std::error_code error;
    for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !stagingOwnerHasEnded(name.substr(prefix.size()))) continue;
        std::error_code ignored;
        // On failure remove_all returns the largest possible count, which is above 0, so the error
        // is tested too. A count of 0 means that the folder was already gone. The separate error
        // code lets the loop go on after one folder fails.
        if (fs::remove_all(it->path(), ignored) > 0 && !ignored) removed.push_back(name);
    }
    return removed;
}

// Returns quietly when replacing is allowed and throws otherwise. makeStagingFolder calls it
// before training and swapFolderIntoPlace again just before the swap.
void checkFolderMayBeReplaced(const std::string& target) {
    const fs::path path = resolvedTarget(target);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) return;
    if (!fs::is_directory(status))
        throw ForecastError(ErrorKind::Io, target + ": exists and is not a folder; the model was not written");
    if (fs::is_empty(path, error)) return;
    auto refuse = [&](const std::string& why) {
        throw ForecastError(ErrorKind::Settings, target + ": " + why + "; give a new folder or an earlier model folder");
    };
    if (!fs::is_regular_file(path / "manifest.json", error)) refuse("a folder that holds other files and no model (manifest.json)");
    // The parsed manifest is dropped; what counts is whether reading it throws. A file that cannot
    // be read is refused in the same way as a malformed one.
    try {
        manifestFromJson(readText(path / "manifest.json"));
    } catch (const std::exception&) {
        refuse("its manifest.json is not a model's");
    }
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if (!partOfAModel(*it)) refuse("a model folder that also holds '" + it->path().filename().string() + "'");
    // An error ends the loop early, and without this test a half-listed folder would pass as fully
    // checked.
    if (error) refuse("cannot list it: " + error.message());
}

std::string makeStagingFolder(const std::string& target) {
    const fs::path path = resolvedTarget(target);
    std::error_code error;
    // Refused before any training: only nothing, an empty folder or an earlier model is replaced.
    checkFolderMayBeReplaced(target);
    // The staging folder is a sibling so that it is normally on the same file system as the
    // target, since rename cannot cross file systems. A failure here is not reported at once:
    // mkdtemp then fails and its error is thrown.
    fs::create_directories(path.parent_path(), error);
    removeStaleStagingFolders(path.string());
    std::string pattern =
        (path.parent_path() / ("." + path.filename().string() + ".new-" + ownerTag() + "-XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so from here on pattern is the real path
    // and is what the function returns.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw ForecastError(ErrorKind::Io, path.parent_path().string() + ": cannot create a folder beside " + target + ": " +
                                               std::strerror(errno));
    // mkdtemp makes the folder private; a model folder gets the usual permissions.
    // The umask is read from /proc rather than set and restored, which would race other threads.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    // A line "Umask:" followed by 0022 is read as octal, and 0777 without those bits gives 0755.
    // If the file or the line is missing, the mask stays 022, with the same result.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    ::chmod(pattern.c_str(), 0777 & ~mask);
    return pattern;
}

void swapFolderIntoPlace(const std::string& staged, const std::string& target) {
    const fs::path path = resolvedTarget(target);
    std::error_code error;
    // Looks at the link itself, so a dangling link counts as existing and is refused by the check
    // below instead of being replaced by the rename.
    const bool exists = fs::exists(fs::symlink_status(path, error));
    if (!exists) {
        if (::rename(staged.c_str(), path.c_str()) != 0)
            throw ForecastError(ErrorKind::Io, target + ": cannot put the model folder in place: " + std::strerror(errno));
        return;
    }
    // Checked again: something else may have been put there while the model trained.
    checkFolderMayBeReplaced(target);
#ifdef RENAME_EXCHANGE
    // One step: the new folder takes the old one's place and the old one takes the staged name.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange the staged name holds the earlier model, so this removes the old
        // folder and not the new one. A failure to remove it is ignored, because the new model is
        // already in place.
        fs::remove_all(staged, error);
        return;
    }
#endif
    // Without an exchange: move the old folder aside, the new one in, then drop the old.
    std::string aside = staged + ".old";
    // The name still starts like a staging folder's, and its ".old" ending is what stops
    // removeStaleStagingFolders from deleting it.
    if (::rename(path.c_str(), aside.c_str()) != 0)
        throw ForecastError(ErrorKind::Io, target + ": cannot move the old model folder aside: " + std::strerror(errno));
    if (::rename(staged.c_str(), path.c_str()) != 0) {
        // Saved at once, because the attempt to put the old folder back may overwrite errno. If
        // that attempt works, the target is as it was before; if not, the message says where the
        // earlier model is.
        const int code = errno;
        if (::rename(aside.c_str(), path.c_str()) != 0)
            throw ForecastError(ErrorKind::Io, target + ": cannot put the model folder in place (" + std::strerror(code) +
                                                   "); the earlier model is kept in " + aside);
        throw ForecastError(ErrorKind::Io, target + ": cannot put the model folder in place: " + std::strerror(code));
    }
    fs::remove_all(aside, error);
}

std::string placeModelFolder(const std::string& staged, const std::string& target, bool stopped) {
    const fs::path path = resolvedTarget(target);
    std::error_code error;
    // Must come before the swap, which removes the old folder and with it the owner and mode to
    // copy.
    if (fs::is_directory(path, error)) takeOwnerAndMode(staged, path);
    // A stopped run still takes the target's place when there is no manifest.json in it, as there
    // is then no finished model to lose.
    if (!stopped || !fs::is_regular_file(path / "manifest.json", error)) {
        swapFolderIntoPlace(staged, target);
        return target;
    }
    // A stop (Ctrl-C, a timeout, a shutdown) must not put an unfinished model in place of a
    // finished one: what it trained goes beside, under the user's name for the folder.
    std::string shown = target;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    // The user's own spelling is kept where the suffix can simply be added: "models/sales/" is
    // shown as "models/sales.stopped". For ".", ".." or a link that would name the wrong place, so
    // the full resolved path is shown.
    const std::string last = fs::path(shown).filename().string();
    if (last.empty() || last == "." || last == ".." || fs::is_symlink(shown, error)) shown = path.string();
    for (int n = 1; n <= 1000; ++n) {
        const std::string suffix = n == 1 ? ".stopped" : ".stopped-" + std::to_string(n);
        // The rename uses the resolved path; shown serves only for the answer and the messages.
        // The names tried are ".stopped", then ".stopped-2" and so on up to ".stopped-1000".
        const int code = renameWithoutReplacing(staged, path.string() + suffix);
        if (code == 0) return shown + suffix;
        // These two codes mean that the name is taken, so the next one is tried. For any other
        // error the loop ends at once, and the staged folder stays under its hidden name.
        if (code != EEXIST && code != ENOTEMPTY)
            throw ForecastError(ErrorKind::Io, shown + suffix + ": cannot keep the stopped model there: " + std::strerror(code));
    }
    throw ForecastError(ErrorKind::Io, shown + ".stopped-1000: every name for the stopped model is taken");
}

}  // namespace rnnkit::forecast
