#pragma once
#include <memory>
#include <string>

#include "api/recall_network.h"
#include "api/training_network.h"

namespace rnnkit::tools {

// Owns a network object the way the interface does: destroyNetwork, then delete.
template <class Network>
struct NetworkDeleter {
    void operator()(Network* network) const {
        network->destroyNetwork();
        delete network;
    }
};
template <class Network>
using NetworkPtr = std::unique_ptr<Network, NetworkDeleter<Network>>;

NetworkPtr<RecallNetwork> makeRecallNetwork();
NetworkPtr<TrainingNetwork> makeTrainingNetwork();

// Loads a weight file, turning every answer but success into a ToolError that says what
// is wrong. A trainable network accepts a file that has every forward record but lacks
// the training records (the training state then starts fresh), since recall-only files
// are like that.
// shownPath names the file in messages when path is a stand-in for it.
void loadWeightsInto(RecallNetwork& network, const std::string& path, bool trainable,
                     const std::string& shownPath = std::string());

// Loads only the forward weights and the normalization of a file into a trainable network,
// whose training state (the backward records) then starts fresh: an input search must not
// start from the backward state a training run left, which may hold non-finite values.
void loadForwardWeightsInto(TrainingNetwork& network, const std::string& path);

}  // namespace rnnkit::tools
