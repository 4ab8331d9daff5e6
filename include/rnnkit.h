/*
 * rnnkit: one fixed recurrent neural network (36 inputs, hidden layers of 72, 54, 36, 36
 * and 18 tanh units, 2 tanh outputs, a recurrent first layer and a delayed second link),
 * with recall, sensitivity analysis, input search, training by truncated backpropagation
 * through time, and a text weight file.
 *
 * Conventions shared by every function below:
 * - Every function answers a 32-bit status: 0 success; 1 not available for this network
 *   kind (also: unknown network type, a file that cannot be opened); 2 not supported by
 *   this library (also: a weight-file record missing, a buffer too small, no cost history,
 *   a failed best-weights write); 3 and 4 as documented per function.
 * - `handle` is the opaque network returned by createNetwork. It is never validated:
 *   passing anything else, or a destroyed handle, is outside the contract. Calls on one
 *   handle must not overlap; separate handles may be used from separate threads.
 * - Data blocks are caller-owned arrays of doubles, row-major: element r * width + channel,
 *   with width 36 for inputs and 2 for outputs (see getInputOutputInfo). Consecutive rows
 *   are consecutive time steps; the network state runs on from call to call until
 *   resetNetwork.
 * - Flags are passed as int of which only the low 8 bits count; flag getters write one byte.
 * - "Not supported" functions (the last group) never read or write their arguments.
 * - Pointers: every pointer argument must point to what the function reads or writes, unless
 *   its block below says a null pointer is allowed or refused. A null pointer elsewhere is
 *   outside the contract (as an invalid handle is).
 * - RNNKIT_OUT_OF_MEMORY (5): the functions whose block names it may run out of memory; they
 *   then answer 5 and leave the network, its histories and any file as they were (a train
 *   or load may have prepared internal buffers again, which changes no result).
 */
#ifndef RNNKIT_H
#define RNNKIT_H

#define RNNKIT_VERSION_MAJOR 1
#define RNNKIT_VERSION_MINOR 0
#define RNNKIT_VERSION_PATCH 0
/* The interface revision answered by getVersionNumber. */
#define RNNKIT_INTERFACE_VERSION 501

/* Network kinds for createNetwork. */
#define RNNKIT_RECALL_NETWORK 0
#define RNNKIT_TRAINING_NETWORK 1

/* Answer of createNetwork when memory for the network cannot be obtained. */
#define RNNKIT_OUT_OF_MEMORY 5

#if defined(_WIN32)
#  if defined(RNNKIT_BUILDING)
#    define RNNKIT_API __declspec(dllexport)
#  else
#    define RNNKIT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define RNNKIT_API __attribute__((visibility("default")))
#else
#  define RNNKIT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Host routine that the unsupported setOnEpochEndedFunctionPointer would take. */
typedef void (*RnnkitEpochEndedFunction)(void);

/* ---- Lifecycle, recall and weight files (both network kinds) ---- */

/* Writes the interface revision (501) to *version (not null). Needs no handle. Answers 0. */
RNNKIT_API int getVersionNumber(int* version);

/* Builds a network of the given kind (0 recall-only, 1 trainable), seeds the shared random
 * generator from the clock and draws random weights. On success stores the handle in
 * *handle and answers 0. Kind 2 answers 3, any other kind 1; both leave *handle untouched.
 * When memory runs out answers RNNKIT_OUT_OF_MEMORY and stores a null handle. handle must
 * not be null. */
RNNKIT_API int createNetwork(void** handle, int networkType);

/* Frees the network and everything it owns; the handle is gone afterwards. Answers 0. */
RNNKIT_API int destroyNetwork(void* handle);

/* Writes the input width (36) and the output width (2); neither pointer may be null.
 * Answers 0. */
RNNKIT_API int getInputOutputInfo(void* handle, int* numInputs, int* numOutputs);

/* Reads a weight file. 0 success; 1 the file cannot be opened; 2 a record is missing or
 * does not fit this network (records that were found are applied; an axon record with an
 * impossible geometry leaves the network untouched), or a record whose body cannot be read
 * whole (the file ends inside it, a count it announces is not met, a token that should be a
 * number is not one: the whole file is refused and the network stays as it was); 3 a
 * normalization record has the wrong channel count; 5 out of memory. A null pathName
 * answers 1. */
