/*
 * Turns each flat C call on an opaque handle into a member call on the C++ network object behind
 * it. createNetwork builds one of two network classes and hands it out as a base pointer, later
 * calls cast the handle back to that base, and destroyNetwork ends its life. Statuses and range
 * rules are decided inside the object, and this layer checks only the network kind. Apart from the
 * version query and creation, every call runs through one wrapper that turns an exception into a
 * status. No state is kept here, so a call depends on its handle and on what the network code
 * shares.
 */
#include "rnnkit.h"

#include <new>

#include "api/recall_network.h"
#include "api/training_network.h"

// The exported functions only forward to the network object; no exception ever crosses
// the C interface.

namespace {

using rnnkit::RecallNetwork;

// The cast is valid only because createNetwork stores a RecallNetwork pointer, even for a training
// network. Storing a pointer of another type in the void* would break every forwarder. Nothing is
// checked, so a null or destroyed handle goes straight into the member call.
RecallNetwork* network(void* handle) { return static_cast<RecallNetwork*>(handle); }

// Takes any callable that returns int, so a forwarder can wrap its call in a lambda. The lambdas
// capture by reference, which holds because the call runs before the exported function returns.
template <typename Call>
int guarded(Call&& call) {
    try {
        // The object's own status passes through unchanged: a 3 from train reaches the caller as
        // 3.
        return call();
    } catch (...) {
        // Every exception type ends here, not just std::bad_alloc, so a std::runtime_error from
        // the network code would also be answered as 5.
        return RNNKIT_OUT_OF_MEMORY;
    }
}

}  // namespace

