// The backward sweep carries exact derivatives: every error it leaves at the first hidden
// layer, whose paths run through the recurrent and the delayed links, equals the derivative
// of the window's cost by central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "api/training_network.h"
#include "backprop/back_axon.h"
#include "backprop/back_criteria_control.h"
#include "backprop/back_synapse.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "engine/synapse.h"

using namespace rnnkit;

namespace {

constexpr int steps = 50;
constexpr int window = 40;

struct ForwardRun {
    std::unique_ptr<TrainingNetwork> network = std::make_unique<TrainingNetwork>();
    std::vector<double> inputs, desired;
    ForwardRun() {
        network->initializeNetwork();
        network->seedRandom(17);
        network->randomizeWeights();
        // Smaller weights keep the layers away from saturation, where differences lose digits.
        for (Soma* s : {static_cast<Soma*>(network->hidden1Synapse), static_cast<Soma*>(network->recurrentSynapse),
                        static_cast<Soma*>(network->hidden2Synapse), static_cast<Soma*>(network->forwardSynapse)})
            for (int i = 0; i < s->weightCount; ++i) s->weights[i] *= 0.3;
        for (BackTanhAxon* back : {network->hidden1AxonBackprop, network->hidden2AxonBackprop, network->hidden3AxonBackprop,
                                   network->hidden4AxonBackprop, network->hidden5AxonBackprop, network->outputAxonBackprop})
            back->setDerivativeOffset(0.0);
        for (int t = 0; t < steps; ++t) {
            for (int i = 0; i < 36; ++i) inputs.push_back(0.8 * std::sin(0.3 * t + 0.7 * i));
            desired.push_back(0.5 * std::cos(0.2 * t));
            desired.push_back(-0.3);
        }
        network->prepareControl();
    }
    // Runs the forward steps, optionally nudging one first-layer bias during one step, and
    // answers the cost of the last `window` steps.
    double forward(int nudgedStep = -1, int unit = 0, double nudge = 0.0) {
        double cost = 0.0;
        network->currentDesiredRow = desired.data();
        for (int t = 0; t < steps; ++t) {
            network->loadInputs(t, inputs.data());
            double bias = network->hidden1Axon->weights[unit];
            if (t == nudgedStep) network->hidden1Axon->weights[unit] = bias + nudge;
            network->control->step();
            network->hidden1Axon->weights[unit] = bias;
            network->currentDesiredRow += 2;
            network->outputAxon->Soma::stepBack();
            for (int j = 0; j < 2; ++j) {
                double e = desired[static_cast<std::size_t>(t * 2 + j)] - *network->outputAxon->elementAt(j);
                if (t >= steps - window) cost += 0.5 * e * e;
            }
            network->outputAxon->Soma::advance();
        }
        return cost;
    }
};

}  // namespace

TEST(BackpropagationThroughTime, FirstLayerErrorsAreTheWindowsDerivatives) {
    ForwardRun reference;
    reference.forward();
    TrainingNetwork& n = *reference.network;
    std::vector<Soma*> sweep = {n.inputAxonBackprop,      n.hidden1SynapseBackprop, n.hidden1AxonBackprop,
                                n.hidden2SynapseBackprop, n.hidden2AxonBackprop,    n.hidden3SynapseBackprop,
                                n.hidden3AxonBackprop,    n.hidden4SynapseBackprop, n.hidden4AxonBackprop,
                                n.hidden5SynapseBackprop, n.hidden5AxonBackprop,    n.outputSynapseBackprop,
                                n.outputAxonBackprop,     n.criteriaControl,        n.recurrentSynapseBackprop,
                                n.forwardSynapseBackprop};
    for (Soma* c : sweep) {
        if (auto* a = dynamic_cast<BackAxon*>(c)) a->beginBackwardSweep();
        else static_cast<BackSynapse*>(c)->beginBackwardSweep();
    }
    // errors[b] holds the first layer's error for forward step steps - 1 - b.
    std::vector<std::vector<double>> errors;
    for (int b = 0; b < window; ++b) {
        n.recurrentSynapseBackprop->fire();
        n.hidden2SynapseBackprop->fire();
        n.criteriaControl->fire();
        n.hidden1AxonBackprop->Soma::stepBack();
        errors.emplace_back(n.hidden1AxonBackprop->cursor, n.hidden1AxonBackprop->cursor + 72);
        n.hidden1AxonBackprop->Soma::advance();
    }
    for (Soma* c : sweep) {
        if (auto* a = dynamic_cast<BackAxon*>(c)) a->endBackwardSweep();
        else static_cast<BackSynapse*>(c)->endBackwardSweep();
    }

    struct Probe {
        int step;
        int unit;
    };
    for (Probe p : {Probe{49, 0}, Probe{48, 3}, Probe{45, 10}, Probe{30, 71}, Probe{12, 40}}) {
        const double h = 1e-6;
        double up = ForwardRun().forward(p.step, p.unit, h);
        double down = ForwardRun().forward(p.step, p.unit, -h);
        double derivative = (up - down) / (2 * h);
        // The errors point downhill: error = -dCost/dnet.
        double error = errors[static_cast<std::size_t>(steps - 1 - p.step)][static_cast<std::size_t>(p.unit)];
        EXPECT_NEAR(-error, derivative, 1e-7 + 1e-5 * std::fabs(derivative)) << "step " << p.step << " unit " << p.unit;
        // The newest step reaches the outputs only through the delayed links, after the window.
        if (p.step == steps - 1) {
            EXPECT_EQ(derivative, 0.0);
        } else {
            EXPECT_GT(std::fabs(derivative), 1e-6) << "the probe should see a real derivative";
        }
    }
}