RNNKIT_API int loadWeights(void* handle, const char* pathName);

/* Writes a weight file (version 243). The file is replaced atomically: a failed save leaves
 * any previous file intact. A symbolic link is written through; a pipe, a device, a file
 * with other hard links and a file in a folder where no temporary file can be made are
 * written in place; owner and mode are kept where the process may. 0 success; 1 the file
 * cannot be opened or written (errno then tells why), also for a null pathName; 5 out of
 * memory. */
RNNKIT_API int saveWeights(void* handle, const char* pathName);

/* Draws fresh random weights (uniform on +-0.5) from the shared generator. Answers 0. */
RNNKIT_API int randomizeWeights(void* handle);

/* Clears the whole activation history (and, for a trainable network, the cost history and
 * best cost), then draws fresh weights. Answers 0. */
RNNKIT_API int resetNetwork(void* handle);

/* Recall: runs numExemplars rows of inputs (numExemplars x 36) through the network and
 * writes numExemplars x 2 outputs, de-normalized when output coefficients are present.
 * A count of 0 or less writes nothing (and reads nothing: the arrays may then be null);
 * otherwise neither array may be null. Answers 0, or 5 out of memory. */
RNNKIT_API int getResponse(void* handle, int numExemplars, const double* inputs, double* outputs);

/* Sensitivity: for every row runs the row once and once more per input with that input
 * raised by dither (in normalized units), summing |output change| into the caller's
 * 36 x 2 array *sensitivity (element i * 2 + j: output j, input i). sensitivity and
 * *sensitivity must not be null, nor inputs when numExemplars > 0. Answers 0, or 5 out of
 * memory. */
RNNKIT_API int getSensitivity(void* handle, int numExemplars, const double* inputs,
                              double** sensitivity, double dither);

/* ---- Training operations (a recall network answers 1 and touches nothing) ---- */

/* Trains numEpochs epochs on numExemplars rows (a multiple of 50), with one weight update
 * per epoch, optional cross validation after every epoch and the best-weights file.
 * 0 success; 2 the latest best-weights write failed; 3 numExemplars is not a multiple of
 * 50; 4 numEpochs is 0 or less; 5 out of memory (the network, its epoch count and both
 * histories stay as they were). Automatic normalization is computed before these checks.
 * inputs and desiredOutputs must not be null when numExemplars > 0, nor the cross-validation
 * arrays when cross validation is on and numCrossValidationExemplars > 0. */
RNNKIT_API int train(void* handle, int numEpochs, int numExemplars, const double* inputs,
                     const double* desiredOutputs, int numCrossValidationExemplars,
                     const double* crossValidationInputs,
                     const double* crossValidationDesiredOutputs);

/* Sets / reads the best cost so far (1e9 means none yet); cost must not be null. Answer 0. */
RNNKIT_API int setBestCost(void* handle, double cost);
RNNKIT_API int getBestCost(void* handle, double* cost);

/* Writes the epoch at which the latest best cost was recorded (epoch not null). Answers 0. */
RNNKIT_API int getEpochOfBestCost(void* handle, int* epoch);

/* Sets the best-weights file path (copied). A path longer than 254 characters answers 2
 * and keeps the previous path, as does a null pathName. Answers 0 otherwise, or 5 out of
 * memory (the previous path kept). */
RNNKIT_API int setBestWeightsPathName(void* handle, const char* pathName);

/* Always writes the path length (without terminator) to *length. With a null buffer
 * answers 0; with bufferSize < length + 1 answers 2 and copies nothing; otherwise copies
 * the path and its terminator and answers 0. A null length answers 2 and writes nothing. */
RNNKIT_API int getBestWeightsPathName(void* handle, char* buffer, int bufferSize, int* length);

/* Write the best-weights file when a new best cost is found (default off). Answer 0.
 * Here and below, a getter's output pointer must not be null. */
RNNKIT_API int setSaveBestWeightsEnabled(void* handle, int enabled);
RNNKIT_API int getSaveBestWeightsEnabled(void* handle, unsigned char* enabled);

/* Judge the best cost by the training cost (default on) rather than the cross-validation
 * cost. Answer 0. */
