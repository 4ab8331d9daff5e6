/*
 * Builds, wires, resets and tears down the backward half of the network, and keeps the training
 * settings, histories and weight-file records that go with it. Construction runs in three steps,
 * create, configure and connect, and each runs the base step first. Forward activity ends at the
 * criterion, which gets its targets from supplyDesiredRow through currentDesiredRow; error then
 * runs from criteriaControl back to inputAxonBackprop, and the momentum rules turn it into weight
 * changes. The component lists fix the order of attaching, sweeping, updating and saving, so a new
 * component has to be added to the lists that apply to it.
 */
#include "api/training_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/callback_spatial_data.h"
#include "backprop/back_axon.h"
#include "backprop/back_control.h"
#include "backprop/back_criteria_control.h"
#include "backprop/back_synapse.h"
#include "backprop/criterion.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/synapse.h"
#include "engine/weight_file.h"
#include "learning/learning_rule.h"

namespace rnnkit {

namespace {
// The longest path accepted for the best weights, without its terminator, so a buffer of 255 bytes
// can receive any stored path.
constexpr std::size_t maxPathLength = 254;

// Gives a rule the common momentum and its own step size. The batch size is only a starting value:
// train replaces it with exemplars times backward steps.
void configureRule(Momentum* rule, double stepSize) {
    rule->setMomentumValue(0.7);
    rule->setStepSizeValue(stepSize);
    rule->setBatchSize(1800);
}
}  // namespace

TrainingNetwork::TrainingNetwork() = default;

// The qualified call names this class's version, which frees the backward components before the
// base destructor runs. It does nothing if destroyNetwork was called earlier.
TrainingNetwork::~TrainingNetwork() { TrainingNetwork::destroyNetwork(); }

// The 32 backward engines in the order used for attaching, randomizing, resetting and destroying.
// The pointers are null before createComponents and after destroyNetwork; only destroyNetwork
// checks for that, so the other walks need a built network. desiredSource is not in the list and
// is handled separately.
std::array<Engine*, 32> TrainingNetwork::backwardFields() const {
    return {{inputAxonBackprop,           hidden1SynapseBackprop,         hidden1SynapseBackpropGradient,
            hidden1AxonBackprop,         hidden1AxonBackpropGradient,    hidden2SynapseBackprop,
            hidden2SynapseBackpropGradient, hidden2AxonBackprop,         hidden2AxonBackpropGradient,
            hidden3SynapseBackprop,      hidden3SynapseBackpropGradient, hidden3AxonBackprop,
            hidden3AxonBackpropGradient, hidden4SynapseBackprop,         hidden4SynapseBackpropGradient,
            hidden4AxonBackprop,         hidden4AxonBackpropGradient,    hidden5SynapseBackprop,
            hidden5SynapseBackpropGradient, hidden5AxonBackprop,         hidden5AxonBackpropGradient,
            outputSynapseBackprop,       outputSynapseBackpropGradient,  outputAxonBackprop,
            outputAxonBackpropGradient,  criterion,                      criteriaControl,
            backpropControl,             recurrentSynapseBackprop,       recurrentSynapseBackpropGradient,
            forwardSynapseBackprop,      forwardSynapseBackpropGradient}};
}

// The components that take part in a backward sweep. Rules, the criterion and backpropControl are
// left out. connectComponents sorts the entries into axons and synapses by cast, so anything added
// here must be a BackAxon or a BackSynapse.
std::vector<Soma*> TrainingNetwork::sweepComponents() const {
    return {inputAxonBackprop,      hidden1SynapseBackprop, hidden1AxonBackprop,    hidden2SynapseBackprop,
            hidden2AxonBackprop,    hidden3SynapseBackprop, hidden3AxonBackprop,    hidden4SynapseBackprop,
            hidden4AxonBackprop,    hidden5SynapseBackprop, hidden5AxonBackprop,    outputSynapseBackprop,
            outputAxonBackprop,     criteriaControl,        recurrentSynapseBackprop, forwardSynapseBackprop};
}

// Pairs each rule with the forward component whose weights it changes. The input axon has no rule.
// The pairs must agree with the bind calls in connectComponents, which give the same targets.
// Building the vector allocates, so train fetches it once before it changes the network.
std::vector<std::pair<Gradient*, Soma*>> TrainingNetwork::ruleTargets() const {
    return {{hidden1SynapseBackpropGradient, hidden1Synapse}, {hidden1AxonBackpropGradient, hidden1Axon},
            {hidden2SynapseBackpropGradient, hidden2Synapse}, {hidden2AxonBackpropGradient, hidden2Axon},
            {hidden3SynapseBackpropGradient, hidden3Synapse}, {hidden3AxonBackpropGradient, hidden3Axon},
            {hidden4SynapseBackpropGradient, hidden4Synapse}, {hidden4AxonBackpropGradient, hidden4Axon},
            {hidden5SynapseBackpropGradient, hidden5Synapse}, {hidden5AxonBackpropGradient, hidden5Axon},
            {outputSynapseBackpropGradient, outputSynapse},   {outputAxonBackpropGradient, outputAxon},
            {recurrentSynapseBackpropGradient, recurrentSynapse}, {forwardSynapseBackpropGradient, forwardSynapse}};
}

// Only allocates; sizes and links come in the next two steps. The network owns these objects
// through raw pointers and frees them in destroyNetwork.
int TrainingNetwork::createComponents() {
    RecallNetwork::createComponents();
    inputAxonBackprop = new BackAxon;
    hidden1SynapseBackprop = new BackFullSynapse;
    hidden1SynapseBackpropGradient = new Momentum;
    hidden1AxonBackprop = new BackTanhAxon;
    hidden1AxonBackpropGradient = new Momentum;
    hidden2SynapseBackprop = new BackFullSynapse;
    hidden2SynapseBackpropGradient = new Momentum;
    hidden2AxonBackprop = new BackTanhAxon;
    hidden2AxonBackpropGradient = new Momentum;
    hidden3SynapseBackprop = new BackFullSynapse;
    hidden3SynapseBackpropGradient = new Momentum;
    hidden3AxonBackprop = new BackTanhAxon;
    hidden3AxonBackpropGradient = new Momentum;
    hidden4SynapseBackprop = new BackFullSynapse;
    hidden4SynapseBackpropGradient = new Momentum;
    hidden4AxonBackprop = new BackTanhAxon;
    hidden4AxonBackpropGradient = new Momentum;
    hidden5SynapseBackprop = new BackFullSynapse;
    hidden5SynapseBackpropGradient = new Momentum;
    hidden5AxonBackprop = new BackTanhAxon;
    hidden5AxonBackpropGradient = new Momentum;
    outputSynapseBackprop = new BackFullSynapse;
    outputSynapseBackpropGradient = new Momentum;
    outputAxonBackprop = new BackTanhAxon;
    outputAxonBackpropGradient = new Momentum;
    criterion = new L2Criterion;
    criteriaControl = new BackCriteriaControl;
    backpropControl = new BackDynamicControl;
    recurrentSynapseBackprop = new BackFullSynapse;
    recurrentSynapseBackpropGradient = new Momentum;
    forwardSynapseBackprop = new BackFullSynapse;
    forwardSynapseBackpropGradient = new Momentum;
    desiredSource = new CallbackSpatialData;
    return 0;
}

// Sets sizes and learning parameters. The row counts must match the forward layers, since
// connectComponents joins each backward component to its forward twin.
int TrainingNetwork::configureComponents() {
    RecallNetwork::configureComponents();
    inputAxonBackprop->setRows(36);
    // Step sizes shrink toward the output: 0.1 for what feeds hidden2 and for the recurrent path,
    // then 0.01, 0.001, 0.0001 and 0.00001 from hidden3 to the output. Hidden1 uses 0.01. A
    // layer's synapse and axon share one value.
    configureRule(hidden1SynapseBackpropGradient, 0.01);
    hidden1AxonBackprop->setDerivativeOffset(0.001);
    hidden1AxonBackprop->setTaps(2);
    hidden1AxonBackprop->setRows(72);
    configureRule(hidden1AxonBackpropGradient, 0.01);
    hidden2SynapseBackprop->setTaps(1);
    configureRule(hidden2SynapseBackpropGradient, 0.1);
    hidden2AxonBackprop->setDerivativeOffset(0.001);
    hidden2AxonBackprop->setTaps(2);
    hidden2AxonBackprop->setRows(54);
    configureRule(hidden2AxonBackpropGradient, 0.1);
    configureRule(hidden3SynapseBackpropGradient, 0.01);
    hidden3AxonBackprop->setDerivativeOffset(0.001);
    hidden3AxonBackprop->setRows(36);
    configureRule(hidden3AxonBackpropGradient, 0.01);
    configureRule(hidden4SynapseBackpropGradient, 0.001);
    hidden4AxonBackprop->setDerivativeOffset(0.001);
    hidden4AxonBackprop->setRows(36);
    configureRule(hidden4AxonBackpropGradient, 0.001);
    configureRule(hidden5SynapseBackpropGradient, 0.0001);
    hidden5AxonBackprop->setDerivativeOffset(0.001);
    hidden5AxonBackprop->setRows(18);
    configureRule(hidden5AxonBackpropGradient, 0.0001);
    configureRule(outputSynapseBackpropGradient, 0.00001);
    outputAxonBackprop->setDerivativeOffset(0.001);
    outputAxonBackprop->setRows(2);
    configureRule(outputAxonBackpropGradient, 0.00001);
    criterion->setTrackBestCost(1);
    criterion->setBestCheckInterval(1);
    criterion->setTakeBestOnRise(1);
    // A very high start leaves room for the first real cost to count as better. resetNetwork puts
    // the same value back.
    criterion->setRecordedBestCost(1.0e9);
    // The number of trainable values in this topology. The full connections are 36*72 + 72*54 +
    // 54*36 + 36*36 + 36*18 + 18*2 = 10404, the recurrent path adds 72*72 = 5184 and the forward
    // path 36*54 = 1944, and the six tanh layers add 218 biases, which makes 17750. A change of
    // layer size changes this number too.
    criterion->setFreeWeightCount(17750);
    criterion->setTaps(40);
    criterion->setRows(2);
    criteriaControl->setRows(2);
    backpropControl->setGradientMethod("Momentum");
    recurrentSynapseBackprop->setTaps(1);
    configureRule(recurrentSynapseBackpropGradient, 0.1);
    configureRule(forwardSynapseBackpropGradient, 0.1);
    // The callback receives this network's address, so the object must stay where it is while
    // desiredSource exists. The base class forbids copying.
    desiredSource->setCallback(&TrainingNetwork::supplyDesiredRow, this);
    return 0;
}

// Twins are set before any link is made. The links mirror the forward graph: an input of a
// backward component is where its error comes from, an output is where it passes the error on.
// Every link is declared at both ends, so adding or removing one takes two calls.
int TrainingNetwork::connectComponents() {
    RecallNetwork::connectComponents();
    inputAxonBackprop->setTwin(inputAxon);
    hidden1SynapseBackprop->setTwin(hidden1Synapse);
    hidden1AxonBackprop->setTwin(hidden1Axon);
    hidden2SynapseBackprop->setTwin(hidden2Synapse);
    hidden2AxonBackprop->setTwin(hidden2Axon);
    hidden3SynapseBackprop->setTwin(hidden3Synapse);
    hidden3AxonBackprop->setTwin(hidden3Axon);
    hidden4SynapseBackprop->setTwin(hidden4Synapse);
    hidden4AxonBackprop->setTwin(hidden4Axon);
    hidden5SynapseBackprop->setTwin(hidden5Synapse);
    hidden5AxonBackprop->setTwin(hidden5Axon);
    outputSynapseBackprop->setTwin(outputSynapse);
    outputAxonBackprop->setTwin(outputAxon);
    criteriaControl->setTwin(criterion);
    recurrentSynapseBackprop->setTwin(recurrentSynapse);
    forwardSynapseBackprop->setTwin(forwardSynapse);

    // An axon fires its outputs in the reverse of their connection order, so this order fixes
    // the order of every backward sum.
    inputAxonBackprop->connectInput(hidden1SynapseBackprop);
    // The input layer feeds both hidden1 and, past it, hidden2, so its backward axon gathers error
    // from two synapses.
    inputAxonBackprop->connectInput(forwardSynapseBackprop);
    hidden1SynapseBackprop->connectInput(hidden1AxonBackprop);
    hidden1SynapseBackprop->connectOutput(inputAxonBackprop);
    hidden1AxonBackprop->connectInput(hidden2SynapseBackprop);
    // The recurrent synapse has hidden1 at both ends. Error that leaves hidden1 through it comes
    // back to the same axon, which is how a sweep reaches earlier samples.
    hidden1AxonBackprop->connectInput(recurrentSynapseBackprop);
    hidden1AxonBackprop->connectOutput(hidden1SynapseBackprop);
    hidden1AxonBackprop->connectOutput(recurrentSynapseBackprop);
    hidden2SynapseBackprop->connectInput(hidden2AxonBackprop);
    hidden2SynapseBackprop->connectOutput(hidden1AxonBackprop);
    hidden2AxonBackprop->connectInput(hidden3SynapseBackprop);
    hidden2AxonBackprop->connectOutput(hidden2SynapseBackprop);
    hidden2AxonBackprop->connectOutput(forwardSynapseBackprop);
    hidden3SynapseBackprop->connectInput(hidden3AxonBackprop);
    hidden3SynapseBackprop->connectOutput(hidden2AxonBackprop);
    hidden3AxonBackprop->connectInput(hidden4SynapseBackprop);
    hidden3AxonBackprop->connectOutput(hidden3SynapseBackprop);
    hidden4SynapseBackprop->connectInput(hidden4AxonBackprop);
    hidden4SynapseBackprop->connectOutput(hidden3AxonBackprop);
    hidden4AxonBackprop->connectInput(hidden5SynapseBackprop);
    hidden4AxonBackprop->connectOutput(hidden4SynapseBackprop);
    hidden5SynapseBackprop->connectInput(hidden5AxonBackprop);
    hidden5SynapseBackprop->connectOutput(hidden4AxonBackprop);
    hidden5AxonBackprop->connectInput(outputSynapseBackprop);
    hidden5AxonBackprop->connectOutput(hidden5SynapseBackprop);
    outputSynapseBackprop->connectInput(outputAxonBackprop);
    outputSynapseBackprop->connectOutput(hidden5AxonBackprop);
    outputAxonBackprop->connectInput(criteriaControl);
    outputAxonBackprop->connectOutput(outputSynapseBackprop);
    // The criterion hangs on the forward output axon, while its twin criteriaControl feeds the
    // backward one. This pair is the only bridge from output to error.
    criterion->connectInput(outputAxon);
    criteriaControl->connectOutput(outputAxonBackprop);
    recurrentSynapseBackprop->connectInput(hidden1AxonBackprop);
    recurrentSynapseBackprop->connectOutput(hidden1AxonBackprop);
    forwardSynapseBackprop->connectInput(hidden2AxonBackprop);
    forwardSynapseBackprop->connectOutput(inputAxonBackprop);
    outputAxon->connectOutput(criterion);

    // A rule reads its gradient from the backward component and changes the weights of the forward
    // one. Swapping the two Soma arguments would still compile. The zero selects one step size for
    // the whole rule.
    auto bind = [](Momentum* rule, Soma* source, Soma* target) {
        rule->setGradientSource(source);
        rule->setWeightTarget(target);
        rule->setPerWeightStepSizes(0);
    };
    bind(hidden1SynapseBackpropGradient, hidden1SynapseBackprop, hidden1Synapse);
    bind(hidden1AxonBackpropGradient, hidden1AxonBackprop, hidden1Axon);
    bind(hidden2SynapseBackpropGradient, hidden2SynapseBackprop, hidden2Synapse);
    bind(hidden2AxonBackpropGradient, hidden2AxonBackprop, hidden2Axon);
    bind(hidden3SynapseBackpropGradient, hidden3SynapseBackprop, hidden3Synapse);
    bind(hidden3AxonBackpropGradient, hidden3AxonBackprop, hidden3Axon);
    bind(hidden4SynapseBackpropGradient, hidden4SynapseBackprop, hidden4Synapse);
    bind(hidden4AxonBackpropGradient, hidden4AxonBackprop, hidden4Axon);
    bind(hidden5SynapseBackpropGradient, hidden5SynapseBackprop, hidden5Synapse);
    bind(hidden5AxonBackpropGradient, hidden5AxonBackprop, hidden5Axon);
    bind(outputSynapseBackpropGradient, outputSynapseBackprop, outputSynapse);
    bind(outputAxonBackpropGradient, outputAxonBackprop, outputAxon);
    bind(recurrentSynapseBackpropGradient, recurrentSynapseBackprop, recurrentSynapse);
    bind(forwardSynapseBackpropGradient, forwardSynapseBackprop, forwardSynapse);
    criterion->setDesiredSource(desiredSource);
    // Built once, so that a sweep walks its components without allocating.
    sweepOrder.clear();
    // Exactly one pointer of an entry is expected to be set. The sweeps test the axon and
    // otherwise use the synapse without a check.
    for (Soma* component : sweepComponents())
        sweepOrder.push_back({dynamic_cast<BackAxon*>(component), dynamic_cast<BackSynapse*>(component)});
    return 0;
}

// The twin is a training network too, so a trial load also goes through the backward records and
// not just the forward ones.
std::unique_ptr<RecallNetwork> TrainingNetwork::makeBlankTwin() const {
    auto twin = std::make_unique<TrainingNetwork>();
    twin->buildBlank();
    return twin;
}

// Prepares the control with learning on and the backward control attached, so the backward
// components are linked before the final step. train calls it again after a failed preparation, so
// it has to be repeatable.
int TrainingNetwork::prepareControl() {
    control->setBackwardControl(backpropControl);
    attachControl();
    control->prepareLearning(true);
    finishControlPreparation();
    return 0;
}

int TrainingNetwork::attachControl() {
    RecallNetwork::attachControl();
    // The control pointer is set before attachToControl runs, so the component can already use it
    // there.
    for (Engine* component : backwardFields()) {
        component->control = control;
        component->attachToControl();
    }
    return 0;
}

// Draws new weights and resets the rules, so no momentum built for the old weights is applied to
// the new ones. The fixed walk keeps random draws in the same order for a given seed. An engine
// that is neither a rule nor a Soma is passed over.
int TrainingNetwork::randomizeWeights() {
    RecallNetwork::randomizeWeights();
    for (Engine* component : backwardFields()) {
        if (auto* rule = dynamic_cast<Gradient*>(component)) rule->reset();
        else if (auto* soma = dynamic_cast<Soma*>(component)) soma->randomizeWeights();
    }
    return 0;
}

// Returns to an untrained state in two walks: the first clears state everywhere, and only then
// does the second reset rules and draw weights. The history arrays are kept, but with
// epochsTrained at 0 the cost getters report that there is no data.
int TrainingNetwork::resetNetwork() {
    RecallNetwork::resetNetwork();
    criterion->setRecordedBestCost(1.0e9);
    epochOfBestCost = 0;
    epochsTrained = 0;
    currentCost = 0.0;
    currentCrossValidationCost = 0.0;
    for (Engine* component : backwardFields()) {
        if (auto* rule = dynamic_cast<Gradient*>(component)) rule->clearState();
        else if (auto* soma = dynamic_cast<Soma*>(component)) soma->resetState();
        // Learning is switched on in the middle of the walk, so the entries after criteriaControl
        // are cleared with it on.
        if (component == criteriaControl) control->setLearning(true);
    }
    for (Engine* component : backwardFields()) {
        if (auto* rule = dynamic_cast<Gradient*>(component)) rule->reset();
        else if (auto* soma = dynamic_cast<Soma*>(component)) soma->randomizeWeights();
    }
    return 0;
}

// Can be called more than once: the flag turns later calls, including the destructor's, into
// no-ops.
int TrainingNetwork::destroyNetwork() {
    if (trainingDestroyed) return 0;
    trainingDestroyed = true;
    RecallNetwork::destroyNetwork();
    auto fields = backwardFields();
    // All control pointers are dropped before the first release, so no component can reach the
    // control while it is being taken apart.
    for (Engine* component : fields)
        if (component != nullptr) component->control = nullptr;
    for (Engine* component : fields) {
        if (component == nullptr) continue;
        component->release();
        delete component;
    }
    // Cleared pointers make a later walk over backwardFields see null instead of freed objects.
    inputAxonBackprop = nullptr;
    hidden1SynapseBackprop = hidden2SynapseBackprop = hidden3SynapseBackprop = nullptr;
    hidden4SynapseBackprop = hidden5SynapseBackprop = outputSynapseBackprop = nullptr;
    recurrentSynapseBackprop = forwardSynapseBackprop = nullptr;
    hidden1AxonBackprop = hidden2AxonBackprop = hidden3AxonBackprop = nullptr;
    hidden4AxonBackprop = hidden5AxonBackprop = outputAxonBackprop = nullptr;
    hidden1SynapseBackpropGradient = hidden1AxonBackpropGradient = hidden2SynapseBackpropGradient = nullptr;
    hidden2AxonBackpropGradient = hidden3SynapseBackpropGradient = hidden3AxonBackpropGradient = nullptr;
    hidden4SynapseBackpropGradient = hidden4AxonBackpropGradient = hidden5SynapseBackpropGradient = nullptr;
    hidden5AxonBackpropGradient = outputSynapseBackpropGradient = outputAxonBackpropGradient = nullptr;
    recurrentSynapseBackpropGradient = forwardSynapseBackpropGradient = nullptr;
    criterion = nullptr;
    criteriaControl = nullptr;
    backpropControl = nullptr;
    // Not part of backwardFields, so the loop above has not freed it. It goes after the criterion
    // that was given its address.
    delete desiredSource;
    desiredSource = nullptr;
    costData.reset();
    crossValidationCostData.reset();
    return 0;
}

// A plain response has no targets. Clearing the pointer also keeps the callback from reading a
// caller's array left over from an earlier training call.
int TrainingNetwork::getResponse(int numExemplars, const double* inputs, double* outputs) {
    currentDesiredRow = nullptr;
    return RecallNetwork::getResponse(numExemplars, inputs, outputs);
}

// Drops the target row for the same reason as getResponse.
int TrainingNetwork::getSensitivity(int numExemplars, const double* inputs, double** sensitivity, double dither) {
    currentDesiredRow = nullptr;
    return RecallNetwork::getSensitivity(numExemplars, inputs, sensitivity, dither);
}

// Hands over one row of targets, scaled like the network's own output range so that the two can be
// compared: with scale 0.5 and offset -2 a target of 6 becomes 1. Without a current row the buffer
// is left as it is.
void TrainingNetwork::supplyDesiredRow(double* buffer, int, int, void* user) {
    auto* network = static_cast<TrainingNetwork*>(user);
    const double* row = network->currentDesiredRow;
    if (row == nullptr) return;
    for (int j = 0; j < network->numOutputs; ++j) {
        double value = row[j];
        if (network->outputNormalized)
            value = value * network->outputScale[static_cast<std::size_t>(j)] + network->outputOffset[static_cast<std::size_t>(j)];
        buffer[j] = value;
    }
}

// train does not set this value itself, so a best cost from an earlier call stays in place until
// it is changed here or by resetNetwork.
int TrainingNetwork::setBestCost(double cost) {
    criterion->setRecordedBestCost(cost);
    return 0;
}

int TrainingNetwork::getBestCost(double* cost) {
    *cost = criterion->getRecordedBestCost();
    return 0;
}

int TrainingNetwork::getEpochOfBestCost(int* epoch) {
    *epoch = epochOfBestCost;
    return 0;
}

int TrainingNetwork::setBestWeightsPathName(const char* pathName) {
    // A silently shortened path would write the best weights somewhere the caller never named.
    if (pathName == nullptr || std::strlen(pathName) > maxPathLength) return 2;
    bestWeightsPathName = pathName;
    return 0;
}

// Supports asking twice: a null buffer yields only the length, and a second call with length + 1
// bytes gets the text. An 8-character path needs a bufferSize of 9.
int TrainingNetwork::getBestWeightsPathName(char* buffer, int bufferSize, int* length) {
    // Refused like a null path to set: the length is the one thing always written.
    if (length == nullptr) return 2;
    int size = static_cast<int>(bestWeightsPathName.size());
    *length = size;
    if (buffer == nullptr) return 0;
    // The length has been written by now, so a caller refused here knows how much room to bring.
    if (bufferSize < size + 1) return 2;
    std::memcpy(buffer, bestWeightsPathName.c_str(), static_cast<std::size_t>(size) + 1);
    return 0;
}

// Turning off the flag alone would not last, because the next train call would derive coefficients
// again and set it back. The automatic setting is therefore cleared as well.
int TrainingNetwork::removeInputNormalization() {
    inputNormalized = false;
    autoComputeInputNormCoeff = 0;
    return 0;
}

// Clears the flag and the automatic setting together, as for the inputs.
int TrainingNetwork::removeOutputNormalization() {
    outputNormalized = false;
    autoComputeOutputNormCoeff = 0;
    return 0;
}

// Copies epochsTrained values, so the caller's array must have room for the count given by
// getNumberOfEpochsTrained. Returns 2 when no epoch has been recorded.
int TrainingNetwork::getCostData(double* costs) {
    if (!haveCostData || epochsTrained == 0) return 2;
    std::copy(costData.get(), costData.get() + epochsTrained, costs);
    return 0;
}

// Uses the same count as getCostData, and equal indexes in the two arrays belong to the same
// epoch.
int TrainingNetwork::getCrossValidationCostData(double* costs) {
    if (!haveCrossValidationCostData || epochsTrained == 0) return 2;
    std::copy(crossValidationCostData.get(), crossValidationCostData.get() + epochsTrained, costs);
    return 0;
}

int TrainingNetwork::getNumberOfEpochsTrained(int* numEpochs) {
    *numEpochs = epochsTrained;
    return 0;
}

// A negative seed wraps to unsigned, so -1 becomes 4294967295. The generator is shared, so this
// affects other networks' later draws as well.
int TrainingNetwork::seedRandom(int seed) {
    seedRandomGenerator(static_cast<std::uint32_t>(seed));
    return 0;
}

// Must come before the first backwardStep and be matched by endBackwardSweep. It walks the list
// built in connectComponents and allocates nothing.
void TrainingNetwork::beginBackwardSweep() {
    for (const SweepEntry& entry : sweepOrder) {
        if (entry.axon != nullptr) entry.axon->beginBackwardSweep();
        else entry.synapse->beginBackwardSweep();
    }
}

void TrainingNetwork::endBackwardSweep() {
    for (const SweepEntry& entry : sweepOrder) {
        if (entry.axon != nullptr) entry.axon->endBackwardSweep();
        else entry.synapse->endBackwardSweep();
    }
}

// Moves the error back by one sample. The two synapses that configureComponents gives a tap fire
// first, then criteriaControl brings in error at the output end. The other components are reached
// through their links, so firing them here too would count their error twice.
void TrainingNetwork::backwardStep() {
    recurrentSynapseBackprop->fire();
    hidden2SynapseBackprop->fire();
    criteriaControl->fire();
}

// Searches for an input row that produces the desired outputs while the weights stay fixed. It
// starts from initialInputs and repeats forward step, one-step sweep and input change. It returns
// 0 whether the tolerance was met or the 10000 iterations ran out, so the result alone does not
// show convergence.
int TrainingNetwork::getInput(const double* initialInputs, const double* desiredOutputs, double tolerance,
                              double* inputs) {
    currentDesiredRow = desiredOutputs;
    std::copy(initialInputs, initialInputs + numInputs, inputs);
    for (int iteration = 1; iteration <= 10000; ++iteration) {
        loadInputs(0, inputs);
        control->step();
        beginBackwardSweep();
        backwardStep();
        endBackwardSweep();
        double sum = 0.0;
        // The sweep's result lies one sample behind the backward input axon's cursor.
        inputAxonBackprop->Soma::stepBack();
        for (int i = 0; i < numInputs; ++i) {
            // The backward activity at an input, times 0.1, is the change: 0.5 moves that input by
            // 0.05.
            double g = 0.1 * *inputAxonBackprop->elementAt(i);
            inputs[i] = inputs[i] + g;
            // Absolute values keep opposite changes from cancelling: +0.05 and -0.05 count as 0.1,
            // not 0.
            sum = sum + std::fabs(g);
        }
        // Undoes the step back above, so the cursor is where the next sweep expects it. It comes
        // before the break so that the last iteration restores it too.
        inputAxonBackprop->Soma::advance();
        if (sum <= tolerance) break;
    }
    return 0;
}

// The criterion is stored as an axon record, so its geometry gets the same check as the forward
// axons before a load changes anything.
bool TrainingNetwork::axonRecordsFit(WeightFileReader& in) {
    return RecallNetwork::axonRecordsFit(in) && axonRecordFits(in, "L2Criterion", "criterion", criterion);
}

namespace {
// One entry of the backward part of a weight file. Either component or rule is set, and the code
// below branches on rule.
struct BackwardRecord {
    const char* instanceName;
    Soma* component;  // a backward synapse or the criterion, or null for a rule
    Gradient* rule;
};
}  // namespace

// The 23 backward records in file order: eight synapses, fourteen rules and the criterion.
// Backward axons have none. The names are written to the file and looked up on load, so changing
// one makes existing files fail to match.
static std::array<BackwardRecord, 23> backwardRecords(const TrainingNetwork& n) {
    return {{{"hidden1SynapseBackprop", n.hidden1SynapseBackprop, nullptr},
            {"hidden1SynapseBackpropGradient", nullptr, n.hidden1SynapseBackpropGradient},
            {"hidden1AxonBackpropGradient", nullptr, n.hidden1AxonBackpropGradient},
            {"hidden2SynapseBackprop", n.hidden2SynapseBackprop, nullptr},
            {"hidden2SynapseBackpropGradient", nullptr, n.hidden2SynapseBackpropGradient},
            {"hidden2AxonBackpropGradient", nullptr, n.hidden2AxonBackpropGradient},
            {"hidden3SynapseBackprop", n.hidden3SynapseBackprop, nullptr},
            {"hidden3SynapseBackpropGradient", nullptr, n.hidden3SynapseBackpropGradient},
            {"hidden3AxonBackpropGradient", nullptr, n.hidden3AxonBackpropGradient},
            {"hidden4SynapseBackprop", n.hidden4SynapseBackprop, nullptr},
            {"hidden4SynapseBackpropGradient", nullptr, n.hidden4SynapseBackpropGradient},
            {"hidden4AxonBackpropGradient", nullptr, n.hidden4AxonBackpropGradient},
            {"hidden5SynapseBackprop", n.hidden5SynapseBackprop, nullptr},
            {"hidden5SynapseBackpropGradient", nullptr, n.hidden5SynapseBackpropGradient},
            {"hidden5AxonBackpropGradient", nullptr, n.hidden5AxonBackpropGradient},
            {"outputSynapseBackprop", n.outputSynapseBackprop, nullptr},
            {"outputSynapseBackpropGradient", nullptr, n.outputSynapseBackpropGradient},
            {"outputAxonBackpropGradient", nullptr, n.outputAxonBackpropGradient},
            {"criterion", n.criterion, nullptr},
            {"recurrentSynapseBackprop", n.recurrentSynapseBackprop, nullptr},
            {"recurrentSynapseBackpropGradient", nullptr, n.recurrentSynapseBackpropGradient},
            {"forwardSynapseBackprop", n.forwardSynapseBackprop, nullptr},
            {"forwardSynapseBackpropGradient", nullptr, n.forwardSynapseBackpropGradient}}};
}

// The criterion is the only axon among the components of the table, so isAxon is enough to tell it
// from the synapses.
static const char* backwardClassName(const BackwardRecord& record) {
    if (record.rule != nullptr) return record.rule->className();
    return record.component->isAxon() ? "L2Criterion" : "BackFullSynapse";
}

// Reads the forward part first and gives up if that fails. A missing backward record makes the
// result 1, but the remaining ones are still read.
int TrainingNetwork::readWeights(WeightFileReader& in) {
    int result = RecallNetwork::readWeights(in);
    if (result != 0) return result;
    for (const BackwardRecord& record : backwardRecords(*this)) {
        // A rule that says it has no record is skipped, so its absence from the file is no error.
        if (record.rule != nullptr && record.rule->hasRecord() == 0) continue;
        if (!in.findRecord(backwardClassName(record), record.instanceName)) {
            result = 1;
            continue;
        }
        if (record.rule != nullptr) record.rule->readRecord(in, weightFileVersion);
        else record.component->readRecord(in, weightFileVersion);
    }
    return result;
}

// Appends the backward records after the forward ones, each under a heading such as "#criterion
// L2Criterion". Rules are written without asking hasRecord, so the heading appears for all of
// them.
int TrainingNetwork::writeWeights(WeightFileWriter& out) {
    RecallNetwork::writeWeights(out);
    for (const BackwardRecord& record : backwardRecords(*this)) {
        out.text("#");
        out.text(record.instanceName);
        out.text(" ");
        out.text(backwardClassName(record));
        out.text("\n");
        if (record.rule != nullptr) record.rule->writeRecord(out);
        else record.component->writeRecord(out, true);
    }
    return 0;
}

}  // namespace rnnkit
