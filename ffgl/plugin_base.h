// Our own FFGL 2.x plugin base classes: the parameter registry the host's
// static queries are answered from, and the per-instance operations that
// plugMain forwards to. No host type reaches an effect: FxPlugin translates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/ffgl_abi.h"

// Registry of parameter descriptions and input counts. The host's queries
// (names, types, defaults, elements, groups, ranges) are answered from it.
class CFFGLPluginManager {
public:
    struct Element {
        std::string name;
        float value;
    };
    struct ParamEntry {
        uint32_t index;
        std::string name;
        uint32_t type;
        float defaultValue;
        std::string group;
        std::vector<Element> elements;
        float minimum;
        float maximum;
    };

    explicit CFFGLPluginManager(bool supportsTopLeftTextureOrientation);
    virtual ~CFFGLPluginManager();

    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    uint32_t minInputs() const { return minimumInputs; }
    uint32_t maxInputs() const { return maximumInputs; }
    bool supportsTopLeftTextureOrientation() const { return topLeftTextureOrientation; }

    uint32_t parameterCount() const { return static_cast<uint32_t>(registry.size()); }
    // Entry registered for an FFGL parameter number, or null.
    const ParamEntry* parameter(uint32_t index) const;

protected:
    void setMinInputs(uint32_t count) { minimumInputs = count; }
    void setMaxInputs(uint32_t count) { maximumInputs = count; }

    // Standard parameters keep their default within the registry's 0..1 range.
    void setParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue);
    void overwriteParamDefault(uint32_t index, float defaultValue);
    void addParamElement(uint32_t index, const std::string& name, float value);
    void setParamGroup(uint32_t index, const char* group);
    ParamEntry* mutableParameter(uint32_t index);

private:
    std::vector<ParamEntry> registry;
    uint32_t minimumInputs = 0;
    uint32_t maximumInputs = 0;
    bool topLeftTextureOrientation;
};

// One plugin instance as plugMain sees it. Virtual slots in this order:
// destructor, GL init, GL teardown, display text, set float, set text, get
// float, get text, frame, time, beat, host info, sample rate, input status,
// text query, connect, disconnect, resize.
class CFFGLPlugin : public CFFGLPluginManager {
public:
    explicit CFFGLPlugin(bool supportsTopLeftTextureOrientation);
    ~CFFGLPlugin() override;

    virtual uint32_t initGL(const ffgl::Viewport* viewport) = 0;
    virtual uint32_t deinitGL() = 0;
    virtual const char* parameterDisplay(uint32_t index) = 0;
    virtual uint32_t setFloatParameter(uint32_t index, float value) = 0;
    virtual uint32_t setTextParameter(uint32_t index, const char* value) = 0;
    virtual float floatParameter(uint32_t index) = 0;
    virtual const char* textParameter(uint32_t index) = 0;
    virtual uint32_t processOpenGL(const ffgl::FrameRecord* frame) = 0;
    virtual void setTime(double time);
    virtual void setBeatInfo(float bpm, float barPhase);
    virtual void setHostInfo(const char* hostName, const char* hostVersion);
    virtual void setSampleRate(uint32_t sampleRate);
    virtual uint32_t inputStatus(uint32_t inputIndex);
    virtual const char* textQuery();
    virtual void connect();
    virtual void disconnect();
    // kFailure keeps the viewport that stood before.
    virtual uint32_t resize(const ffgl::Viewport* viewport);

    bool isConnected() const { return connected; }

protected:
    ffgl::Viewport currentViewport = {0, 0, 0, 0};
    float barPhase = 0.0f;
    double hostTime = 0.0;
    std::string hostName;
    std::string hostVersion;
    uint32_t sampleRate = 0;

private:
    bool connected = false;
};

namespace ffgl {

using PluginFactory = CFFGLPlugin* (*)();

// What the plugin registers once, while the library's static data is
// initialised; plugMain answers codes 0 and 13 from it.
struct PluginRegistration {
    PluginFactory factory;
    const char* uniqueId;
    const char* name;
    uint32_t apiMajor;
    uint32_t apiMinor;
    uint32_t pluginMajor;
    uint32_t pluginMinor;
    uint32_t pluginType;
    const char* description;
    const char* about;
};

void registerPlugin(const PluginRegistration& registration);

}  // namespace ffgl
