#pragma once
#include "engine/core_object.h"

namespace rnnkit {

// A shaped buffer of doubles that can hand its buffer on along a chain of holders.
class SpatialDataBase : public Engine {
public:
    virtual void setDataPointer(double* pointer);
    virtual void dataChanged();
    virtual void process() {}
    virtual void setBuffer(double* pointer, int rowCount, int colCount);
    virtual void setLink(SpatialDataBase* holder);
    ~SpatialDataBase() override = default;

    // Copies count doubles from source into the buffer, then notifies.
    void copyIn(const double* source);

    SpatialDataBase* link = nullptr;
    double* data = nullptr;
    int rows = 0;
    int cols = 0;
    int count = 0;
};

// Owns the buffer it allocates itself; a buffer taken through setBuffer is borrowed.
class SpatialData : public SpatialDataBase {
public:
    SpatialData() = default;
    SpatialData(const SpatialData&) = delete;
    SpatialData& operator=(const SpatialData&) = delete;
    ~SpatialData() override;
    const char* className() const override { return "SpatialData"; }
    virtual void releaseBuffer();
    virtual void allocate(int n);
    virtual void setShape(int rowCount, int colCount);

    double* ownedBuffer = nullptr;
    bool enabled = true;
};

// Adds a per-element scale and offset.
class NormalizedSpatialData : public SpatialData {
public:
    ~NormalizedSpatialData() override;
    void setShape(int rowCount, int colCount) override;
    void normalize();
    void denormalize();

    bool normalizing = false;
    int arrayCount = 0;
    double* scale = nullptr;
    double* offset = nullptr;
    double* normalizedCopy = nullptr;
};

}  // namespace rnnkit
