#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "forecast/baselines.h"
#include "forecast/forecast_plan.h"
#include "forecast/lag_windows.h"
#include "forecast/settings.h"

namespace rnnkit::forecast {

// 2: the network sees the series with its season taken out ("adjustment"), and the forecast
// combines it with classical forecasters ("forecast"); 3: they combine by their median; 4: by
// their trimmed mean ("rule" says which); 5: the network sees spikes replaced
// ("network-spikes"); 6: a step picked from fewer forecasters is blended half and half with
// every model-based one ("blend"). Folders of every earlier format still load.
inline constexpr int kManifestFormat = 6;

struct MemberRecord {
    int number = 0;            // 1-based
    std::uint32_t seed = 0;
    std::string folder;        // relative to the model folder, e.g. "member-1"
};

// Everything needed to use a model again (manifest.json); nothing front-end specific, no
// absolute path and no time, so the same settings and seed give the same bytes.
struct Manifest {
    int formatVersion = kManifestFormat;
    std::string programVersion;
    std::string column;
    int columnNumber = 0;
    std::string dateColumn;    // empty: none
    char delimiter = ',';
    MissingRule missing = MissingRule::Refuse;  // absent from folders written before gaps were read: refused
    Transform transform = Transform::Change;
    Scaling scaling = Scaling::Shared;
    int seasonalPeriod = 1;
    double validationFraction = 0.2;
    double testFraction = 0.2;
    int values = 0;            // series length used for training
    DataSplit split;
    int epochs = 0;
    int warmUp = 0;            // epochs of it trained before validation began
    int patience = 0;          // epochs without a better validation cost after which a member stopped (0: none)
    int batchWindows = 0;      // training windows per update (0: every window)
    BestBy bestBy = BestBy::Validation;
    double initScale = 1.0;
    double initScaleAll = 1.0;
    double initOutputScale = 1.0;
    double initOutputBias = 1.0;
    double normRange = 0.9;
    bool symmetricOutputs = false;  // absent from folders written before it existed: span
    bool hybrid = false;
    LinearAr hybridAr;         // the autoregression the network's output is added to (hybrid only)
    std::uint32_t seed = 0;
    std::vector<MemberRecord> members;
    std::string fingerprint;   // of the values (series_reader.h)
    SeasonalAdjustment adjustment;  // what the network sees (none in format 1)
    // The network sees the spikes of the values it was fitted on, and of a series it forecasts,
    // replaced (format 5 on; earlier folders saw every value as given).
    bool replaceSpikes = false;
    ForecastPlan plan;              // how the forecast is made (the network alone in format 1)
};

std::string manifestToJson(const Manifest& manifest);
Manifest manifestFromJson(const std::string& jsonText);  // ForecastError(Model) when malformed

// A model ready to use: a model folder, or a plain weight file (one member, settings as
// the caller gives them).
struct Model {
    std::string path;
    bool isFolder = false;
    Manifest manifest;                      // for a plain weight file: filled from the settings
    std::vector<std::string> weightFiles;   // the file each member forecasts with
    std::string metricsJson;                // "{}" when absent
};

// Loads a folder (manifest.json, each member's best-weights.txt or weights.txt) or a plain
// weight file. givenSettingsJson holds only the settings the user gave explicitly: for a
// folder any of them that contradicts the manifest (transform, normalization, column,
// season) is refused with ForecastError(Settings) naming both values (the reader's settings,
// date column and delimiter, may differ for a new file); for a plain file they fill the
// manifest. A manifest.json or metrics.json that cannot be read is ForecastError(Model).
Model loadModel(const std::string& path, const std::string& givenSettingsJson = "{}");

// The settings a model was trained with (for reading a new series the same way).
Settings settingsOfModel(const Model& model);

// Replaces (or creates) the folder `target` with the complete folder `staged` in one
// step: renameat2(RENAME_EXCHANGE) where available, then the old folder is removed; a
// plain rename when there was none. ForecastError(Io) on failure, with staged left as is.
void swapFolderIntoPlace(const std::string& staged, const std::string& target);

// Throws ForecastError(Settings) unless target is absent, an empty folder, or a model folder
// holding only what a model and its pictures are made of (a readable manifest.json,
// metrics.json, forecast.csv, cost-history.csv, member-K/ and the pictures): anything else may
// be the user's own work and is never replaced. A target that is not a folder: ForecastError(Io).
void checkFolderMayBeReplaced(const std::string& target);

// A fresh hidden sibling folder of target (".<name>.new-<pid>@<host>-XXXXXX"), for staging;
// first removes what removeStaleStagingFolders removes.
std::string makeStagingFolder(const std::string& target);

// Removes the staging folders beside target whose process on this host has ended (what a
// killed run left); a folder of a live process or of another host, and a ".old" folder (an
// earlier model that could not be put back), stay. Answers the names removed. The one rule
// for the program, the Python package and the fleet.
std::vector<std::string> removeStaleStagingFolders(const std::string& target);

// Puts the complete staged folder of a finished or stopped run in place and answers where it
// went. A finished run, or a stopped one when target holds no model, replaces target
// (swapFolderIntoPlace). A stopped run never replaces a model: the earlier folder stays as it
// was and the staged one is kept beside it, as "<target>.stopped" or "<target>.stopped-N".
// Either way the new folder takes the owner, group and mode of the folder it replaces or
// sits beside, where the process may give them.
std::string placeModelFolder(const std::string& staged, const std::string& target, bool stopped);

}  // namespace rnnkit::forecast
