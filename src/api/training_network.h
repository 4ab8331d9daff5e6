#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/recall_network.h"
#include "engine/weight_file.h"

namespace rnnkit {

class BackAxon;
class BackTanhAxon;
class BackFullSynapse;
class BackSynapse;
class Momentum;
class Gradient;
class L2Criterion;
class BackCriteriaControl;
class BackDynamicControl;
class CallbackSpatialData;
class Engine;

// What the training driver reports after every epoch; observing it changes nothing.
struct EpochProgress {
    int epoch = 0;        // epochs completed in this call
    int epochs = 0;       // epochs asked for
    double cost = 0.0;    // training cost of the epoch
    double crossValidationCost = 0.0;
    bool crossValidated = false;
};

// The network behind a handle of kind 1: the recall network plus its backward mirror, the
// criterion, the learning rules, the training settings and the training history.
class TrainingNetwork : public RecallNetwork {
public:
    TrainingNetwork();
    ~TrainingNetwork() override;

    int randomizeWeights() override;
    int resetNetwork() override;
    int getResponse(int numExemplars, const double* inputs, double* outputs) override;
    int getSensitivity(int numExemplars, const double* inputs, double** sensitivity, double dither) override;
    int destroyNetwork() override;
    int train(int numEpochs, int numExemplars, const double* inputs, const double* desiredOutputs,
              int numCrossValidationExemplars, const double* crossValidationInputs,
              const double* crossValidationDesiredOutputs) override;
    int setBestCost(double cost) override;
    int getBestCost(double* cost) override;
    int getEpochOfBestCost(int* epoch) override;
    int setBestWeightsPathName(const char* pathName) override;
    int getBestWeightsPathName(char* buffer, int bufferSize, int* length) override;
    int setSaveBestWeightsEnabled(int flag) override { return storeFlag(saveBestWeightsEnabled, flag); }
    int getSaveBestWeightsEnabled(unsigned char* flag) override { return loadFlag(saveBestWeightsEnabled, flag); }
    int setSaveBestWeightsForTraining(int flag) override { return storeFlag(saveBestWeightsForTraining, flag); }
    int getSaveBestWeightsForTraining(unsigned char* flag) override { return loadFlag(saveBestWeightsForTraining, flag); }
    int setCrossValidationEnabled(int flag) override { return storeFlag(crossValidationEnabled, flag); }
    int getCrossValidationEnabled(unsigned char* flag) override { return loadFlag(crossValidationEnabled, flag); }
    int getInput(const double* initialInputs, const double* desiredOutputs, double tolerance, double* inputs) override;
    int setAutoComputeInputNormCoeff(int flag) override { return storeFlag(autoComputeInputNormCoeff, flag); }
    int getAutoComputeInputNormCoeff(unsigned char* flag) override { return loadFlag(autoComputeInputNormCoeff, flag); }
    int setAutoComputeOutputNormCoeff(int flag) override { return storeFlag(autoComputeOutputNormCoeff, flag); }
    int getAutoComputeOutputNormCoeff(unsigned char* flag) override { return loadFlag(autoComputeOutputNormCoeff, flag); }
    int removeInputNormalization() override;
    int removeOutputNormalization() override;
    int setInputNormMin(double value) override { return storeValue(inputNormMin, value); }
    int getInputNormMin(double* value) override { return loadValue(inputNormMin, value); }
    int setInputNormMax(double value) override { return storeValue(inputNormMax, value); }
    int getInputNormMax(double* value) override { return loadValue(inputNormMax, value); }
    int setOutputNormMin(double value) override { return storeValue(outputNormMin, value); }
    int getOutputNormMin(double* value) override { return loadValue(outputNormMin, value); }
    int setOutputNormMax(double value) override { return storeValue(outputNormMax, value); }
    int getOutputNormMax(double* value) override { return loadValue(outputNormMax, value); }
    int setNormalizeInputByChannel(int flag) override { return storeFlag(normalizeInputByChannel, flag); }
    int getNormalizeInputByChannel(unsigned char* flag) override { return loadFlag(normalizeInputByChannel, flag); }
    int setNormalizeOutputByChannel(int flag) override { return storeFlag(normalizeOutputByChannel, flag); }
    int getNormalizeOutputByChannel(unsigned char* flag) override { return loadFlag(normalizeOutputByChannel, flag); }
    int getCostData(double* costs) override;
    int getCrossValidationCostData(double* costs) override;
    int getNumberOfEpochsTrained(int* numEpochs) override;
    int seedRandom(int seed) override;
    int notSupported() const override { return 2; }

    int createComponents() override;
    int configureComponents() override;
    int connectComponents() override;
    int prepareControl() override;
    int readWeights(WeightFileReader& in) override;
    int writeWeights(WeightFileWriter& out) override;
    int attachControl() override;
    std::unique_ptr<RecallNetwork> makeBlankTwin() const override;

    // The desired-row callback: hands the criterion the row at currentDesiredRow, normalized.
    static void supplyDesiredRow(double* buffer, int rows, int cols, void* network);

    // Called after every epoch of train with what it measured; for progress displays.
    std::function<void(const EpochProgress&)> epochObserver;

