#pragma once
#include "engine/spatial_data.h"

namespace rnnkit {

// A data holder whose processing step is a host routine: the training network hands the
// criterion its desired row through it.
class CallbackSpatialData : public NormalizedSpatialData {
public:
    using Callback = void (*)(double* buffer, int rows, int cols, void* userArgument);

    void process() override {
        if (enabled && callback != nullptr) callback(data, rows, cols, userArgument);
    }
    void setCallback(Callback routine, void* argument) {
        callback = routine;
        userArgument = argument;
    }

    Callback callback = nullptr;
    void* userArgument = nullptr;
};

}  // namespace rnnkit
