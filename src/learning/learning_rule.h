#pragma once
#include <vector>

#include "engine/core_object.h"

namespace rnnkit {

class Soma;
class SpatialData;
class WeightFileReader;
class WeightFileWriter;

// Base learning rule: links a forward component's weights (the target) to the backward
// component that accumulates their gradient (the source). Its own update does nothing.
class Gradient : public Engine {
public:
    const char* className() const override { return "Gradient"; }
    void release() override;
    void attachToControl() override;
    ~Gradient() override = default;

    virtual void setSize(int n);
    virtual double getStepSizeValue() const { return 1.0; }
    virtual double getMomentumValue() const { return 0.5; }
    virtual void matchGradientSource();
    virtual int hasRecord() const { return 1; }
    virtual const char* performName() const { return nullptr; }
    virtual void readRecord(WeightFileReader& in, int version);
    virtual void readState(WeightFileReader&, int) {}
    virtual void writeRecord(WeightFileWriter& out);
    virtual void writeState(WeightFileWriter&) {}
    virtual void reset() { clearState(); }
    virtual void setDecay(double) {}
    virtual void setDecayEnabled(int) {}
    virtual void setMomentumValue(double) {}
    virtual void setStepSizeValue(double) {}
    virtual void setPerWeightStepSizes(int) {}
    // Address of the step size for weight i.
    virtual double* stepSizeAt(int) { return &privateStepSize; }
    virtual void setBatchSize(int) {}
    virtual void setSpareValue(double value) { spareValue = value; }
    virtual void update(Soma*) {}
    virtual void clearState();

    void setGradientSource(Soma* component);
    void setWeightTarget(Soma* component) { weightTarget = component; }
    // Number of gradient blocks: the source's output count over the target's element count.
    int gradientBlocks() const;
    // The training driver's entry point at every weight update.
    void applyUpdate(Soma* target);

    double spareValue = 10000.0;
    Soma* gradientSource = nullptr;
    Soma* weightTarget = nullptr;
    int size = 0;

private:
    double privateStepSize = 0.0;
};

// Gradient descent: w += (stepSize / batchSize) * g, with optional weight decay.
class Step : public Gradient {
public:
    const char* className() const override { return "Step"; }
    void setSize(int n) override;
    double getStepSizeValue() const override { return stepSize; }
    int hasRecord() const override { return 0; }
    const char* performName() const override { return "performStep"; }
    void setDecay(double value) override { decay = value; }
    void setDecayEnabled(int flag) override { decayEnabled = flag; }
    void setStepSizeValue(double value) override;
    void setPerWeightStepSizes(int flag) override;
    double* stepSizeAt(int i) override;
    void setBatchSize(int n) override { batchSize = n; }
    void update(Soma* target) override;
    void clearState() override;

    int stepCount = 0;
    double stepSize = 0.1;
    std::vector<double> stepSizes;
    int perWeightStepSizes = 0;
    int decayEnabled = 0;
    double decay = 0.01;
    int batchSize = 1;

protected:
    // Step factor for weight k: stepSize / batchSize.
    double stepFactor(int k) const;
    // The weights this rule may touch: blocks x weights, never beyond either array.
    bool updateShape(Soma* target, int& blocks, int& n) const;
};

// Step plus a momentum term that remembers each weight's previous change.
class Momentum : public Step {
public:
    const char* className() const override { return "Momentum"; }
    void setSize(int n) override;
    double getMomentumValue() const override { return momentum; }
    int hasRecord() const override { return 1; }
    const char* performName() const override { return "performMomentum"; }
    void readState(WeightFileReader& in, int version) override;
    void writeState(WeightFileWriter& out) override;
    void setMomentumValue(double value) override;
    void update(Soma* target) override;
    void clearState() override;
    void setPerWeightMomentum(int flag) {
        perWeightMomentum = flag;
        setSize(size);
    }

    int momentumCount = 0;
    double momentum = 0.5;
    std::vector<double> momenta;
    std::vector<double> previousUpdates;
    int perWeightMomentum = 0;
};

}  // namespace rnnkit