extern "C" {

// Needs neither a network nor the wrapper, since storing a constant cannot throw. A host can
// therefore call it before createNetwork.
int getVersionNumber(int* version) {
    *version = RNNKIT_INTERFACE_VERSION;
    return 0;
}

// Does not use guarded, because a failure here must also free the object and null the caller's
// handle before 5 is answered.
int createNetwork(void** handle, int networkType) {
    // Tested before the general check, which would otherwise answer 1 for it. Kind 2 gives 3,
    // while 7 or -1 gives 1, and in each case *handle is not written.
    if (networkType == 2) return 3;
    if (networkType != RNNKIT_RECALL_NETWORK && networkType != RNNKIT_TRAINING_NETWORK) return 1;
    // Declared outside the try block so that the handler can reach it. It is still null when new
    // itself throws, and deleting null does nothing.
    RecallNetwork* created = nullptr;
    try {
        // Both kinds are held through the base pointer, so the delete in the handler and in
        // destroyNetwork needs a virtual destructor in RecallNetwork.
        if (networkType == RNNKIT_RECALL_NETWORK) created = new RecallNetwork;
        else created = new rnnkit::TrainingNetwork;
        *handle = created;
        // Construction and set-up are separate steps, and a throw from either lands in the
        // handler. By now *handle already holds the object's address, which is why the handler
        // overwrites it with null after the delete.
        return created->initializeNetwork();
    } catch (...) {
        // Whatever was built is torn down; the caller gets no half-built network.
        delete created;
        *handle = nullptr;
        return RNNKIT_OUT_OF_MEMORY;
    }
}

// Runs the object's own shutdown first, then frees it. The handle comes in by value, so the
// caller's variable keeps the old address and must not be used again.
int destroyNetwork(void* handle) {
    return guarded([&] {
        // The status is saved before the delete because the object cannot be asked afterwards.
        int result = network(handle)->destroyNetwork();
        delete network(handle);
        return result;
    });
}

int getInputOutputInfo(void* handle, int* numInputs, int* numOutputs) {
    return guarded([&] { return network(handle)->getInputOutputInfo(numInputs, numOutputs); });
}

// A null path is passed on as it is, and the answer for it comes from the object.
int loadWeights(void* handle, const char* pathName) {
    return guarded([&] { return network(handle)->loadWeights(pathName); });
}

// Nothing runs between the object's return and the caller's, so errno still describes the failed
// save.
int saveWeights(void* handle, const char* pathName) {
    return guarded([&] { return network(handle)->saveWeights(pathName); });
}

int randomizeWeights(void* handle) {
    return guarded([&] { return network(handle)->randomizeWeights(); });
}

// Fresh weights replace the current ones, so a host that wants to keep loaded weights calls this
// before loadWeights, not after.
int resetNetwork(void* handle) {
    return guarded([&] { return network(handle)->resetNetwork(); });
}

// The counts are in rows, not doubles: 3 rows read 108 inputs and write 6 outputs. Because state
// carries over, the same row can give another output after other rows have run.
int getResponse(void* handle, int numExemplars, const double* inputs, double* outputs) {
    return guarded([&] { return network(handle)->getResponse(numExemplars, inputs, outputs); });
}

// The table is flat: input 3 (counted from 0) with output 1 is element 3 * 2 + 1 = 7. The cost
// grows with the inputs: 50 rows take 50 * (1 + 36) = 1850 passes.
int getSensitivity(void* handle, int numExemplars, const double* inputs, double** sensitivity, double dither) {
    return guarded([&] { return network(handle)->getSensitivity(numExemplars, inputs, sensitivity, dither); });
}

// The argument order must match the member exactly, since the compiler cannot notice two swapped
// ints or two swapped arrays. With 20 epochs and 500 rows exchanged, the row count would be 20,
// not a multiple of 50, and the answer 3.
int train(void* handle, int numEpochs, int numExemplars, const double* inputs, const double* desiredOutputs, int numCrossValidationExemplars, const double* crossValidationInputs, const double* crossValidationDesiredOutputs) {
    return guarded([&] { return network(handle)->train(numEpochs, numExemplars, inputs, desiredOutputs, numCrossValidationExemplars, crossValidationInputs, crossValidationDesiredOutputs); });
}

// Writing 1e9 puts back the value that stands for no best cost yet.
int setBestCost(void* handle, double cost) {
    return guarded([&] { return network(handle)->setBestCost(cost); });
}

int getBestCost(void* handle, double* cost) {
    return guarded([&] { return network(handle)->getBestCost(cost); });
}

int getEpochOfBestCost(void* handle, int* epoch) {
    return guarded([&] { return network(handle)->getEpochOfBestCost(epoch); });
}

// The path is copied, so the caller may release its string after the call. The copy may need
// memory, hence the possible 5.
int setBestWeightsPathName(void* handle, const char* pathName) {
    return guarded([&] { return network(handle)->setBestWeightsPathName(pathName); });
}

// Meant to be called twice: first with a null buffer to learn the length, then with room for the
// terminator. A path of 8 characters is refused with bufferSize 8 and copied with 9.
int getBestWeightsPathName(void* handle, char* buffer, int bufferSize, int* length) {
    return guarded([&] { return network(handle)->getBestWeightsPathName(buffer, bufferSize, length); });
}

// The flag is not tested here. As only the low 8 bits count, 256 means off although it is a
// non-zero int.
int setSaveBestWeightsEnabled(void* handle, int enabled) {
    return guarded([&] { return network(handle)->setSaveBestWeightsEnabled(enabled); });
}

// One byte is written, so a caller that passes the address of an int must clear the other bytes
// first.
int getSaveBestWeightsEnabled(void* handle, unsigned char* enabled) {
    return guarded([&] { return network(handle)->getSaveBestWeightsEnabled(enabled); });
}

// When this is off, the cross-validation cost decides, so setCrossValidationEnabled has to be on
// for there to be one.
int setSaveBestWeightsForTraining(void* handle, int enabled) {
    return guarded([&] { return network(handle)->setSaveBestWeightsForTraining(enabled); });
}

int getSaveBestWeightsForTraining(void* handle, unsigned char* enabled) {
    return guarded([&] { return network(handle)->getSaveBestWeightsForTraining(enabled); });
}

// While this is off, train can be given 0 and two null pointers for its last three arguments.
int setCrossValidationEnabled(void* handle, int enabled) {
    return guarded([&] { return network(handle)->setCrossValidationEnabled(enabled); });
}

int getCrossValidationEnabled(void* handle, unsigned char* enabled) {
    return guarded([&] { return network(handle)->getCrossValidationEnabled(enabled); });
}

// The two const arrays differ in size, 36 and 2 doubles, and swapping them compiles. For the
// tolerance, 36 inputs that each move by 1e-9 sum to 3.6e-8, which ends a search with tolerance
// 1e-7.
int getInput(void* handle, const double* initialInputs, const double* desiredOutputs, double tolerance, double* inputs) {
    return guarded([&] { return network(handle)->getInput(initialInputs, desiredOutputs, tolerance, inputs); });
}

// Turn this off before train to keep coefficients that came from a weight file, since train would
// otherwise derive new ones.
int setAutoComputeInputNormCoeff(void* handle, int enabled) {
    return guarded([&] { return network(handle)->setAutoComputeInputNormCoeff(enabled); });
}

int getAutoComputeInputNormCoeff(void* handle, unsigned char* enabled) {
    return guarded([&] { return network(handle)->getAutoComputeInputNormCoeff(enabled); });
}

int setAutoComputeOutputNormCoeff(void* handle, int enabled) {
    return guarded([&] { return network(handle)->setAutoComputeOutputNormCoeff(enabled); });
}

int getAutoComputeOutputNormCoeff(void* handle, unsigned char* enabled) {
    return guarded([&] { return network(handle)->getAutoComputeOutputNormCoeff(enabled); });
}

// The automatic flag goes off too, so the next train does not bring the coefficients back until
// setAutoComputeInputNormCoeff turns it on again.
int removeInputNormalization(void* handle) {
    return guarded([&] { return network(handle)->removeInputNormalization(); });
}

int removeOutputNormalization(void* handle) {
    return guarded([&] { return network(handle)->removeOutputNormalization(); });
}

// The range matters when train derives the coefficients, so it is set before that call. Each end
// is set alone: a new minimum leaves the maximum as it was.
int setInputNormMin(void* handle, double value) {
    return guarded([&] { return network(handle)->setInputNormMin(value); });
}

int getInputNormMin(void* handle, double* value) {
    return guarded([&] { return network(handle)->getInputNormMin(value); });
}

int setInputNormMax(void* handle, double value) {
    return guarded([&] { return network(handle)->setInputNormMax(value); });
}

int getInputNormMax(void* handle, double* value) {
    return guarded([&] { return network(handle)->getInputNormMax(value); });
}

int setOutputNormMin(void* handle, double value) {
    return guarded([&] { return network(handle)->setOutputNormMin(value); });
}

int getOutputNormMin(void* handle, double* value) {
    return guarded([&] { return network(handle)->getOutputNormMin(value); });
}

int setOutputNormMax(void* handle, double value) {
    return guarded([&] { return network(handle)->setOutputNormMax(value); });
}

int getOutputNormMax(void* handle, double* value) {
    return guarded([&] { return network(handle)->getOutputNormMax(value); });
}

// On means 36 coefficient pairs for the inputs, off means a single pair shared by them all.
int setNormalizeInputByChannel(void* handle, int enabled) {
    return guarded([&] { return network(handle)->setNormalizeInputByChannel(enabled); });
}

int getNormalizeInputByChannel(void* handle, unsigned char* enabled) {
    return guarded([&] { return network(handle)->getNormalizeInputByChannel(enabled); });
}

int setNormalizeOutputByChannel(void* handle, int enabled) {
    return guarded([&] { return network(handle)->setNormalizeOutputByChannel(enabled); });
}

int getNormalizeOutputByChannel(void* handle, unsigned char* enabled) {
    return guarded([&] { return network(handle)->getNormalizeOutputByChannel(enabled); });
}

// No array size is passed, so costs must hold one double per recorded epoch: 20 after a train of
// 20 epochs.
int getCostData(void* handle, double* costs) {
    return guarded([&] { return network(handle)->getCostData(costs); });
}

int getCrossValidationCostData(void* handle, double* costs) {
    return guarded([&] { return network(handle)->getCrossValidationCostData(costs); });
}

int getNumberOfEpochsTrained(void* handle, int* numEpochs) {
    return guarded([&] { return network(handle)->getNumberOfEpochsTrained(numEpochs); });
}

// The generator is shared by the process, so the handle does not limit the effect to one network.
// Creating a network reseeds it from the clock, so for repeatable weights the order is
// createNetwork, seedRandom, randomizeWeights.
int seedRandom(void* handle, int seed) {
    return guarded([&] { return network(handle)->seedRandom(seed); });
}

// From here on the parameters are unnamed because nothing reads them. They still have to match the
// header's types, and notSupported picks the status by network kind.
int setUpdateMethod(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

// The output pointer is not written, so the caller's variable keeps its old content and the status
// must be checked before using it.
int getUpdateMethod(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setCustomExemplarsPerUpdate(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getCustomExemplarsPerUpdate(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int getGradient(void* handle, int, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setNumberOfInputs(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int setNumberOfOutputs(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getNumberOfHiddenLayers(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setNumberOfHiddenLayerPEs(void* handle, int, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getNumberOfHiddenLayerPEs(void* handle, int, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int getNumberOfStepSizes(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setStepSize(void* handle, int, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int getStepSize(void* handle, int, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int bumpStepSizes(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int getNumberOfMomentums(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setMomentum(void* handle, int, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int getMomentum(void* handle, int, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setSamplesPerExemplar(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getSamplesPerExemplar(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setSamplesPerExemplarBackprop(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getSamplesPerExemplarBackprop(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int isDynamicNetwork(void* handle, unsigned char*) { return guarded([&] { return network(handle)->notSupported(); }); }

int getNumberOfTDNNAxons(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setNumberOfTDNNAxonTaps(void* handle, int, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getNumberOfTDNNAxonTaps(void* handle, int, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

// The routine is not stored, so it is never called during train.
int setOnEpochEndedFunctionPointer(void* handle, RnnkitEpochEndedFunction) { return guarded([&] { return network(handle)->notSupported(); }); }

int getCurrentCost(void* handle, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int getCurrentCrossValidationCost(void* handle, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setInputDataMask(void* handle, const unsigned char*) { return guarded([&] { return network(handle)->notSupported(); }); }

int getInputDataMask(void* handle, unsigned char*) { return guarded([&] { return network(handle)->notSupported(); }); }

int removeInputDataMask(void* handle) { return guarded([&] { return network(handle)->notSupported(); }); }

int setUseRecencyOfObservationScaling(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int setUseDirectionOfChangeScaling(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int setUseMagnitudeOfChangeScaling(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int setSmallChangeScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setLargeChangeScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setRightDirectionScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setWrongDirectionScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setSmallChangeRightDirectionScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setLargeChangeRightDirectionScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setSmallChangeWrongDirectionScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setLargeChangeWrongDirectionScale(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setDiscountRate(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int setDataPreDifferenced(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int setGradientDescentMethod(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getGradientDescentMethod(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setOutputLayerTransferFunction(void* handle, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getOutputLayerTransferFunction(void* handle, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setHiddenLayerTransferFunction(void* handle, int, int) { return guarded([&] { return network(handle)->notSupported(); }); }

int getHiddenLayerTransferFunction(void* handle, int, int*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setHiddenLayerBeta(void* handle, int, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int getHiddenLayerBeta(void* handle, int, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setOutputLayerBeta(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int getOutputLayerBeta(void* handle, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setHiddenLayerBiasVariance(void* handle, int, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int getHiddenLayerBiasVariance(void* handle, int, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

int setOutputLayerBiasVariance(void* handle, double) { return guarded([&] { return network(handle)->notSupported(); }); }

int getOutputLayerBiasVariance(void* handle, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

// Both result pointers stay untouched here too, so a host that needs this figure computes it from
// the outputs of getResponse.
int getMAPE(void* handle, int, const double*, const double*, double*, double*) { return guarded([&] { return network(handle)->notSupported(); }); }

}  // extern "C"
