#pragma once
#include <functional>
#include <string>
#include <vector>

#include "forecast/evaluation.h"
#include "forecast/lag_windows.h"
#include "forecast/model_folder.h"
#include "forecast/settings.h"

namespace rnnkit::forecast {

// After every epoch of any member; always delivered on the thread that called trainModel.
struct TrainProgress {
    int member = 0;          // 1-based
    int members = 0;
    int epoch = 0;
    int epochs = 0;
    double trainingCost = 0.0;
    double validationCost = 0.0;
    int membersFinished = 0;
    bool validated = false;  // validationCost is a figure (not the warm-up, a validation part exists)
};
// Answers true to stop every member after its current epoch (what was trained is kept).
using ProgressFunction = std::function<bool(const TrainProgress&)>;

// What one member left: its outcome, its cost histories and the weight file it forecasts with.
struct MemberResult {
    MemberOutcome outcome;
    std::vector<double> costs, validationCosts;
    std::string weightFile;
};

struct EnsembleResult {
    std::vector<MemberResult> members;  // only those that began training, in member order
    bool stoppedByCaller = false;
};

// Trains the manifest's members on min(ensemble, threads or cores) worker threads, each into
// its folder under staging, on the windows' training part (whole exemplars, trainingBlock)
// with the validation part picking the best epoch. Progress is relayed on the calling thread;
// a stop keeps the members that trained and drops those that never began (from the manifest
// too). Throws the first member's failure.
// How many batches the training part of trainRows windows is trained in (1: every window in
// every epoch).
int trainingBatches(int trainRows, int batchWindows);

EnsembleResult trainEnsemble(Manifest& manifest, const LagWindows& windows, const std::string& staging, const Settings& settings,
                             const ProgressFunction& progress);

}  // namespace rnnkit::forecast
