/*
 * Builds and runs a layered network with one recurrent loop and one skip path, and loads and saves
 * its weights as text records. Construction creates the components, sizes them, links them and
 * hands them to control, in that order. A recall run copies each exemplar into inputAxon, lets
 * control step the network and reads outputAxon, scaling values on the way in and out when
 * normalization is on. Loading and saving walk one shared record table, and loading tries a file
 * on a blank twin before it changes this network.
 */
#include "api/recall_network.h"

#include <cmath>
#include <ctime>
#include <vector>

#include "engine/axon.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/safe_file_writer.h"
#include "engine/synapse.h"
#include "engine/weight_file.h"

namespace rnnkit {

// destroyNetwork keeps a flag, so after an explicit call this one does nothing.
RecallNetwork::~RecallNetwork() { RecallNetwork::destroyNetwork(); }

// Leaves out control, which needs separate handling. destroyNetwork relies on the order: the 13
// entries up to outputAxon come first, then the recurrent and forward synapses.
std::array<Soma*, 15> RecallNetwork::forwardComponents() const {
    return {{inputAxon,   hidden1Synapse, hidden1Axon,   hidden2Synapse, hidden2Axon,
            hidden3Synapse, hidden3Axon, hidden4Synapse, hidden4Axon,   hidden5Synapse,
            hidden5Axon, outputSynapse,  outputAxon,    recurrentSynapse, forwardSynapse}};
}

// Drives both reading and writing, so its order is the record order of a written file. The null
// component marks the place of control; loops over the table must test for it before using the
// pointer.
std::array<RecallNetwork::Record, 16> RecallNetwork::forwardRecords() const {
    return {{{"inputAxon", "Axon", inputAxon},
            {"hidden1Synapse", "FullSynapse", hidden1Synapse},
            {"hidden1Axon", "TanhAxon", hidden1Axon},
            {"hidden2Synapse", "FullSynapse", hidden2Synapse},
            {"hidden2Axon", "TanhAxon", hidden2Axon},
            {"hidden3Synapse", "FullSynapse", hidden3Synapse},
            {"hidden3Axon", "TanhAxon", hidden3Axon},
            {"hidden4Synapse", "FullSynapse", hidden4Synapse},
            {"hidden4Axon", "TanhAxon", hidden4Axon},
            {"hidden5Synapse", "FullSynapse", hidden5Synapse},
            {"hidden5Axon", "TanhAxon", hidden5Axon},
            {"outputSynapse", "FullSynapse", outputSynapse},
            {"outputAxon", "TanhAxon", outputAxon},
            {"control", "DynamicControl", nullptr},
            {"recurrentSynapse", "FullSynapse", recurrentSynapse},
            {"forwardSynapse", "FullSynapse", forwardSynapse}}};
}

// The seed is the clock's time, normally in whole seconds, so two networks initialized within the
// same second start from the same seed.
int RecallNetwork::initializeNetwork() {
    seedRandomGenerator(static_cast<std::uint32_t>(std::time(nullptr)));
    createComponents();
    configureComponents();
    connectComponents();
    prepareControl();
    return 0;
}

// Goes through buildBlank instead of initializeNetwork, so making a twin does not reseed the
// shared generator from the clock.
std::unique_ptr<RecallNetwork> RecallNetwork::makeBlankTwin() const {
    auto twin = std::make_unique<RecallNetwork>();
    twin->buildBlank();
    return twin;
}

// Same build order as initializeNetwork without the seeding. The guard object lives until the
// function ends and so spans every build step.
void RecallNetwork::buildBlank() {
    SharedGeneratorUntouched untouched;
    createComponents();
    configureComponents();
    connectComponents();
    prepareControl();
}

// Overwrites the raw pointers without deleting what they held, so it must run on a network that
// has no components yet.
int RecallNetwork::createComponents() {
    inputAxon = new Axon;
    hidden1Synapse = new FullSynapse;
    hidden1Axon = new TanhAxon;
    hidden2Synapse = new FullSynapse;
    hidden2Axon = new TanhAxon;
    hidden3Synapse = new FullSynapse;
    hidden3Axon = new TanhAxon;
    hidden4Synapse = new FullSynapse;
    hidden4Axon = new TanhAxon;
    hidden5Synapse = new FullSynapse;
    hidden5Axon = new TanhAxon;
    outputSynapse = new FullSynapse;
    outputAxon = new TanhAxon;
    control = new DynamicControl;
    recurrentSynapse = new FullSynapse;
    forwardSynapse = new FullSynapse;
    return 0;
}

// The row counts give the layer widths: 36 at the input, then 72, 54, 36, 36 and 18, and 2 at the
// output.
int RecallNetwork::configureComponents() {
    inputAxon->setTaps(40);
    inputAxon->setRows(36);
    hidden1Axon->setTaps(40);
    hidden1Axon->setRows(72);
    hidden2Synapse->setTaps(1);
    hidden2Axon->setTaps(40);
    hidden2Axon->setRows(54);
    hidden3Axon->setTaps(40);
    hidden3Axon->setRows(36);
    hidden4Axon->setTaps(40);
    hidden4Axon->setRows(36);
    hidden5Axon->setTaps(40);
    hidden5Axon->setRows(18);
    outputAxon->setTaps(40);
    outputAxon->setRows(2);
    control->setPassesPerEpoch(1);
    control->setBestCost(1000000000.0);
    control->setBestEpoch(0);
    control->setSearchMethod(0);
    control->setLeastSquaresStartRequest(false);
    control->setLeastSquaresStartEnabled(false);
    control->setInitialDamping(0.01);
    recurrentSynapse->setTaps(1);
    // Taken only after taps and rows are set, since both counts come from the sized axons. They
    // become the row strides of the caller's arrays.
    numInputs = inputAxon->outputCountOf();
    numOutputs = outputAxon->elementCountOf();
    return 0;
}

// Each link is declared from both ends, connectOutput on the source and connectInput on the
// target, so a new link needs both calls. Besides the straight chain, recurrentSynapse leads
// hidden1Axon back into itself, and forwardSynapse carries inputAxon past the first hidden layer
// into hidden2Axon.
int RecallNetwork::connectComponents() {
    inputAxon->connectOutput(hidden1Synapse);
    inputAxon->connectOutput(forwardSynapse);
    hidden1Synapse->connectInput(inputAxon);
    hidden1Synapse->connectOutput(hidden1Axon);
    hidden1Axon->connectInput(hidden1Synapse);
    hidden1Axon->connectInput(recurrentSynapse);
    hidden1Axon->connectOutput(hidden2Synapse);
    hidden1Axon->connectOutput(recurrentSynapse);
    hidden2Synapse->connectInput(hidden1Axon);
    hidden2Synapse->connectOutput(hidden2Axon);
    hidden2Axon->connectInput(hidden2Synapse);
    hidden2Axon->connectInput(forwardSynapse);
    hidden2Axon->connectOutput(hidden3Synapse);
    hidden3Synapse->connectInput(hidden2Axon);
    hidden3Synapse->connectOutput(hidden3Axon);
    hidden3Axon->connectInput(hidden3Synapse);
    hidden3Axon->connectOutput(hidden4Synapse);
    hidden4Synapse->connectInput(hidden3Axon);
    hidden4Synapse->connectOutput(hidden4Axon);
    hidden4Axon->connectInput(hidden4Synapse);
    hidden4Axon->connectOutput(hidden5Synapse);
    hidden5Synapse->connectInput(hidden4Axon);
    hidden5Synapse->connectOutput(hidden5Axon);
    hidden5Axon->connectInput(hidden5Synapse);
    hidden5Axon->connectOutput(outputSynapse);
    outputSynapse->connectInput(hidden5Axon);
    outputSynapse->connectOutput(outputAxon);
    outputAxon->connectInput(outputSynapse);
    recurrentSynapse->connectInput(hidden1Axon);
    recurrentSynapse->connectOutput(hidden1Axon);
    forwardSynapse->connectInput(inputAxon);
    forwardSynapse->connectOutput(hidden2Axon);
    return 0;
}

// This runs again before each recall run, so the start list is emptied before its three entries
// are added. The chain is numbered once the list is filled.
void RecallNetwork::finishControlPreparation() {
    control->setBestTracking(true);
    control->clearStartList();
    control->addToStartList(recurrentSynapse, true);
    control->addToStartList(hidden2Synapse, true);
    control->addToStartList(inputAxon, false);
    control->numberChain();
    control->leastSquaresStart();
}

void RecallNetwork::prepareControlForRecall() {
    control->setBackwardControl(nullptr);
    attachControl();
    control->prepareLearning(false);
    finishControlPreparation();
}

int RecallNetwork::prepareControl() {
    prepareControlForRecall();
    return 0;
}

// attachToControl receives no argument, so the component's control field is set before the call.
int RecallNetwork::attachControl() {
    for (Soma* component : forwardComponents()) {
        component->control = control;
        component->attachToControl();
    }
    return 0;
}

int RecallNetwork::randomizeWeights() {
    for (Soma* component : forwardComponents()) component->randomizeWeights();
    return 0;
}

// Unlike randomizeWeights, this also resets state, and does so for all components before the first
// weight is redrawn.
int RecallNetwork::resetNetwork() {
    for (Soma* component : forwardComponents()) component->resetState();
    for (Soma* component : forwardComponents()) component->randomizeWeights();
    return 0;
}

// Works in two phases: components and control are detached from each other, then everything is
// released and deleted. The order matters because control is deleted ahead of recurrentSynapse and
// forwardSynapse, which would otherwise still hold its address.
int RecallNetwork::destroyNetwork() {
    if (destroyed) return 0;
    destroyed = true;
    auto components = forwardComponents();
    // Covers indices 0 to 12, inputAxon to outputAxon. The two remaining synapses are detached
    // below.
    for (int i = 0; i < 13; ++i)
        if (components[static_cast<std::size_t>(i)] != nullptr) components[static_cast<std::size_t>(i)]->control = nullptr;
    if (control != nullptr) {
        control->clearRegistries();
        control->control = nullptr;
    }
    if (recurrentSynapse != nullptr) recurrentSynapse->control = nullptr;
    if (forwardSynapse != nullptr) forwardSynapse->control = nullptr;
    Engine* all[] = {inputAxon,   hidden1Synapse, hidden1Axon,   hidden2Synapse, hidden2Axon,  hidden3Synapse,
                     hidden3Axon, hidden4Synapse, hidden4Axon,   hidden5Synapse, hidden5Axon,  outputSynapse,
                     outputAxon,  control,        recurrentSynapse, forwardSynapse};
    for (Engine* component : all) {
        if (component == nullptr) continue;
        component->release();
        delete component;
    }
    // Keeps forwardComponents and forwardRecords from handing out dangling pointers afterwards.
    inputAxon = nullptr;
    hidden1Synapse = hidden2Synapse = hidden3Synapse = hidden4Synapse = hidden5Synapse = nullptr;
    outputSynapse = recurrentSynapse = forwardSynapse = nullptr;
    hidden1Axon = hidden2Axon = hidden3Axon = hidden4Axon = hidden5Axon = outputAxon = nullptr;
    control = nullptr;
    inputScale.clear();
    inputOffset.clear();
    outputScale.clear();
    outputOffset.clear();
    return 0;
}

// Exemplars lie back to back, numInputs values each: with 36 inputs, exemplar 2 begins at index
// 72. The caller's array is only read.
void RecallNetwork::loadInputs(int exemplar, const double* inputs) {
    const double* row = inputs + static_cast<long>(exemplar) * numInputs;
    for (int i = 0; i < numInputs; ++i) {
        double value = row[i];
        // A raw 4 with scale 0.5 and offset -1 enters the network as 1. The vectors are indexed
        // only when the flag is set, since they may be empty otherwise.
        if (inputNormalized) value = value * inputScale[static_cast<std::size_t>(i)] + inputOffset[static_cast<std::size_t>(i)];
        *inputAxon->elementAt(i) = value;
    }
}

// Reverses the scaling form used for inputs: with scale 0.5 and offset -1, a network output of 1
// is stored as 4.
void RecallNetwork::storeOutputs(int exemplar, double* outputs) {
    double* row = outputs + static_cast<long>(exemplar) * numOutputs;
    for (int j = 0; j < numOutputs; ++j) {
        double y = *outputAxon->elementAt(j);
        row[j] = outputNormalized ? (y - outputOffset[static_cast<std::size_t>(j)]) / outputScale[static_cast<std::size_t>(j)] : y;
    }
}

// Sets up one epoch with learning off. The epoch goes back to 0 because the callers loop while it
// is below the epoch count; the value left by an earlier run would end the loop at once.
void RecallNetwork::beginRecallRun(int numExemplars) {
    prepareControlForRecall();
    control->setEpochs(1);
    control->setExemplarsPerEpoch(numExemplars);
    control->setExemplarCount(numExemplars);
    control->setEpoch(0);
    control->setLearning(false);
}

// The caller provides room for numExemplars times numOutputs results. The loop counters live in
// control, so nextExemplar and nextEpoch are what end the loops.
int RecallNetwork::getResponse(int numExemplars, const double* inputs, double* outputs) {
    beginRecallRun(numExemplars);
    while (control->getEpoch() < control->getEpochs()) {
        control->setExemplar(0);
        while (control->getExemplar() < control->getExemplarsPerEpoch()) {
            int e = control->getExemplar();
            loadInputs(e, inputs);
            control->step();
            // Read the sample just computed without disturbing the ring.
            outputAxon->Soma::stepBack();
            storeOutputs(e, outputs);
            // Undoes the stepBack, so the next step continues from the position the last one left.
            outputAxon->Soma::advance();
            control->nextExemplar();
        }
        control->nextEpoch();
    }
    return 0;
}

// Adds dither to one input at a time and sums the absolute output changes over the exemplars. The
// sums are not divided by dither or by the exemplar count. The caller allocates numInputs times
// numOutputs values at *sensitivity, and each exemplar costs numInputs + 1 steps.
int RecallNetwork::getSensitivity(int numExemplars, const double* inputs, double** sensitivity, double dither) {
    std::vector<double> base(static_cast<std::size_t>(numOutputs));
    std::vector<double> dithered(static_cast<std::size_t>(numOutputs));
    double* result = *sensitivity;
    for (int k = 0; k < numOutputs * numInputs; ++k) result[k] = 0.0;
    beginRecallRun(numExemplars);
    while (control->getEpoch() < control->getEpochs()) {
        control->setExemplar(0);
        while (control->getExemplar() < control->getExemplarsPerEpoch()) {
            int e = control->getExemplar();
            loadInputs(e, inputs);
            control->step();
            outputAxon->Soma::stepBack();
            // Copied out because the dithered steps below compute new outputs.
            for (int j = 0; j < numOutputs; ++j) base[static_cast<std::size_t>(j)] = *outputAxon->elementAt(j);
            outputAxon->Soma::advance();
            for (int i = 0; i < numInputs; ++i) {
                // Reloading the whole row removes the dither from the previous input, so only
                // input i differs from the exemplar. The dither is added after normalization and
                // is therefore in scaled units.
                loadInputs(e, inputs);
                double* element = inputAxon->elementAt(i);
                *element = *element + dither;
                control->step();
                outputAxon->Soma::stepBack();
                for (int j = 0; j < numOutputs; ++j) dithered[static_cast<std::size_t>(j)] = *outputAxon->elementAt(j);
                // One row per input, one column per output: with 2 outputs, input 3 and output 1
                // meet at index 3 * 2 + 1 = 7.
                double* row = result + static_cast<long>(i) * numOutputs;
                for (int j = 0; j < numOutputs; ++j)
                    row[j] = row[j] + std::fabs(dithered[static_cast<std::size_t>(j)] - base[static_cast<std::size_t>(j)]);
                outputAxon->Soma::advance();
            }
            control->nextExemplar();
        }
        control->nextEpoch();
    }
    return 0;
}

int RecallNetwork::getInputOutputInfo(int* inputs, int* outputs) const {
    *inputs = numInputs;
    *outputs = numOutputs;
    return 0;
}

// Compares a record's geometry with the axon without changing the axon. A missing record counts as
// fitting; readWeights reports it with its own code.
bool RecallNetwork::axonRecordFits(WeightFileReader& in, const char* className, const char* instanceName,
                                   const Axon* axon) {
    if (!in.findRecord(className, instanceName)) return true;
    int rows = axon->rows;
    int cols = axon->cols;
    in.readInt(rows);
    in.readInt(cols);
    // Only the product has to match: for 72 elements, 72 by 1 and 36 by 2 agree, while 72 by 2
    // does not. It is formed in long long to avoid int overflow.
    if (!axonGeometryInRange(rows, cols)) return false;
    // Every buffer of the network is sized for the geometry it was built with.
    return static_cast<long long>(rows) * cols == axon->elementCount;
}

bool RecallNetwork::axonRecordsFit(WeightFileReader& in) {
    for (const Record& record : forwardRecords()) {
        if (record.component == nullptr || !record.component->isAxon()) continue;
        if (!axonRecordFits(in, record.className, record.instanceName, static_cast<Axon*>(record.component))) return false;
    }
    return true;
}

// Returns 0 when all went well, 1 for a missing record, and 2 for a geometry or control record
// failure. Inside the loop reading goes on past a problem, and the last one met sets the code.
int RecallNetwork::readWeights(WeightFileReader& in) {
    std::uint16_t version = in.readVersion();
    // Checked before the version or any component changes, so this refusal leaves the network as
    // it was.
    if (!axonRecordsFit(in)) return 2;
    weightFileVersion = version;
    int result = 0;
    for (const Record& record : forwardRecords()) {
        // Comes before the lookup, so a synapse is reconnected even if the file has no record for
        // it.
        if (record.component != nullptr && record.component->isSynapse()) record.component->reconnect();
        const char* className = record.component != nullptr ? record.className : control->className();
        if (!in.findRecord(className, record.instanceName)) {
            result = 1;
            continue;
        }
        if (record.component == nullptr) {
            if (!control->readControlRecord(in, weightFileVersion)) result = 2;
        } else {
            record.component->readRecord(in, weightFileVersion);
        }
    }
    // The axons must still agree with the strides used on the caller's arrays.
    if (inputAxon->elementCountOf() != numInputs || outputAxon->elementCountOf() != numOutputs) return 2;
    return result;
}

// Each record opens with instance and class name, such as "#hidden1Synapse FullSynapse".
// readWeights searches by the table's class names, so an axon's className() has to match its entry
// there.
int RecallNetwork::writeWeights(WeightFileWriter& out) {
    for (const Record& record : forwardRecords()) {
        out.text("#");
        out.text(record.instanceName);
        out.text(" ");
        out.text(record.component != nullptr && record.component->isAxon() ? record.component->className()
                 : record.component == nullptr                                ? control->className()
                                                                              : record.className);
        out.text("\n");
        if (record.component == nullptr) control->writeControlRecord(out, true);
        else record.component->writeRecord(out, true);
    }
    return 0;
}

// A side without normalization gets no record, which readNormalization takes as off. The closing 0
// line is not consumed by readRecord.
int RecallNetwork::writeNormalization(WeightFileWriter& out) {
    auto writeRecord = [&out](const char* header, int count, const std::vector<double>& scale,
                              const std::vector<double>& offset) {
        out.text(header);
        out.integer(count);
        out.text("\n");
        for (int i = 0; i < count; ++i) {
            out.normalizationReal(scale[static_cast<std::size_t>(i)]);
            out.text(" ");
            out.normalizationReal(offset[static_cast<std::size_t>(i)]);
            out.text("\n");
        }
        out.text("0\n");
    };
    if (inputNormalized) writeRecord("#inputFile File\n", numInputs, inputScale, inputOffset);
    if (outputNormalized) writeRecord("#desiredFile File\n", numOutputs, outputScale, outputOffset);
    return 0;
}

// A count other than the expected width returns 1 and leaves that side's flag and vectors alone. A
// mismatch on the input side returns before the output record is looked up.
int RecallNetwork::readNormalization(WeightFileReader& in) {
    auto readRecord = [&in](int width, std::vector<double>& scale, std::vector<double>& offset, bool& normalized) {
        int count = 0;
        in.readInt(count);
        if (count != width) return false;
        normalized = true;
        scale.assign(static_cast<std::size_t>(count), 0.0);
        offset.assign(static_cast<std::size_t>(count), 0.0);
        for (int i = 0; i < count; ++i) {
            in.readDouble(scale[static_cast<std::size_t>(i)]);
            in.readDouble(offset[static_cast<std::size_t>(i)]);
        }
        return true;
    };
    if (!in.findRecord("File", "inputFile")) inputNormalized = false;
    else if (!readRecord(numInputs, inputScale, inputOffset, inputNormalized)) return 1;
    if (!in.findRecord("File", "desiredFile")) {
        outputNormalized = false;
        return 0;
    }
    return readRecord(numOutputs, outputScale, outputOffset, outputNormalized) ? 0 : 1;
}

// Returns 0 on success, 1 if the file cannot be opened, 2 if the weights are refused and 3 if a
// normalization count does not match.
int RecallNetwork::loadWeights(const char* pathName) {
    WeightFileReader in;
    if (!in.open(pathName)) return 1;
    // An axon record that does not fit is reported once, here, and changes nothing.
    if (!axonRecordsFit(in)) return 2;
    {
        // The whole file is read into a blank twin first: a record whose body cannot be read
        // whole refuses the file before anything of this network changes.
        std::unique_ptr<RecallNetwork> twin = makeBlankTwin();
        // The guard inside buildBlank ended with that call, so a second one spans the reads into
        // the twin.
        SharedGeneratorUntouched untouched;
        // The return codes are ignored here; only damage noted by the reader decides at this
        // stage.
        twin->readWeights(in);
        twin->readNormalization(in);
        if (in.isDamaged()) return 2;
    }
    in.clearDamage();
    // Should memory run out half-way, the state before the call is read back from this copy.
    WeightFileWriter snapshot;
    // Must be complete before readWeights changes the first component. It uses the file format, so
    // the ordinary readers can restore it.
    formatWeightFile(snapshot, nullptr);
    const std::uint16_t previousVersion = weightFileVersion;
    try {
        if (readWeights(in) != 0) return 2;
        if (readNormalization(in) != 0) return 3;
    } catch (...) {
        // Reached only by an exception, not by the return codes 2 and 3. The version is put back
        // last because readWeights overwrites it with the one read from the snapshot.
        WeightFileReader previous(snapshot.contents());
        readWeights(previous);
        readNormalization(previous);
        weightFileVersion = previousVersion;
        throw;
    }
    return 0;
}

// Serves both saved files and the snapshot in loadWeights, so a changed layout must stay readable
// to readWeights and readNormalization. A null comment is left out.
void RecallNetwork::formatWeightFile(WeightFileWriter& out, const char* comment) {
    out.text("#VXWeightFileVersion 243;\n\n");
    if (comment != nullptr) out.text(comment);
    out.text("\n\n");
    writeWeights(out);
    writeNormalization(out);
}

// The whole text is assembled in memory before the path is touched. Returns 1 if writing fails.
int RecallNetwork::writeWeightFile(const char* pathName, const char* comment) {
    WeightFileWriter out;
    formatWeightFile(out, comment);
    return writeFileSafely(pathName, out.contents()) ? 0 : 1;
}

}  // namespace rnnkit
