#pragma once
// A small feed-forward network built from the engine's components (input axon, full synapse,
// tanh layer, full synapse, tanh output, L2 criterion, their backward twins and one learning
// rule per weight layer), driven the way the training driver drives its control. Shared by
// the second-order search tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
#include "learning/learning_rule.h"

namespace rnnkit::testing {

enum class RuleKind { momentum, gradient };

class SearchNetwork {
public:
    // Weights are drawn from the shared generator seeded with seed.
    SearchNetwork(int inputs, int hidden, int outputs, const char* gradientMethod, std::uint32_t seed = 7,
                  RuleKind ruleKind = RuleKind::momentum)
        : inputs(inputs), outputs(outputs) {
        seedRandomGenerator(seed);
        for (int r = 0; r < 4; ++r) {
            if (ruleKind == RuleKind::momentum) {
                auto rule = std::make_unique<Momentum>();
                rule->setMomentumValue(0.5);
                rule->setStepSizeValue(0.1);
                rule->setBatchSize(1);
                rules.push_back(std::move(rule));
            } else {
                rules.push_back(std::make_unique<Gradient>());
            }
        }
        // Rows first: an axon already allocated by setTaps keeps no count for setRows(1).
        inputAxon.setRows(inputs);
        hiddenAxon.setRows(hidden);
        outputAxon.setRows(outputs);
        for (Axon* axon : {&inputAxon, static_cast<Axon*>(&hiddenAxon), static_cast<Axon*>(&outputAxon)}) axon->setTaps(2);
        criterion.setTrackBestCost(1);
        criterion.setRows(outputs);
        criterion.setTaps(2);
        criteriaControl.setRows(outputs);
        backpropControl.setGradientMethod(gradientMethod);
        control.setLeastSquaresStartRequest(false);

        inputAxon.connectOutput(&hiddenSynapse);
        hiddenSynapse.connectInput(&inputAxon);
        hiddenSynapse.connectOutput(&hiddenAxon);
        hiddenAxon.connectInput(&hiddenSynapse);
        hiddenAxon.connectOutput(&outputSynapse);
        outputSynapse.connectInput(&hiddenAxon);
        outputSynapse.connectOutput(&outputAxon);
        outputAxon.connectInput(&outputSynapse);
        criterion.connectInput(&outputAxon);
        outputAxon.connectOutput(&criterion);

        inputAxonBackprop.setTwin(&inputAxon);
        hiddenSynapseBackprop.setTwin(&hiddenSynapse);
        hiddenAxonBackprop.setTwin(&hiddenAxon);
        outputSynapseBackprop.setTwin(&outputSynapse);
        outputAxonBackprop.setTwin(&outputAxon);
        criteriaControl.setTwin(&criterion);
        inputAxonBackprop.connectInput(&hiddenSynapseBackprop);
        hiddenSynapseBackprop.connectInput(&hiddenAxonBackprop);
        hiddenSynapseBackprop.connectOutput(&inputAxonBackprop);
        hiddenAxonBackprop.connectInput(&outputSynapseBackprop);
        hiddenAxonBackprop.connectOutput(&hiddenSynapseBackprop);
        outputSynapseBackprop.connectInput(&outputAxonBackprop);
        outputSynapseBackprop.connectOutput(&hiddenAxonBackprop);
        outputAxonBackprop.connectInput(&criteriaControl);
        outputAxonBackprop.connectOutput(&outputSynapseBackprop);
        criteriaControl.connectOutput(&outputAxonBackprop);

        Soma* sources[] = {&hiddenSynapseBackprop, &hiddenAxonBackprop, &outputSynapseBackprop, &outputAxonBackprop};
        Soma* targets[] = {&hiddenSynapse, &hiddenAxon, &outputSynapse, &outputAxon};
        for (int r = 0; r < 4; ++r) {
            rules[static_cast<std::size_t>(r)]->setGradientSource(sources[r]);
            rules[static_cast<std::size_t>(r)]->setWeightTarget(targets[r]);
        }
        desiredSource.setCallback(&SearchNetwork::supplyDesired, this);
        criterion.setDesiredSource(&desiredSource);
        prepareControl();
    }

