#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace rnnkit {

class Soma;
class Axon;
class TanhAxon;
class FullSynapse;
class DynamicControl;
class WeightFileReader;
class WeightFileWriter;

// The network behind a handle of kind 0, and the base of the trainable network: the forward
// half of the one fixed topology, its control and the normalization coefficients.
class RecallNetwork {
public:
    RecallNetwork() = default;
    RecallNetwork(const RecallNetwork&) = delete;
    RecallNetwork& operator=(const RecallNetwork&) = delete;
    virtual ~RecallNetwork();

    virtual int initializeNetwork();
    virtual int randomizeWeights();
    virtual int resetNetwork();
    virtual int getResponse(int numExemplars, const double* inputs, double* outputs);
    virtual int getSensitivity(int numExemplars, const double* inputs, double** sensitivity, double dither);
    virtual int destroyNetwork();

    // Training operations: a recall network offers none of them.
    virtual int train(int, int, const double*, const double*, int, const double*, const double*) { return 1; }
    virtual int setBestCost(double) { return 1; }
    virtual int getBestCost(double*) { return 1; }
    virtual int getEpochOfBestCost(int*) { return 1; }
    virtual int setBestWeightsPathName(const char*) { return 1; }
    virtual int getBestWeightsPathName(char*, int, int*) { return 1; }
    virtual int setSaveBestWeightsEnabled(int) { return 1; }
    virtual int getSaveBestWeightsEnabled(unsigned char*) { return 1; }
    virtual int setSaveBestWeightsForTraining(int) { return 1; }
    virtual int getSaveBestWeightsForTraining(unsigned char*) { return 1; }
    virtual int setCrossValidationEnabled(int) { return 1; }
    virtual int getCrossValidationEnabled(unsigned char*) { return 1; }
    virtual int getInput(const double*, const double*, double, double*) { return 1; }
    virtual int setAutoComputeInputNormCoeff(int) { return 1; }
    virtual int getAutoComputeInputNormCoeff(unsigned char*) { return 1; }
    virtual int setAutoComputeOutputNormCoeff(int) { return 1; }
    virtual int getAutoComputeOutputNormCoeff(unsigned char*) { return 1; }
    virtual int removeInputNormalization() { return 1; }
    virtual int removeOutputNormalization() { return 1; }
    virtual int setInputNormMin(double) { return 1; }
    virtual int getInputNormMin(double*) { return 1; }
    virtual int setInputNormMax(double) { return 1; }
    virtual int getInputNormMax(double*) { return 1; }
    virtual int setOutputNormMin(double) { return 1; }
    virtual int getOutputNormMin(double*) { return 1; }
    virtual int setOutputNormMax(double) { return 1; }
    virtual int getOutputNormMax(double*) { return 1; }
    virtual int setNormalizeInputByChannel(int) { return 1; }
    virtual int getNormalizeInputByChannel(unsigned char*) { return 1; }
    virtual int setNormalizeOutputByChannel(int) { return 1; }
    virtual int getNormalizeOutputByChannel(unsigned char*) { return 1; }
    virtual int getCostData(double*) { return 1; }
    virtual int getCrossValidationCostData(double*) { return 1; }
    virtual int getNumberOfEpochsTrained(int*) { return 1; }
    virtual int seedRandom(int) { return 1; }
    // Answer of every operation of the family this library does not support.
    virtual int notSupported() const { return 1; }

    // Construction steps and the weight-file walk.
    virtual int createComponents();
    virtual int configureComponents();
    virtual int connectComponents();
    virtual int prepareControl();
    virtual int readWeights(WeightFileReader& in);
    virtual int writeWeights(WeightFileWriter& out);
    virtual int writeNormalization(WeightFileWriter& out);
    virtual int attachControl();

    int readNormalization(WeightFileReader& in);
    int loadWeights(const char* pathName);
    int saveWeights(const char* pathName) { return writeWeightFile(pathName, nullptr); }
    // A complete weight file, with the comment on its own line when one is given.
    int writeWeightFile(const char* pathName, const char* comment);
    // Appends a complete weight file to out.
    void formatWeightFile(WeightFileWriter& out, const char* comment);
    int getInputOutputInfo(int* inputs, int* outputs) const;

    // Copies exemplar e into the input axon's current sample, normalized when coefficients apply.
    void loadInputs(int exemplar, const double* inputs);
    // Copies the freshly computed output sample into exemplar e of outputs, de-normalized.
    void storeOutputs(int exemplar, double* outputs);

    // The sixteen forward components, in member order (also their record order).
    Axon* inputAxon = nullptr;
    FullSynapse* hidden1Synapse = nullptr;
    TanhAxon* hidden1Axon = nullptr;
    FullSynapse* hidden2Synapse = nullptr;
    TanhAxon* hidden2Axon = nullptr;
    FullSynapse* hidden3Synapse = nullptr;
    TanhAxon* hidden3Axon = nullptr;
    FullSynapse* hidden4Synapse = nullptr;
    TanhAxon* hidden4Axon = nullptr;
    FullSynapse* hidden5Synapse = nullptr;
    TanhAxon* hidden5Axon = nullptr;
    FullSynapse* outputSynapse = nullptr;
    TanhAxon* outputAxon = nullptr;
    DynamicControl* control = nullptr;
    FullSynapse* recurrentSynapse = nullptr;
    FullSynapse* forwardSynapse = nullptr;

    // Present (non-empty) only while the matching flag may apply.
    std::vector<double> inputScale, inputOffset, outputScale, outputOffset;
    bool inputNormalized = false;
    bool outputNormalized = false;
    int numInputs = 0;
    int numOutputs = 0;
    std::uint16_t weightFileVersion = 100;

protected:
    struct Record {
        const char* instanceName;
        const char* className;
        Soma* component;
    };
    // The forward records in write order; the control's entry has a null component.
    // (Fixed arrays: walking them allocates nothing, so a save allocates only its text.)
    std::array<Record, 16> forwardRecords() const;
    // The fifteen components other than the control, in member order.
    std::array<Soma*, 15> forwardComponents() const;
    // A network of the same kind, built without touching the shared generator, that a load
    // reads into first to find damage before this network changes.
    virtual std::unique_ptr<RecallNetwork> makeBlankTwin() const;
    void buildBlank();
    // Checks every axon record the load would apply before anything changes: geometry in
    // range and the element count this network was built with.
    virtual bool axonRecordsFit(WeightFileReader& in);
    static bool axonRecordFits(WeightFileReader& in, const char* className, const char* instanceName, const Axon* axon);
    // Steps 1 to 5 of preparing the control for a run without learning.
    void prepareControlForRecall();
    // Prepares the control for recall and sets the run counters for one pass over the rows.
    void beginRecallRun(int numExemplars);
    // The start list and what follows it, shared by both ways of preparing.
    void finishControlPreparation();

private:
    bool destroyed = false;
};

}  // namespace rnnkit
