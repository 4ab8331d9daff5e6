// A file that loads with 0 and is saved again must load again, into the same state, and
// save to the same bytes; for both network kinds.
//
// One allowance: normalization records print 16 significant digits, which cannot carry every
// double, so the first reload may move a coefficient in its last bits, and one within that
// rounding of the largest double reads back as infinite. From the first saved file on,
// everything repeats exactly.
#include <cmath>
#include <vector>

#include "api/training_network.h"
#include "backprop/back_synapse.h"
#include "backprop/criterion.h"
#include "engine/axon.h"
#include "engine/synapse.h"
#include "fuzz_support.h"
#include "learning/learning_rule.h"

using namespace rnnkit;
using namespace rnnkit::fuzz;

namespace {

// Lists the components that compareState compares, in a fixed order, so that one index names the
// same component in two networks of one kind. A recall network yields 15 entries; a
// TrainingNetwork adds its 9 backprop components and criterion.
std::vector<const Soma*> weightHolders(const RecallNetwork& n) {
    std::vector<const Soma*> holders = {n.inputAxon,     n.hidden1Synapse, n.hidden1Axon,    n.hidden2Synapse,
                                        n.hidden2Axon,   n.hidden3Synapse, n.hidden3Axon,    n.hidden4Synapse,
                                        n.hidden4Axon,   n.hidden5Synapse, n.hidden5Axon,    n.outputSynapse,
                                        n.outputAxon,    n.recurrentSynapse, n.forwardSynapse};
    if (const auto* t = dynamic_cast<const TrainingNetwork*>(&n)) {
        for (const Soma* s : std::vector<const Soma*>{
                 t->hidden1SynapseBackprop, t->hidden2SynapseBackprop, t->hidden3SynapseBackprop,
                 t->hidden4SynapseBackprop, t->hidden5SynapseBackprop, t->outputSynapseBackprop,
                 t->criterion, t->recurrentSynapseBackprop, t->forwardSynapseBackprop})
            holders.push_back(s);
    }
    return holders;
}

// Same idea for the learning rules. A recall network has none, so the list is empty and the loop
// over it in compareState does nothing.
std::vector<const Momentum*> rules(const RecallNetwork& n) {
    const auto* t = dynamic_cast<const TrainingNetwork*>(&n);
    if (t == nullptr) return {};
    return {t->hidden1SynapseBackpropGradient, t->hidden1AxonBackpropGradient, t->hidden2SynapseBackpropGradient,
            t->hidden2AxonBackpropGradient,    t->hidden3SynapseBackpropGradient, t->hidden3AxonBackpropGradient,
            t->hidden4SynapseBackpropGradient, t->hidden4AxonBackpropGradient, t->hidden5SynapseBackpropGradient,
            t->hidden5AxonBackpropGradient,    t->outputSynapseBackpropGradient, t->outputAxonBackpropGradient,
            t->recurrentSynapseBackpropGradient, t->forwardSynapseBackpropGradient};
}

// The largest double, 1.7976931348623157e308, prints with 16 digits as 1.797693134862316e+308,
// which lies above it and reads back as infinite.
constexpr double largestPrintable = 1.797693134862315e308;  // larger rounds up past DBL_MAX

bool sameVector(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && sameValues(a.data(), b.data(), a.size());
}

// The arguments are not interchangeable: a is the value before it was printed, b the one read
// back, and only b may be infinite where the other is finite.
bool sameCoefficient(double a, double b) {
    if (sameValue(a, b)) return true;
    if (std::isinf(b) && std::fabs(a) > largestPrintable && std::signbit(a) == std::signbit(b)) return true;
    // Rounding to 16 digits moves a value by at most 5e-16 of itself and reading it back adds
    // about 1e-16, so 1e-15 covers both. For 1234.5 a difference up to about 1.2e-12 passes.
    return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= 1e-15 * std::fabs(a);
}

// Without exact, a must be the vector from before the save, since each pair goes to
// sameCoefficient in that order.
bool sameCoefficients(const std::vector<double>& a, const std::vector<double>& b, bool exact) {
    if (exact) return sameVector(a, b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameCoefficient(a[i], b[i])) return false;
    return true;
}

// True when saving n writes a finite coefficient that reads back as infinite. The next save then
// prints an infinity in place of digits, so the caller must not compare those two files byte for
// byte.
bool overflowsWhenPrinted(const RecallNetwork& n) {
    for (const auto* v : {&n.inputScale, &n.inputOffset, &n.outputScale, &n.outputOffset})
        for (double x : *v)
            if (std::isfinite(x) && std::fabs(x) > largestPrintable) return true;
    return false;
}

// exact: also the normalization coefficients bit for bit, and the same responses.
void compareState(RecallNetwork& first, RecallNetwork& second, bool exact) {
    // Both networks must be of the same kind; then the two lists have equal length and order, and
    // the casts below, decided on the first network alone, hold for the second as well.
    const auto a = weightHolders(first);
    const auto b = weightHolders(second);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i]->weightCount != b[i]->weightCount) fail("a reloaded component has another weight count");
        // The counts were found equal just above, so the first network's count bounds both arrays.
        // A component without weights is skipped.
        if (a[i]->weights != nullptr &&
            !sameValues(a[i]->weights, b[i]->weights, static_cast<std::size_t>(a[i]->weightCount)))
            fail("a reloaded component has other weights");
        // An axon is also compared by shape and active flag. A synapse with taps is compared by
        // the elementCount values at its cursor; one without taps is done after its weights.
        if (a[i]->isAxon()) {
            const auto* x = static_cast<const Axon*>(a[i]);
            const auto* y = static_cast<const Axon*>(b[i]);
            if (x->rows != y->rows || x->cols != y->cols || x->active != y->active)
                fail("a reloaded axon has another geometry or flag");
        } else if (a[i]->isSynapse() && a[i]->taps != 0 &&
                   !sameValues(a[i]->cursor, b[i]->cursor, static_cast<std::size_t>(a[i]->elementCount))) {
            fail("a reloaded synapse holds another delayed sample");
        }
    }
    // sameVector compares sizes first, so a rule with no stored updates does not match one that
    // has them.
    const auto ra = rules(first);
    const auto rb = rules(second);
    for (std::size_t i = 0; i < ra.size(); ++i)
        if (!sameVector(ra[i]->previousUpdates, rb[i]->previousUpdates)) fail("a reloaded rule has other state");
    if (first.inputNormalized != second.inputNormalized || first.outputNormalized != second.outputNormalized)
        fail("a reloaded network normalizes differently");
    // The flags were found equal just before, so testing the first network's flag is enough.
    // Coefficients behind a cleared flag are not compared.
    if (first.inputNormalized && !(sameCoefficients(first.inputScale, second.inputScale, exact) &&
                                   sameCoefficients(first.inputOffset, second.inputOffset, exact)))
        fail("a reloaded network has other input coefficients");
    if (first.outputNormalized && !(sameCoefficients(first.outputScale, second.outputScale, exact) &&
                                    sameCoefficients(first.outputOffset, second.outputOffset, exact)))
        fail("a reloaded network has other output coefficients");
    // Coefficients that moved in their last bits would change the responses too, so these are
    // compared only in exact mode. It also means that the inexact call runs neither network, and
    // the second one is still as loaded when it is compared with the third.
    if (!exact) return;

    // Three rows of 36 inputs give three rows of 2 outputs, hence the 6 values.
    const std::vector<double> inputs = patternRows(3, 36, 0.75);
    std::vector<double> outputsA(6), outputsB(6);
    first.getResponse(3, inputs.data(), outputsA.data());
    second.getResponse(3, inputs.data(), outputsB.data());
    if (!sameVector(outputsA, outputsB)) fail("a reloaded network responds differently");
}

}  // namespace

