#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/core_object.h"

namespace rnnkit {

class Soma;
class Axon;
class Synapse;
class Criterion;
class BackCriteriaControl;
class Gradient;
class SecondOrderSearch;
struct LevenbergMarquardtState;
class WeightFileReader;
class WeightFileWriter;

// Base of all controls: holds the gradient-method name that chooses a second-order search.
class Control : public Engine {
public:
    static constexpr std::size_t maxGradientMethodLength = 31;
    bool isKindOf(const char* name) const override {
        return Engine::isKindOf(name) || std::strcmp(name, "Control") == 0;
    }
    void setGradientMethod(const char* name) {
        gradientMethod.assign(name != nullptr ? name : "");
        if (gradientMethod.size() > maxGradientMethodLength) gradientMethod.resize(maxGradientMethodLength);
    }
    const std::string& getGradientMethod() const { return gradientMethod; }

protected:
    std::string gradientMethod;
};

// Runs a network: registries of attached components, a start list fired at every step, the
// run counters, the best cost, and an optional second-order weight search.
class StaticControl : public Control {
public:
    StaticControl();
    StaticControl(const StaticControl&) = delete;
    StaticControl& operator=(const StaticControl&) = delete;
    ~StaticControl() override;

    const char* className() const override { return "StaticControl"; }
    bool isKindOf(const char* name) const override {
        return Control::isKindOf(name) || std::strcmp(name, "StaticControl") == 0;
    }
    void release() override;
    void prepareRun() override;
    virtual int querySamplesPerExemplar() const { return 1; }

    void clearRegistries();
    void removeAxon(Axon* axon);
    void removeSynapse(Synapse* synapse);
    void removeCriterion(Criterion* criterion);
    void removeBackCriteriaControl(BackCriteriaControl* backControl);
    void removeLearningRule(Gradient* rule);

    void clearStartList() { startList.clear(); }
    void addToStartList(Soma* component, bool atFront);
    void step();
    void numberChain();
    void leastSquaresStart();
    void reconnectSynapses();

    // Run counters.
    void setEpochs(int n) { epochs = n; }
    int getEpochs() const { return epochs; }
    void setExemplarsPerEpoch(int n) { exemplarsPerEpoch = n; }
    int getExemplarsPerEpoch() const { return exemplarsPerEpoch; }
    void setPassesPerEpoch(int n) { passesPerEpoch = n; }
    int getPassesPerEpoch() const { return passesPerEpoch; }
    void setExemplar(int n) { exemplar = n; }
    int getExemplar() const { return exemplar; }
    void nextExemplar() { ++exemplar; }
    void setEpoch(int n);
    int getEpoch() const { return epoch; }
    void nextEpoch() { ++epoch; }
    void setPass(int n) { pass = n; }
    int getPass() const { return pass; }
    void nextPass() { ++pass; }
    void setSample(int n) { sample = n; }
    int getSample() const { return sample; }
    void nextSample() { ++sample; }
    void setLearning(bool on) { learning = on; }
    bool isLearning() const { return learning; }
    void setStopRequested(bool on) { stopRequested = on; }
    bool isStopRequested() const { return stopRequested; }
    void setExemplarCount(int n) { exemplarCount = n; }
    void setTrackingStartEpoch(int n) { trackingStartEpoch = n; }
    void setCrossValidating(bool on) { crossValidating = on; }
    void setBestTracking(bool on) { bestTracking = on; }
    void setBestCost(double cost) { bestCost = cost; }
    void setBestEpoch(int n) { bestEpoch = n; }
    void setLeastSquaresStartEnabled(bool on) { leastSquaresStartEnabled = on; }
    void setLeastSquaresStartRequest(bool on) { leastSquaresStartRequest = on; }

    // Search hosting.
    void setBackwardControl(Control* backward);
    void setSearchMethod(int method);
    void setInitialDamping(double value);
    void createSearch();
    void prepareLearning(bool flag);
    void backwardDone();
    void updateWeights();
    void weightsUpdated();
    void passEnded(int passNumber);
    void epochEnded();

    // Weight file: the control record. readControlRecord answers false when the record
    // names search buffers larger than the file can hold.
    void writeControlRecord(WeightFileWriter& out, bool blankLine);
    bool readControlRecord(WeightFileReader& in, int version);

    // Weight index for the searches: column c is weight number c.
    int weightIndexAt(int block, int column) const { return weightIndex[static_cast<std::size_t>(block) * indexColumns + column]; }

    std::vector<BackCriteriaControl*> backCriteriaControls;
    std::vector<Criterion*> criteria;
    std::vector<Synapse*> synapses;
    std::vector<Axon*> axons;
    std::vector<Gradient*> learningRules;
    std::vector<Soma*> startList;

    bool learning = true;
    bool bestTracking = false;
    bool leastSquaresStartEnabled = false;
    bool leastSquaresStartRequest = true;
    bool stopRequested = false;
    int searchMethod = 0;
    std::unique_ptr<SecondOrderSearch> search;
    Control* backwardControl = nullptr;
    int epochs = 1;
    int exemplarsPerEpoch = 1;
    int passesPerEpoch = 1;
    int samplesPerExemplar = 1;
    int epoch = 0;
    int pass = 0;
    int exemplar = 0;
    int sample = 0;
    int exemplarCount = 0;
    int trackingStartEpoch = 0;
    bool crossValidating = false;
    int bestEpoch = 0;
    double bestCost = 1.0e9;
    double initialDamping = 0.01;
    int totalWeightCount = 0;
    // indexBlocks rows of indexColumns entries; weightOwner has indexColumns entries
    std::vector<int> weightIndex;
    std::vector<Gradient*> weightOwner;
    int indexBlocks = 0;
    int indexColumns = 0;
    std::unique_ptr<LevenbergMarquardtState> stagedSearchState;
    // Training tables for the least-squares start; nothing in this library supplies them.
    const double* leastSquaresInputs = nullptr;
    const double* leastSquaresDesired = nullptr;

private:
    void buildWeightIndex(int blocks);
    // A search writes weights directly; whatever is derived from them must be renewed.
    void searchMovedWeights();
    void dropSearch();
};

// The forward control of the networks in this library.
class DynamicControl : public StaticControl {
public:
    const char* className() const override { return "DynamicControl"; }
    bool isKindOf(const char* name) const override {
        return StaticControl::isKindOf(name) || std::strcmp(name, "DynamicControl") == 0;
    }
    int querySamplesPerExemplar() const override { return samplesPerExemplar; }
};

}  // namespace rnnkit
