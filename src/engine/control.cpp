/*
 * Drives a network's steps and hosts the optional second-order search that moves its weights.
 * Components register themselves in the lists, step fires the start list, and each fired component
 * runs its own downstream chain. prepareRun matches the learning rules to their gradients, builds
 * the weight index and creates or prepares the search; the calls after a backward pass, update,
 * pass or epoch are then handed to that search. A Levenberg-Marquardt state read from a file is
 * only staged, and is adopted in prepareRun once the weight counts are known.
 */
#include "engine/control.h"

#include <algorithm>

#include "backprop/back_criteria_control.h"
#include "backprop/criterion.h"
#include "engine/axon.h"
#include "engine/synapse.h"
#include "engine/weight_file.h"
#include "learning/learning_rule.h"
#include "learning/second_order_search.h"

namespace rnnkit {

namespace {
// Keeps the order of the remaining entries and does nothing when the entry is absent.
template <typename T>
void eraseAll(std::vector<T*>& registry, const T* entry) {
    registry.erase(std::remove(registry.begin(), registry.end(), entry), registry.end());
}
}  // namespace

// Defined here because the header only forward-declares the types held by its unique_ptr members,
// and they must be complete where they are destroyed.
StaticControl::StaticControl() = default;

StaticControl::~StaticControl() = default;

void StaticControl::release() {
    weightIndex.clear();
    weightOwner.clear();
    indexBlocks = indexColumns = 0;
    if (search) {
        search->releaseAll();
        search.reset();
    }
    startList.clear();
    stagedSearchState.reset();
    // Components are not owned, only unhooked: with control null, a later Axon or Criterion
    // release skips its call back into this object.
    for (auto* c : synapses) c->control = nullptr;
    for (auto* c : axons) c->control = nullptr;
    for (auto* c : learningRules) c->control = nullptr;
    for (auto* c : backCriteriaControls) c->control = nullptr;
    for (auto* c : criteria) c->control = nullptr;
}

void StaticControl::clearRegistries() {
    backCriteriaControls.clear();
    criteria.clear();
    synapses.clear();
    axons.clear();
    learningRules.clear();
}

void StaticControl::removeAxon(Axon* axon) { eraseAll(axons, axon); }
void StaticControl::removeSynapse(Synapse* synapse) { eraseAll(synapses, synapse); }
void StaticControl::removeCriterion(Criterion* criterion) { eraseAll(criteria, criterion); }
void StaticControl::removeBackCriteriaControl(BackCriteriaControl* backControl) {
    eraseAll(backCriteriaControls, backControl);
}
void StaticControl::removeLearningRule(Gradient* rule) { eraseAll(learningRules, rule); }

// A component already listed keeps its place, even when atFront asks for the front, so step fires
// it once.
void StaticControl::addToStartList(Soma* component, bool atFront) {
    if (std::find(startList.begin(), startList.end(), component) != startList.end()) return;
    if (atFront) startList.insert(startList.begin(), component);
    else startList.push_back(component);
}

void StaticControl::step() {
    for (Soma* component : startList) component->fire();
}

void StaticControl::numberChain() {
    // Depths only serve the least-squares start; the walk is bounded so a loop in the
    // links can never hang it.
    constexpr int maxDepth = 1000;
    for (Soma* entry : startList) {
        Soma* component = entry;
        for (int depth = 1; component != nullptr && depth <= maxDepth; ++depth) {
            component->chainDepth = depth;
            // After a data step currentTarget is the last output fired, which is firingList[0];
            // the branch below picks that same entry for an axon that has not fired yet, but only
            // down to depth 3.
            if (component->currentTarget != nullptr) {
                component = component->currentTarget;
            } else if (component->isAxon() && depth <= 3 && static_cast<Axon*>(component)->firingCount > 0) {
                component = static_cast<Axon*>(component)->firingList[0];
            } else {
                component = nullptr;
            }
        }
    }
}

// Only withdraws the request. That matters to prepareRun, which adopts a staged search state only
// while no request stands.
void StaticControl::leastSquaresStart() {
    // The fit needs the two training tables, which nothing in this library supplies.
    leastSquaresStartRequest = false;
}

void StaticControl::reconnectSynapses() {
    // Reconnecting can reallocate and re-register; walk a copy.
    std::vector<Synapse*> current = synapses;
    for (Synapse* synapse : current) synapse->reconnect();
}

void StaticControl::setEpoch(int n) {
    epoch = n;
    // Going back before the best epoch forgets the best: with bestEpoch 40, setEpoch(10) resets
    // it, while setEpoch(40) keeps it.
    if (n < bestEpoch) {
        bestEpoch = 0;
        bestCost = 1.0e9;
    }
}

// The method name is read once, here, so it must be set on the backward control beforehand; a name
// other than these two selects method 0. The registries are emptied in either case, so components
// have to attach after this call.
void StaticControl::setBackwardControl(Control* backward) {
    backwardControl = backward;
    if (backward != nullptr) {
        const std::string& name = backward->getGradientMethod();
        int method = 0;
        if (name == "ConjugateGradient") method = 1;
        else if (name == "LevenbergMarquardt") method = 2;
        setSearchMethod(method);
    }
    clearRegistries();
}

void StaticControl::dropSearch() {
    if (!search) return;
    search->releaseBuffers();
    search.reset();
}

// A change of method discards the search and its index, and zeroing the index sizes makes
// buildWeightIndex start afresh. The new search is not made here but by prepareLearning or
// createSearch.
void StaticControl::setSearchMethod(int method) {
    if (method != searchMethod && search) {
        dropSearch();
        weightIndex.clear();
        weightOwner.clear();
        indexBlocks = indexColumns = 0;
    }
    searchMethod = method;
}

void StaticControl::setInitialDamping(double value) {
    initialDamping = value;
    // Only method 2 takes a damping value while running; otherwise it just stays stored in
    // initialDamping.
    if (search && searchMethod == 2) search->setDamping(value);
}

// Replacing a held search also clears the weight index, so prepareLearning, which has just built
// that index, calls this only when there is no search.
void StaticControl::createSearch() {
    if (search) {
        dropSearch();
        weightIndex.clear();
        weightOwner.clear();
        indexBlocks = indexColumns = 0;
    }
    search = makeSecondOrderSearch(searchMethod);
    search->attach(this);
    search->requestReset();
}

// Synapses are reconnected before anything is counted. For methods 1 and 2 the order is then
// fixed: the weight total and the largest block count size the index, and the index has to stand
// before the search is prepared.
void StaticControl::prepareLearning(bool flag) {
    reconnectSynapses();
    learning = flag;
    if (searchMethod == 1 || searchMethod == 2) {
        totalWeightCount = 0;
        int blocks = 0;
        for (Gradient* rule : learningRules) {
            rule->matchGradientSource();
            if (rule->weightTarget != nullptr)
                totalWeightCount += rule->weightTarget->weightCount + rule->weightTarget->extraWeightCount;
            blocks = std::max(blocks, rule->gradientBlocks());
        }
        buildWeightIndex(blocks);
        if (!search) createSearch();
        search->prepare(flag);
    } else {
        dropSearch();
    }
}

void StaticControl::buildWeightIndex(int blocks) {
    // Both sizes unchanged means the index is kept as it is.
    if (blocks == indexBlocks && totalWeightCount == indexColumns) return;
    weightIndex.clear();
    weightOwner.clear();
    indexBlocks = indexColumns = 0;
    if (blocks == 0 || totalWeightCount == 0) return;
    indexBlocks = blocks;
    indexColumns = totalWeightCount;
    weightIndex.assign(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(totalWeightCount), 0);
    weightOwner.assign(static_cast<std::size_t>(totalWeightCount), nullptr);
    int column = 0;
    for (Gradient* rule : learningRules) {
        if (rule->weightTarget == nullptr) continue;
        int n = rule->weightTarget->weightCount + rule->weightTarget->extraWeightCount;
        Soma* source = rule->gradientSource;
        // A source with exactly as many values as the target has weights holds one block, which
        // all block rows then share.
        bool singleBlock = source != nullptr && source->weightCount + source->extraWeightCount == n;
        for (int j = 0; j < n && column < totalWeightCount; ++j, ++column) {
            // With 3 weights, weight 1 in block 1 maps to 1 + 1 * 3 = 4 of the source, or to 1
            // when there is a single block.
            for (int k = 0; k < blocks; ++k)
                weightIndex[static_cast<std::size_t>(k) * totalWeightCount + column] = singleBlock ? j : j + k * n;
            weightOwner[static_cast<std::size_t>(column)] = rule;
        }
    }
}

// prepareLearning must run before the staged state is looked at, since it sets totalWeightCount
// and indexBlocks, the sizes that state has to match.
void StaticControl::prepareRun() {
    for (BackCriteriaControl* backControl : backCriteriaControls) backControl->prepareRun();
    for (Gradient* rule : learningRules) rule->matchGradientSource();
    prepareLearning(learning);
    if (stagedSearchState && search && searchMethod == 2 && !leastSquaresStartRequest &&
        stagedSearchState->matrixOrder == totalWeightCount && stagedSearchState->blockRows == indexBlocks) {
        search->releaseBuffers();
        search->adoptState(*stagedSearchState);
        search->prepare(learning);
    }
    // Dropped whether or not it was adopted, so a state that does not fit is not tried again on a
    // later run.
    stagedSearchState.reset();
}

void StaticControl::backwardDone() {
    if (search) search->afterBackward();
}

// Without a search this does nothing, and the weights are left to the learning rules.
void StaticControl::updateWeights() {
    if (!search) return;
    search->update();
    searchMovedWeights();
}

void StaticControl::weightsUpdated() {
    if (search) search->afterUpdate();
}

void StaticControl::passEnded(int passNumber) {
    if (!search) return;
    search->passEnded(passNumber);
    searchMovedWeights();
}

void StaticControl::epochEnded() {
    if (!search) return;
    search->epochEnded();
    searchMovedWeights();
}

// Called after update, passEnded and epochEnded, the hooks in which a search may write weights.
void StaticControl::searchMovedWeights() {
    for (Gradient* rule : learningRules)
        if (rule->weightTarget != nullptr) rule->weightTarget->weightsChanged();
}

// The field order is a contract with readControlRecord: best epoch, best cost, method, presence
// flag, search state, least-squares request.
void StaticControl::writeControlRecord(WeightFileWriter& out, bool blankLine) {
    out.integer(bestEpoch);
    out.text("\n");
    out.real(bestCost);
    out.text("\n");
    out.integer(searchMethod);
    out.text("\n");
    out.integer(search ? 1 : 0);
    out.text("\n");
    if (search && (searchMethod == 1 || searchMethod == 2)) search->writeState(out, searchMethod);
    out.integer(leastSquaresStartRequest ? 1 : 0);
    out.text("\n");
    if (blankLine) out.text("\n");
}

// Files before version 242 have no control record, so nothing is read and the current values stay.
// The answer is false only when the Levenberg-Marquardt state can't be read.
bool StaticControl::readControlRecord(WeightFileReader& in, int version) {
    if (version < 242) return true;
    in.readInt(bestEpoch);
    in.readDouble(bestCost);
    int method = searchMethod;
    in.readInt(method);
    if (method != searchMethod) {
        // A held search belongs to the method it was made for: drop it, as setting the method
        // does, so that a save never writes one method's state under the other's number.
        setSearchMethod(method);
        stagedSearchState.reset();
    }
    int presence = 0;
    in.readInt(presence);
    if (presence == 0) return true;
    // A search of the other kind cannot take this state; make the one the record names.
    int wantedKind = searchMethod == 1 ? 1 : 2;
    if (!search || search->kind() != wantedKind) createSearch();
    if (searchMethod == 1) {
        // This state goes straight into the search, unlike the Levenberg-Marquardt one, which
        // waits for prepareRun to compare its sizes with the network.
        search->readState(in);
    } else if (searchMethod == 2) {
        auto staged = std::make_unique<LevenbergMarquardtState>();
        // A failed read leaves any state staged earlier in place, as the new one is moved in only
        // on success.
        if (!staged->read(in)) return false;
        stagedSearchState = std::move(staged);
    }
    int request = leastSquaresStartRequest ? 1 : 0;
    // The request is optional at the end of the record; when it is absent the current setting
    // stays.
    if (in.readTrailingInt(request)) leastSquaresStartRequest = request != 0;
    return true;
}

}  // namespace rnnkit
