/*
 * Passes one buffer of doubles along a chain of linked holders and lets each holder process it.
 * Pointer and content changes run the holder's own process() first and then travel down the link.
 * SpatialData adds a buffer of its own, and NormalizedSpatialData keeps scale, offset and result
 * arrays whose length must match the buffer before they are used.
 */
#include "engine/spatial_data.h"

namespace rnnkit {

void SpatialDataBase::setDataPointer(double* pointer) {
    data = pointer;
    process();
    if (link != nullptr) link->setDataPointer(pointer);
}

void SpatialDataBase::dataChanged() {
    process();
    if (link != nullptr) link->dataChanged();
}

void SpatialDataBase::setBuffer(double* pointer, int rowCount, int colCount) {
    rows = rowCount;
    cols = colCount;
    count = rowCount * colCount;
    data = pointer;
    // Setting the same link again hands the new buffer to the next holder, which repeats this for
    // its own link. The chain must therefore end in a null link; a loop would recurse without end.
    setLink(link);
}

void SpatialDataBase::setLink(SpatialDataBase* holder) {
    link = holder;
    if (holder != nullptr) holder->setBuffer(data, rows, cols);
}

void SpatialDataBase::copyIn(const double* source) {
    for (int i = 0; i < count; ++i) data[i] = source[i];
    dataChanged();
}

// Frees ownedBuffer and not data, which may point to a borrowed buffer.
SpatialData::~SpatialData() { delete[] ownedBuffer; }

void SpatialData::releaseBuffer() {
    delete[] ownedBuffer;
    ownedBuffer = nullptr;
    data = nullptr;
    rows = cols = count = 0;
    dataChanged();
}

void SpatialData::allocate(int n) {
    // A 2 by 3 shape keeps its buffer for n = 4 but gets a new zeroed one for n = 6; old contents
    // are not carried over.
    if (n < rows * cols || n == 0) return;
    double* fresh = new double[static_cast<unsigned>(n)]();
    count = n;
    delete[] ownedBuffer;
    ownedBuffer = fresh;
    data = fresh;
}

void SpatialData::setShape(int rowCount, int colCount) {
    // The shape is stored before allocate compares against it, so a non-zero shape gets a fresh
    // buffer even when its size is unchanged.
    rows = rowCount;
    cols = colCount;
    allocate(rowCount * colCount);
}

NormalizedSpatialData::~NormalizedSpatialData() {
    delete[] scale;
    delete[] offset;
    delete[] normalizedCopy;
}

void NormalizedSpatialData::setShape(int rowCount, int colCount) {
    SpatialData::setShape(rowCount, colCount);
    int n = rowCount * colCount;
    if (n == 0) return;
    delete[] scale;
    delete[] offset;
    delete[] normalizedCopy;
    // Cleared before the allocations, so that if one throws, the destructor does not delete freed
    // arrays.
    scale = offset = normalizedCopy = nullptr;
    arrayCount = n;
    // These arrays start with indeterminate values; scale and offset must be filled before
    // normalize or denormalize reads them.
    scale = new double[static_cast<unsigned>(n)];
    offset = new double[static_cast<unsigned>(n)];
    normalizedCopy = new double[static_cast<unsigned>(n)];
}

// Writes to normalizedCopy and leaves data alone, whereas denormalize works in place on data. With
// offset 3 and scale 2, a 7 becomes 2 here, and denormalize turns a 2 into 7.
void NormalizedSpatialData::normalize() {
    if (arrayCount != count) return;
    for (int i = 0; i < count; ++i) normalizedCopy[i] = (data[i] - offset[i]) / scale[i];
}

void NormalizedSpatialData::denormalize() {
    if (arrayCount != count) return;
    for (int i = 0; i < count; ++i) data[i] = scale[i] * data[i] + offset[i];
}

}  // namespace rnnkit