    BackAxon* inputAxonBackprop = nullptr;
    BackFullSynapse* hidden1SynapseBackprop = nullptr;
    Momentum* hidden1SynapseBackpropGradient = nullptr;
    BackTanhAxon* hidden1AxonBackprop = nullptr;
    Momentum* hidden1AxonBackpropGradient = nullptr;
    BackFullSynapse* hidden2SynapseBackprop = nullptr;
    Momentum* hidden2SynapseBackpropGradient = nullptr;
    BackTanhAxon* hidden2AxonBackprop = nullptr;
    Momentum* hidden2AxonBackpropGradient = nullptr;
    BackFullSynapse* hidden3SynapseBackprop = nullptr;
    Momentum* hidden3SynapseBackpropGradient = nullptr;
    BackTanhAxon* hidden3AxonBackprop = nullptr;
    Momentum* hidden3AxonBackpropGradient = nullptr;
    BackFullSynapse* hidden4SynapseBackprop = nullptr;
    Momentum* hidden4SynapseBackpropGradient = nullptr;
    BackTanhAxon* hidden4AxonBackprop = nullptr;
    Momentum* hidden4AxonBackpropGradient = nullptr;
    BackFullSynapse* hidden5SynapseBackprop = nullptr;
    Momentum* hidden5SynapseBackpropGradient = nullptr;
    BackTanhAxon* hidden5AxonBackprop = nullptr;
    Momentum* hidden5AxonBackpropGradient = nullptr;
    BackFullSynapse* outputSynapseBackprop = nullptr;
    Momentum* outputSynapseBackpropGradient = nullptr;
    BackTanhAxon* outputAxonBackprop = nullptr;
    Momentum* outputAxonBackpropGradient = nullptr;
    L2Criterion* criterion = nullptr;
    BackCriteriaControl* criteriaControl = nullptr;
    BackDynamicControl* backpropControl = nullptr;
    BackFullSynapse* recurrentSynapseBackprop = nullptr;
    Momentum* recurrentSynapseBackpropGradient = nullptr;
    BackFullSynapse* forwardSynapseBackprop = nullptr;
    Momentum* forwardSynapseBackpropGradient = nullptr;
    CallbackSpatialData* desiredSource = nullptr;

    const double* currentDesiredRow = nullptr;
    std::string bestWeightsPathName;
    unsigned char saveBestWeightsEnabled = 0;
    int epochOfBestCost = 0;
    unsigned char saveBestWeightsForTraining = 1;
    unsigned char crossValidationEnabled = 0;
    unsigned char autoComputeInputNormCoeff = 1;
    unsigned char autoComputeOutputNormCoeff = 1;
    double inputNormMin = -0.9;
    double inputNormMax = 0.9;
    double outputNormMin = -0.9;
    double outputNormMax = 0.9;
    unsigned char normalizeInputByChannel = 1;
    unsigned char normalizeOutputByChannel = 1;
    int exemplarLength = 50;
    int backpropLength = 40;
    // Allocated per train call and never cleared: only entries below epochsTrained are read,
    // so a large epoch count takes memory only as epochs record their costs.
    std::unique_ptr<double[]> costData;
    std::unique_ptr<double[]> crossValidationCostData;
    bool haveCostData = false;
    bool haveCrossValidationCostData = false;
    int epochsTrained = 0;
    double currentCost = 0.0;
    double currentCrossValidationCost = 0.0;

protected:
    bool axonRecordsFit(WeightFileReader& in) override;

private:
    static int storeFlag(unsigned char& field, int flag) {
        field = static_cast<unsigned char>(flag & 0xff);
        return 0;
    }
    static int loadFlag(unsigned char field, unsigned char* out) {
        *out = field;
        return 0;
    }
    static int storeValue(double& field, double value) {
        field = value;
        return 0;
    }
    static int loadValue(double field, double* out) {
        *out = field;
        return 0;
    }

    // Every component field from inputAxonBackprop to forwardSynapseBackpropGradient.
    std::array<Engine*, 32> backwardFields() const;
    // The backward components that take part in a sweep, in sweep order.
    std::vector<Soma*> sweepComponents() const;
    // The learning rules paired with the forward component each updates, in field order.
    std::vector<std::pair<Gradient*, Soma*>> ruleTargets() const;
    void beginBackwardSweep();
    void endBackwardSweep();
    // One backward time step through the whole mirror.
    void backwardStep();
    // Sizes bestWeightsText so that the best-weights writes of a train never allocate.
    void prepareBestWeightsText();
    // Writes the best-weights file with "<prefix><epochsTrained>" (formatted into comment);
    // answers 0 or 1.
    int writeBestWeights(const char* prefix, char (&comment)[64]);
    // Derives scale and offset for a block so its range maps onto lo .. hi.
    static void computeCoefficients(const double* block, int rows, int channels, double lo, double hi, bool byChannel,
                                    std::vector<double>& scale, std::vector<double>& offset);

    struct SweepEntry {
        BackAxon* axon;
        BackSynapse* synapse;
    };
    std::vector<SweepEntry> sweepOrder;
    WeightFileWriter bestWeightsText;
    bool trainingDestroyed = false;
};

}  // namespace rnnkit