RNNKIT_API int setSaveBestWeightsForTraining(void* handle, int enabled);
RNNKIT_API int getSaveBestWeightsForTraining(void* handle, unsigned char* enabled);

/* Run a cross-validation pass after every epoch (default off). Answer 0. */
RNNKIT_API int setCrossValidationEnabled(void* handle, int enabled);
RNNKIT_API int getCrossValidationEnabled(void* handle, unsigned char* enabled);

/* Searches by gradient descent (step 0.1, at most 10000 iterations) for 36 inputs that
 * give the 2 desiredOutputs, starting from initialInputs; writes them to inputs. Stops
 * when the sum of |input change| of an iteration is at most tolerance. No pointer may be
 * null. Answers 0, or 5 out of memory. */
RNNKIT_API int getInput(void* handle, const double* initialInputs, const double* desiredOutputs,
                        double tolerance, double* inputs);

/* train derives the input / output coefficients from its data (default on). Answer 0. */
RNNKIT_API int setAutoComputeInputNormCoeff(void* handle, int enabled);
RNNKIT_API int getAutoComputeInputNormCoeff(void* handle, unsigned char* enabled);
RNNKIT_API int setAutoComputeOutputNormCoeff(void* handle, int enabled);
RNNKIT_API int getAutoComputeOutputNormCoeff(void* handle, unsigned char* enabled);

/* Stop applying the input / output coefficients and clear the matching automatic flag.
 * Answer 0. */
RNNKIT_API int removeInputNormalization(void* handle);
RNNKIT_API int removeOutputNormalization(void* handle);

/* Target ranges of the automatic coefficients (defaults -0.9 and 0.9). Answer 0. */
RNNKIT_API int setInputNormMin(void* handle, double value);
RNNKIT_API int getInputNormMin(void* handle, double* value);
RNNKIT_API int setInputNormMax(void* handle, double value);
RNNKIT_API int getInputNormMax(void* handle, double* value);
RNNKIT_API int setOutputNormMin(void* handle, double value);
RNNKIT_API int getOutputNormMin(void* handle, double* value);
RNNKIT_API int setOutputNormMax(void* handle, double value);
RNNKIT_API int getOutputNormMax(void* handle, double* value);

/* One coefficient pair per channel (default on) or one pair for all channels. Answer 0. */
RNNKIT_API int setNormalizeInputByChannel(void* handle, int enabled);
RNNKIT_API int getNormalizeInputByChannel(void* handle, unsigned char* enabled);
RNNKIT_API int setNormalizeOutputByChannel(void* handle, int enabled);
RNNKIT_API int getNormalizeOutputByChannel(void* handle, unsigned char* enabled);

/* Copy the training / cross-validation cost of every epoch of the latest train (the caller
 * sizes costs with getNumberOfEpochsTrained; costs must not be null when there is a
 * history). 0, or 2 when there is no history. */
RNNKIT_API int getCostData(void* handle, double* costs);
RNNKIT_API int getCrossValidationCostData(void* handle, double* costs);

/* Writes the number of epochs the latest train recorded. Answers 0. */
RNNKIT_API int getNumberOfEpochsTrained(void* handle, int* numEpochs);

/* Reseeds the process-wide random generator. Answers 0. */
RNNKIT_API int seedRandom(void* handle, int seed);

/* ---- Not supported by this library: a recall network answers 1, a trainable network 2;
 *      no argument is read or written. ---- */

