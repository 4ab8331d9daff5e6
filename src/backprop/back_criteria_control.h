#pragma once
#include "backprop/back_axon.h"

namespace rnnkit {

// Source of the backward graph: at each backward step copies the criterion's stored error of
// one forward step into its own sample, fires it into the output layer's backward axon and
// steps the criterion one sample into the past.
class BackCriteriaControl : public BackAxon {
public:
    void release() override;
    bool isKindOf(const char* name) const override {
        return BackAxon::isKindOf(name) || std::strcmp(name, "BackCriteriaControl") == 0;
    }
    void attachToControl() override;
    void prepareRun() override;
    void activate() override;
};

}  // namespace rnnkit
