// Feeds arbitrary bytes to the model folder reader as a model folder's manifest.json, then, after
// a NUL byte, its metrics.json (no NUL: no metrics.json); the members' weight files are there.
// Properties: no crash, leak, hang or undefined behaviour; the one failure is a ForecastError that
// is no internal one; a model loaded has a weight file per member, settings within the ranges
// training accepts, a manifest that writes back and reads again to the same text, and metrics
// that parse and print again.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "forecast/evaluation.h"
#include "forecast/forecast_error.h"
#include "forecast/lag_windows.h"
#include "forecast/model_folder.h"
#include "fuzz_files.h"

using namespace rnnkit::forecast;
using rnnkit::fuzz::fail;

namespace {

constexpr int kMembers = 3;

// A folder with member-1 .. member-3, each with both weight files (their contents are not read).
const std::string& modelFolder() {
    static const std::string folder = [] {
        const std::string path = rnnkit::fuzz::scratchPath("model");
        for (int k = 1; k <= kMembers; ++k) {
            const std::string member = path + "/member-" + std::to_string(k);
            std::filesystem::create_directories(member);
            for (const char* name : {"/weights.txt", "/best-weights.txt"}) rnnkit::fuzz::writeFile(member + name, "w", 1);
        }
        return path;
    }();
    return folder;
}

void check(const Model& model) {
    const Manifest& m = model.manifest;
    if (m.members.empty() || m.members.size() > static_cast<std::size_t>(kLargestEnsemble)) fail("members out of range");
    if (model.weightFiles.size() != m.members.size()) fail("not one weight file per member");
    const DataSplit& s = m.split;
    if (!(0 <= s.dropped && s.dropped <= s.trainBegin && s.trainBegin <= s.trainEnd && s.trainEnd <= s.validationBegin &&
          s.validationBegin <= s.validationEnd && s.validationEnd <= s.testBegin && s.testBegin <= s.testEnd &&
          s.testEnd <= s.windows && s.windows <= m.values - (kInputs + kOutputs) + 1))
        fail("a split out of order or past the windows");
    if (m.seasonalPeriod < 1 || m.seasonalPeriod > kLongestSeason || m.epochs < 1 || m.epochs > kMostEpochs)
        fail("season or epochs out of range");
    validateSettings(settingsOfModel(model));
    const std::string written = manifestToJson(m);
    if (manifestToJson(manifestFromJson(written)) != written) fail("a manifest read does not write back the same");
    // The C interface parses and prints the metrics again.
    nlohmann::ordered_json::parse(model.metricsJson).dump();
}

Manifest sampleManifest(bool hybrid) {
    Manifest m;
    m.programVersion = "1.0.0";
    m.column = "value";
    m.columnNumber = 2;
    m.dateColumn = "date";
    m.seasonalPeriod = 12;
    m.values = 200;
    m.split = splitWindows(m.values - (kInputs + kOutputs) + 1, 0.2, 0.2);
    m.epochs = 3;
    m.seed = 7;
    m.hybrid = hybrid;
    if (hybrid) m.hybridAr.coefficients.assign(kOutputs, std::vector<double>(kInputs + 1, 0.01));
    for (int k = 1; k <= 2; ++k) m.members.push_back(MemberRecord{k, static_cast<std::uint32_t>(7 + k), "member-" + std::to_string(k)});
    m.fingerprint = "0123456789abcdef";
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string& folder = modelFolder();
    const std::string manifest = input.substr(0, split);
    rnnkit::fuzz::writeFile(folder + "/manifest.json", manifest.data(), manifest.size());
    std::error_code ignored;
    std::filesystem::remove(folder + "/metrics.json", ignored);
    if (split != std::string::npos)
        rnnkit::fuzz::writeFile(folder + "/metrics.json", input.data() + split + 1, input.size() - split - 1);
    try {
        check(loadModel(folder, "{}"));
    } catch (const ForecastError& error) {
        if (error.kind() == ErrorKind::Internal) fail(error.what());
    } catch (const std::exception& error) {
        fail(error.what());
    }
    return 0;
}

std::vector<std::pair<std::string, std::string>> rnnkit::fuzz::generateSeeds() {
    Metrics metrics;
    metrics.members.resize(2);
    const std::string plain = manifestToJson(sampleManifest(false));
    const std::string withMetrics = plain + '\0' + metricsToJson(metrics);
    nlohmann::ordered_json many = nlohmann::ordered_json::parse(plain);
    for (int k = 3; k <= 10000; ++k) many["members"].push_back({{"member", k}, {"seed", k}, {"folder", "member-1"}});
    std::string infinite = manifestToJson(sampleManifest(true));
    infinite.replace(infinite.find("0.01"), 4, "1e400");
    auto changed = [&](const char* pointer, const nlohmann::ordered_json& value) {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(plain);
        j[nlohmann::ordered_json::json_pointer(pointer)] = value;
        return j.dump();
    };
    return {
        {"model", withMetrics},
        {"hybrid-no-metrics", manifestToJson(sampleManifest(true))},
        {"deep-metrics", plain + '\0' + std::string(100000, '[') + std::string(100000, ']')},
        {"deep-manifest", std::string(100000, '{')},
        {"season-1e300", changed("/season", 1e300)},
        {"format-version-1e300", changed("/format-version", 1e300)},
        {"split-int-min", changed("/split/train/0", -2147483648LL)},
        {"seed-past-32-bits", changed("/seed", 4294967296LL)},
        {"coefficient-1e400", infinite},
        {"ten-thousand-members", many.dump()},
    };
}