// Runs a chain for each network kind: input, first network, first file, second network, second
// file, third network, third file. Each network is newly made, so what it holds beyond its
// starting weights comes from the file it loads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = scratchPath("input.wts");
    const std::string saved[3] = {scratchPath("first.wts"), scratchPath("second.wts"), scratchPath("third.wts")};
    writeFile(input, data, size);
    for (int networkType : {0, 1}) {
        auto first = makeNetwork(networkType);
        // Input that does not load completely has no state to preserve, so this kind is skipped
        // and the other is still tried.
        if (first->loadWeights(input.c_str()) != 0) continue;
        if (first->saveWeights(saved[0].c_str()) != 0) failedSave("saveWeights failed");
        auto second = makeNetwork(networkType);
        if (second->loadWeights(saved[0].c_str()) != 0) fail("a saved file does not load again");
        if (second->saveWeights(saved[1].c_str()) != 0) failedSave("saveWeights failed");
        // The files must match even where a coefficient moved in its last bits, because the digits
        // printed again have to be the same. Only a value that printed past the largest double
        // lifts this.
        if (!overflowsWhenPrinted(*first) && readFile(saved[0]) != readFile(saved[1]))
            fail("a reloaded network saves to other bytes");
        compareState(*first, *second, false);
        // The second network was itself read from a saved file, so the third must equal it with no
        // allowance: same bytes, same coefficients and same responses.
        auto third = makeNetwork(networkType);
        if (third->loadWeights(saved[1].c_str()) != 0) fail("a saved file does not load again");
        if (third->saveWeights(saved[2].c_str()) != 0) failedSave("saveWeights failed");
        if (readFile(saved[1]) != readFile(saved[2])) fail("a twice reloaded network saves to other bytes");
        compareState(*second, *third, true);
    }
    return 0;
}