    ~SearchNetwork() {
        control.release();
        for (Engine* component : components()) component->release();
    }

    SearchNetwork(const SearchNetwork&) = delete;
    SearchNetwork& operator=(const SearchNetwork&) = delete;

    // What the training network does before every run: choose the search, attach, prepare.
    void prepareControl() {
        control.setBackwardControl(&backpropControl);
        for (Engine* component : components()) {
            component->control = &control;
            component->attachToControl();
        }
        control.prepareLearning(true);
        control.clearStartList();
        control.addToStartList(&inputAxon, false);
    }

    // The start of a training run: the control's prepareRun with the run's counters.
    void beginTraining(int exemplars, int passes) {
        prepareControl();
        control.setLearning(true);
        control.setExemplarCount(exemplars);
        control.setPassesPerEpoch(passes);
        control.prepareRun();
        control.setEpoch(0);
        pendingExemplars = 0;
    }

    // One forward step on one input row.
    void forward(const double* input, const double* desired) {
        currentDesired = desired;
        std::copy(input, input + inputs, inputAxon.cursor);
        control.step();
    }

    // One backward step over the newest forward step, then the control's backwardDone.
    void backward() {
        sweepBackward();
        control.backwardDone();
    }

    // One backward step over the newest forward step, without telling the control.
    void sweepBackward() {
        Soma* sweep[] = {&inputAxonBackprop, &hiddenSynapseBackprop, &hiddenAxonBackprop,
                         &outputSynapseBackprop, &outputAxonBackprop, &criteriaControl};
        for (Soma* component : sweep) {
            if (auto* axon = dynamic_cast<BackAxon*>(component)) axon->beginBackwardSweep();
            else static_cast<BackSynapse*>(component)->beginBackwardSweep();
        }
        criteriaControl.fire();
        for (Soma* component : sweep) {
            if (auto* axon = dynamic_cast<BackAxon*>(component)) axon->endBackwardSweep();
            else static_cast<BackSynapse*>(component)->endBackwardSweep();
        }
    }

    // The weight update of the training driver.
    void updateWeights() {
        control.updateWeights();
        Soma* targets[] = {&hiddenSynapse, &hiddenAxon, &outputSynapse, &outputAxon};
        for (int r = 0; r < 4; ++r) rules[static_cast<std::size_t>(r)]->applyUpdate(targets[r]);
        control.weightsUpdated();
    }

    // One epoch of the training driver over exemplars of one row each; answers the epoch cost.
    double runEpoch(const std::vector<double>& input, const std::vector<double>& desired) {
        int exemplars = static_cast<int>(desired.size()) / outputs;
        int passes = control.getPassesPerEpoch();
        for (control.setPass(0); control.getPass() < passes;) {
            for (int e = 0; e < exemplars; ++e) {
                forward(input.data() + static_cast<std::size_t>(e) * inputs, desired.data() + static_cast<std::size_t>(e) * outputs);
                backward();
                if (++pendingExemplars >= exemplars) {
                    updateWeights();
                    pendingExemplars = 0;
                }
            }
            control.nextPass();
            if (control.getPass() < passes && passes > 1) control.passEnded(control.getPass());
        }
        control.nextEpoch();
        double cost = criterion.computeEpochCost(1, 1);
        criterion.reportBest = 0;
        criterion.stateChanged();
        control.epochEnded();
        return cost;
    }

    // The outputs for one input row, read without learning.
    std::vector<double> respond(const double* input) {
        std::copy(input, input + inputs, inputAxon.cursor);
        currentDesired = nullptr;
        control.step();
        outputAxon.Soma::stepBack();
        std::vector<double> y(outputAxon.cursor, outputAxon.cursor + outputs);
        outputAxon.Soma::advance();
        return y;
    }

