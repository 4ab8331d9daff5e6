#pragma once
#include "engine/soma.h"

namespace rnnkit {

// One layer of processing elements: collects one token per upstream component, applies its
// transfer function in place, fires its downstream components and moves on in its ring.
class Axon : public Soma {
public:
    static constexpr int maxConnections = 128;

    const char* className() const override { return "Axon"; }
    bool isKindOf(const char* name) const override {
        return Soma::isKindOf(name) || std::strcmp(name, "Axon") == 0;
    }
    void release() override;
    void attachToControl() override;
    void readRecord(WeightFileReader& in, int version) override;
    void writeRecord(WeightFileWriter& out, bool blankLine) override;
    const char* performName() const override { return "performAxon"; }
    void resetState() override;
    bool isAxon() const override { return true; }
    void fire() override;
    void fireInactive() override;
    void advance() override;
    void setOutputCount(int count) override;
    void disconnectInput(Soma*) override { --fanIn; }
    void disconnectOutput(Soma* component, bool fromBoth) override;
    void connectInput(Soma*) override { ++fanIn; }
    void connectOutput(Soma* component) override;
    void setTaps(int count) override;

    // Transfer-function code: 0 tanh, 1 logistic, 2 linear, 3 bias, 4 identity.
    virtual int axonKind() const { return 4; }
    virtual double getBeta() const { return 1.0; }
    virtual void feedDirect();
    virtual void activate() {}
    virtual void allocate();
    virtual void setBeta(double) {}
    // Notification after the shape or the registration changed.
    virtual void geometryChanged() {}

    void setRows(int count);
    void setCols(int count);

    int rows = 1;
    int cols = 1;
    int fanIn = 0;
    int arrivals = 0;
    bool pendingData = false;
    int active = 1;
    int activeDefault = 1;
    bool allocated = false;
    Soma* firingList[maxConnections] = {};
    int firingCount = 0;
    Soma* downstreamList[maxConnections] = {};
    int downstreamCount = 0;

protected:
    // Acts on a completed step: data when a data token arrived while active.
    void completeStep(bool data);
};

// Adds one bias (its weights) per element.
class BiasAxon : public Axon {
public:
    const char* className() const override { return "BiasAxon"; }
    const char* performName() const override { return "performBiasAxon"; }
    int axonKind() const override { return 3; }
    void activate() override;
    void allocate() override;
};

// beta * x + bias.
class LinearAxon : public BiasAxon {
public:
    const char* className() const override { return "LinearAxon"; }
    const char* performName() const override { return "performLinearAxon"; }
    int axonKind() const override { return 2; }
    double getBeta() const override { return beta; }
    void setBeta(double value) override { beta = value; }
    void activate() override;

    double beta = 1.0;
};

// tanh(beta * x + bias): every hidden layer and the output layer.
class TanhAxon : public LinearAxon {
public:
    const char* className() const override { return "TanhAxon"; }
    int axonKind() const override { return 0; }
    void activate() override;
};

// Checks an axon record's geometry before anything is applied; writes the range message
// to standard error and answers false when rows or columns lie outside 1 to 1000000.
bool axonGeometryInRange(int rows, int cols);

}  // namespace rnnkit
