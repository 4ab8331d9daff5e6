#pragma once
#include <cstring>

namespace rnnkit {

class StaticControl;

// Root of every component: a class name and a kind test by name.
class CoreObject {
public:
    virtual ~CoreObject() = default;
    // Abstract classes answer no name.
    virtual const char* className() const { return nullptr; }
    // Gives back owned buffers and leaves the control's registries; called just before deletion.
    virtual void release() {}
    virtual bool isKindOf(const char* name) const { return std::strcmp(name, "CoreObject") == 0; }

    // Numbered parameters: an extension point nothing in this library uses. Getters answer
    // zero and setters ignore their value.
    virtual bool getBoolItem(int, int) const { return false; }
    virtual void setBoolItem(int, int, bool) {}
    virtual bool getBoolParameter(int) const { return false; }
    virtual void setBoolParameter(int, bool) {}
    virtual double getDoubleItem(int, int) const { return 0.0; }
    virtual void setDoubleItem(int, int, double) {}
    virtual int getIntParameter(int) const { return 0; }
    virtual void setIntParameter(int, int) {}
    virtual double getDoubleParameter(int) const { return 0.0; }
    virtual void setDoubleParameter(int, double) {}
};

// Common interface of all components: the control they are registered with.
class Engine : public CoreObject {
public:
    // The network's forward control; null while detached. A control's own field stays null.
    StaticControl* control = nullptr;

    bool isKindOf(const char* name) const override {
        return CoreObject::isKindOf(name) || std::strcmp(name, "Engine") == 0;
    }
    virtual void parameterLinksChanged() {}
    virtual void attachToControl() {}
    virtual void prepareRun() {}
    virtual int parameterBase() const { return 0; }
    virtual int parameterBase2() const { return 0; }
    virtual int parameterFlags() const { return 0; }
    virtual void setParameterLink(int, void*, bool) {}
};

}  // namespace rnnkit
