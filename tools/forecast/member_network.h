#pragma once
#include <memory>
#include <string>

#include "api/recall_network.h"
#include "api/training_network.h"

namespace rnnkit::forecast {

// Owns a network object the way the library's interface does: destroyNetwork, then delete.
struct NetworkDeleter {
    void operator()(RecallNetwork* network) const {
        network->destroyNetwork();
        delete network;
    }
};
using RecallNetworkPtr = std::unique_ptr<RecallNetwork, NetworkDeleter>;
using TrainingNetworkPtr = std::unique_ptr<TrainingNetwork, NetworkDeleter>;

// Built under the random-generator lock: building seeds the process-wide generator from
// the clock and draws weights, which must not interleave with a member's seeded draws.
RecallNetworkPtr makeRecallNetwork();
TrainingNetworkPtr makeTrainingNetwork();

// Host-side initial weights: after the library's randomisation hidden1Synapse and
// recurrentSynapse are multiplied by recurrent, every other synapse by all (outputSynapse
// by all × output), and the output layer's biases by outputBias.
struct InitialScaling {
    double recurrent = 1.0;
    double all = 1.0;
    double output = 1.0;
    double outputBias = 1.0;
};

// Seeds the generator, randomises every weight, then scales them; all under the generator
// lock, so members on other threads never take draws from this sequence.
void initialiseMemberWeights(TrainingNetwork& network, std::uint32_t seed, const InitialScaling& scaling);

// Loads a weight file into a network; ForecastError(Model) with a message on failure.
void loadWeightFile(RecallNetwork& network, const std::string& path);

// Whether a layer's weights are alive: all finite and at least half of them non-zero.
struct LayerState {
    int weights = 0;
    int nonZero = 0;
    int nonFinite = 0;
    bool alive() const { return nonFinite == 0 && weights > 0 && 2 * nonZero >= weights; }
};
LayerState layerState(const RecallNetwork& network, const char* layerName);  // "hidden1Synapse" | "recurrentSynapse"

}  // namespace rnnkit::forecast