RNNKIT_API int setUpdateMethod(void* handle, int method);
RNNKIT_API int getUpdateMethod(void* handle, int* method);
RNNKIT_API int setCustomExemplarsPerUpdate(void* handle, int count);
RNNKIT_API int getCustomExemplarsPerUpdate(void* handle, int* count);
RNNKIT_API int getGradient(void* handle, int layer, double* gradient);
RNNKIT_API int setNumberOfInputs(void* handle, int count);
RNNKIT_API int setNumberOfOutputs(void* handle, int count);
RNNKIT_API int getNumberOfHiddenLayers(void* handle, int* count);
RNNKIT_API int setNumberOfHiddenLayerPEs(void* handle, int layer, int count);
RNNKIT_API int getNumberOfHiddenLayerPEs(void* handle, int layer, int* count);
RNNKIT_API int getNumberOfStepSizes(void* handle, int* count);
RNNKIT_API int setStepSize(void* handle, int index, double stepSize);
RNNKIT_API int getStepSize(void* handle, int index, double* stepSize);
RNNKIT_API int bumpStepSizes(void* handle, double factor);
RNNKIT_API int getNumberOfMomentums(void* handle, int* count);
RNNKIT_API int setMomentum(void* handle, int index, double momentum);
RNNKIT_API int getMomentum(void* handle, int index, double* momentum);
RNNKIT_API int setSamplesPerExemplar(void* handle, int count);
RNNKIT_API int getSamplesPerExemplar(void* handle, int* count);
RNNKIT_API int setSamplesPerExemplarBackprop(void* handle, int count);
RNNKIT_API int getSamplesPerExemplarBackprop(void* handle, int* count);
RNNKIT_API int isDynamicNetwork(void* handle, unsigned char* dynamic);
RNNKIT_API int getNumberOfTDNNAxons(void* handle, int* count);
RNNKIT_API int setNumberOfTDNNAxonTaps(void* handle, int axon, int taps);
RNNKIT_API int getNumberOfTDNNAxonTaps(void* handle, int axon, int* taps);
RNNKIT_API int setOnEpochEndedFunctionPointer(void* handle, RnnkitEpochEndedFunction function);
RNNKIT_API int getCurrentCost(void* handle, double* cost);
RNNKIT_API int getCurrentCrossValidationCost(void* handle, double* cost);
RNNKIT_API int setInputDataMask(void* handle, const unsigned char* mask);
RNNKIT_API int getInputDataMask(void* handle, unsigned char* mask);
RNNKIT_API int removeInputDataMask(void* handle);
RNNKIT_API int setUseRecencyOfObservationScaling(void* handle, int enabled);
RNNKIT_API int setUseDirectionOfChangeScaling(void* handle, int enabled);
RNNKIT_API int setUseMagnitudeOfChangeScaling(void* handle, int enabled);
RNNKIT_API int setSmallChangeScale(void* handle, double scale);
RNNKIT_API int setLargeChangeScale(void* handle, double scale);
RNNKIT_API int setRightDirectionScale(void* handle, double scale);
RNNKIT_API int setWrongDirectionScale(void* handle, double scale);
RNNKIT_API int setSmallChangeRightDirectionScale(void* handle, double scale);
RNNKIT_API int setLargeChangeRightDirectionScale(void* handle, double scale);
RNNKIT_API int setSmallChangeWrongDirectionScale(void* handle, double scale);
RNNKIT_API int setLargeChangeWrongDirectionScale(void* handle, double scale);
RNNKIT_API int setDiscountRate(void* handle, double rate);
RNNKIT_API int setDataPreDifferenced(void* handle, int differenced);
RNNKIT_API int setGradientDescentMethod(void* handle, int method);
RNNKIT_API int getGradientDescentMethod(void* handle, int* method);
RNNKIT_API int setOutputLayerTransferFunction(void* handle, int function);
RNNKIT_API int getOutputLayerTransferFunction(void* handle, int* function);
RNNKIT_API int setHiddenLayerTransferFunction(void* handle, int layer, int function);
RNNKIT_API int getHiddenLayerTransferFunction(void* handle, int layer, int* function);
RNNKIT_API int setHiddenLayerBeta(void* handle, int layer, double beta);
RNNKIT_API int getHiddenLayerBeta(void* handle, int layer, double* beta);
RNNKIT_API int setOutputLayerBeta(void* handle, double beta);
RNNKIT_API int getOutputLayerBeta(void* handle, double* beta);
RNNKIT_API int setHiddenLayerBiasVariance(void* handle, int layer, double variance);
RNNKIT_API int getHiddenLayerBiasVariance(void* handle, int layer, double* variance);
RNNKIT_API int setOutputLayerBiasVariance(void* handle, double variance);
RNNKIT_API int getOutputLayerBiasVariance(void* handle, double* variance);
RNNKIT_API int getMAPE(void* handle, int numExemplars, const double* inputs,
                       const double* desiredOutputs, double* mapePerOutput, double* mape);

#ifdef __cplusplus
}
#endif

#endif /* RNNKIT_H */
