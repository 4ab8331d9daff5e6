#pragma once
// Shared by the network tests: the fourteen forward components that hold weights.
#include <vector>

#include "api/recall_network.h"
#include "engine/axon.h"
#include "engine/synapse.h"

namespace rnnkit {

inline std::vector<Soma*> weightedComponents(const RecallNetwork& n) {
    return {n.hidden1Synapse, n.hidden2Synapse, n.hidden3Synapse,   n.hidden4Synapse, n.hidden5Synapse,
            n.outputSynapse,  n.recurrentSynapse, n.forwardSynapse, n.hidden1Axon,    n.hidden2Axon,
            n.hidden3Axon,    n.hidden4Axon,    n.hidden5Axon,      n.outputAxon};
}

}  // namespace rnnkit
