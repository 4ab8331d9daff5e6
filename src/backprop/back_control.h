#pragma once
#include "engine/control.h"

namespace rnnkit {

// A control that runs nothing itself; the network keeps one as the holder of the
// gradient-method name that decides whether a second-order search is needed.
class BackStaticControl : public Control {
public:
    const char* className() const override { return "BackStaticControl"; }
    bool isKindOf(const char* name) const override {
        return Control::isKindOf(name) || std::strcmp(name, "BackStaticControl") == 0;
    }
};

class BackDynamicControl : public BackStaticControl {
public:
    const char* className() const override { return "BackDynamicControl"; }
    bool isKindOf(const char* name) const override {
        return BackStaticControl::isKindOf(name) || std::strcmp(name, "BackDynamicControl") == 0;
    }
};

}  // namespace rnnkit