    // Makes the criterion's next cost E (sums of one sample whose mean is exactly E).
    void setNextCost(double cost) {
        criterion.sampleCount = 1;
        criterion.costSum = cost * static_cast<double>(criterion.elementCount);
    }

    std::vector<Soma*> weightTargets() { return {&hiddenSynapse, &hiddenAxon, &outputSynapse, &outputAxon}; }
    std::vector<Soma*> gradientSources() {
        return {&hiddenSynapseBackprop, &hiddenAxonBackprop, &outputSynapseBackprop, &outputAxonBackprop};
    }

    // Every weight in map order.
    std::vector<double> weights() {
        std::vector<double> all;
        for (Soma* target : weightTargets())
            all.insert(all.end(), target->weights, target->weights + target->weightCount + target->extraWeightCount);
        return all;
    }
    // Writes every weight in map order.
    void setWeights(const std::vector<double>& all) {
        std::size_t at = 0;
        for (Soma* target : weightTargets()) {
            int n = target->weightCount + target->extraWeightCount;
            for (int j = 0; j < n && at < all.size(); ++j) target->weights[j] = all[at++];
            target->weightsChanged();
        }
    }
    // Every gradient accumulator, all blocks, in map order of the rules.
    std::vector<double> accumulators() {
        std::vector<double> all;
        for (Soma* source : gradientSources())
            all.insert(all.end(), source->weights, source->weights + source->weightCount + source->extraWeightCount);
        return all;
    }
    void fillAccumulators(double value) {
        for (Soma* source : gradientSources())
            std::fill(source->weights, source->weights + source->weightCount + source->extraWeightCount, value);
    }

    const int inputs;
    const int outputs;
    Axon inputAxon;
    FullSynapse hiddenSynapse;
    TanhAxon hiddenAxon;
    FullSynapse outputSynapse;
    TanhAxon outputAxon;
    L2Criterion criterion;
    BackAxon inputAxonBackprop;
    BackFullSynapse hiddenSynapseBackprop;
    BackTanhAxon hiddenAxonBackprop;
    BackFullSynapse outputSynapseBackprop;
    BackTanhAxon outputAxonBackprop;
    BackCriteriaControl criteriaControl;
    std::vector<std::unique_ptr<Gradient>> rules;
    DynamicControl control;
    BackDynamicControl backpropControl;
    CallbackSpatialData desiredSource;

private:
    std::vector<Engine*> components() {
        return {&inputAxon,          &hiddenSynapse,         &hiddenAxon,           &outputSynapse,
                &outputAxon,         &inputAxonBackprop,     &hiddenSynapseBackprop, rules[0].get(),
                &hiddenAxonBackprop, rules[1].get(),         &outputSynapseBackprop, rules[2].get(),
                &outputAxonBackprop, rules[3].get(),         &criterion,             &criteriaControl};
    }

    static void supplyDesired(double* buffer, int rows, int cols, void* user) {
        auto* network = static_cast<SearchNetwork*>(user);
        if (network->currentDesired == nullptr) return;
        std::copy(network->currentDesired, network->currentDesired + rows * cols, buffer);
    }

    const double* currentDesired = nullptr;
    int pendingExemplars = 0;
};

// A smooth regression problem of `rows` rows: inputs uniform in [-1, 1] from the shared
// generator (seeded here), desired outputs well inside the tanh range.
struct RegressionProblem {
    RegressionProblem(int inputs, int outputs, int rows, std::uint32_t seed = 11) {
        seedRandomGenerator(seed);
        for (int r = 0; r < rows; ++r) {
            std::vector<double> x(static_cast<std::size_t>(inputs));
            for (double& value : x) value = drawRandom() / 16383.5 - 1.0;
            input.insert(input.end(), x.begin(), x.end());
            double a = x[0];
            double b = inputs > 1 ? x[1] : 0.5;
            desired.push_back(0.6 * std::tanh(1.5 * a - b));
            if (outputs > 1) desired.push_back(0.5 * a * b - 0.2);
        }
    }
    std::vector<double> input;
    std::vector<double> desired;
};

}  // namespace rnnkit::testing
