/*
 * Creates the library's networks, gives them seeded or stored weights, and counts how many weights
 * of a layer are still usable. A network is built first; its weights are then drawn afresh or
 * loaded from a file. Building and seeded drawing share one lock because both use the process-wide
 * generator, while loading and counting take none.
 */
#include "forecast/member_network.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/axon.h"
#include "engine/synapse.h"
#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

namespace {

// The library's random generator is one process-wide state; every seed-then-draw sequence
// runs under this lock so members on other threads cannot take draws from it.
std::mutex& generatorLock() {
    // The language initialises a static local once even when several threads arrive together, so
    // they all get the same mutex.
    static std::mutex lock;
    return lock;
}

template <class Network>
std::unique_ptr<Network, NetworkDeleter> makeNetwork() {
    std::lock_guard<std::mutex> guard(generatorLock());
    // The pointer owns the network before it is initialised, so the throw below still releases it
    // through NetworkDeleter.
    std::unique_ptr<Network, NetworkDeleter> network(new Network);
    if (network->initializeNetwork() != 0) throw ForecastError(ErrorKind::Internal, "the network could not be built");
    return network;
}

const FullSynapse* layerNamed(const RecallNetwork& network, const char* name) {
    if (std::strcmp(name, "hidden1Synapse") == 0) return network.hidden1Synapse;
    if (std::strcmp(name, "recurrentSynapse") == 0) return network.recurrentSynapse;
    throw ForecastError(ErrorKind::Internal, std::string("unknown layer ") + name);
}

void scaleWeights(FullSynapse* synapse, double factor) {
    for (int i = 0; i < synapse->weightCount; ++i) synapse->weights[i] *= factor;
    // The weights were changed directly in the array, so the synapse is told afterwards.
    synapse->weightsChanged();
}

}  // namespace

RecallNetworkPtr makeRecallNetwork() { return makeNetwork<RecallNetwork>(); }
TrainingNetworkPtr makeTrainingNetwork() { return makeNetwork<TrainingNetwork>(); }

void initialiseMemberWeights(TrainingNetwork& network, std::uint32_t seed, const InitialScaling& scaling) {
    std::lock_guard<std::mutex> guard(generatorLock());
    network.seedRandom(static_cast<int>(seed));
    network.randomizeWeights();
    // From ±0.5 the backward signal through the recurrent loop blows up within two epochs
    // and the update zeroes both layers; smaller starting weights keep them alive. Each
    // weight is multiplied once by its own factor.
    for (FullSynapse* synapse : {network.hidden1Synapse, network.hidden2Synapse, network.hidden3Synapse,
                                 network.hidden4Synapse, network.hidden5Synapse, network.outputSynapse,
                                 network.recurrentSynapse, network.forwardSynapse}) {
        // recurrent replaces all, while output multiplies it. With all 0.5, recurrent 0.2 and
        // output 0.1, hidden1Synapse and recurrentSynapse get 0.2, outputSynapse gets 0.05 and the
        // rest get 0.5.
        double factor = scaling.all;
        if (synapse == network.hidden1Synapse || synapse == network.recurrentSynapse) factor = scaling.recurrent;
        if (synapse == network.outputSynapse) factor = scaling.all * scaling.output;
        if (factor != 1.0) scaleWeights(synapse, factor);
    }
    // The biases are the output axon's own weights, outside the loop over synapses, and take
    // outputBias alone.
    if (scaling.outputBias != 1.0) {
        for (int i = 0; i < network.outputAxon->weightCount; ++i) network.outputAxon->weights[i] *= scaling.outputBias;
        network.outputAxon->weightsChanged();
    }
}

void loadWeightFile(RecallNetwork& network, const std::string& path) {
    const int answer = network.loadWeights(path.c_str());
    if (answer == 0) return;
    if (answer == 1) throw ForecastError(ErrorKind::Model, path + ": cannot open the weight file");
    if (answer == 3)
        throw ForecastError(ErrorKind::Model, path + ": a normalization record has the wrong channel count (36 inputs, 2 outputs)");
    // Answers without a message of their own are reported by number.
    throw ForecastError(ErrorKind::Model, path + ": not a complete weight file for this network (answer " +
                                              std::to_string(answer) + ")");
}

LayerState layerState(const RecallNetwork& network, const char* layerName) {
    const FullSynapse* synapse = layerNamed(network, layerName);
    LayerState state;
    state.weights = synapse->weightCount;
    for (int i = 0; i < synapse->weightCount; ++i) {
        const double w = synapse->weights[i];
        // Non-finite weights are counted apart because NaN also differs from 0.0 and would pass as
        // non-zero. Weights 0, 0.5 and NaN give nonZero 1 and nonFinite 1, and alive() is then
        // false.
        if (!std::isfinite(w)) ++state.nonFinite;
        else if (w != 0.0) ++state.nonZero;
    }
    return state;
}

}  // namespace rnnkit::forecast
