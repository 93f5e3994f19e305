/*
 * Keeps parameter descriptions in a list searched by parameter number, and gives an instance's
 * non-pure calls their default behaviour. setParamInfo has to run first for an index: the default,
 * element and group setters look the entry up and do nothing when it is absent. The instance half
 * mostly stores what it is handed in protected fields for a subclass to read.
 */
#include "ffgl/plugin_base.h"

#include <algorithm>

CFFGLPluginManager::CFFGLPluginManager(bool supportsTopLeftTextureOrientation)
    : topLeftTextureOrientation(supportsTopLeftTextureOrientation) {}

CFFGLPluginManager::~CFFGLPluginManager() = default;

const CFFGLPluginManager::ParamEntry* CFFGLPluginManager::parameter(uint32_t index) const {
    for (const ParamEntry& entry : registry) {
        if (entry.index == index) return &entry;
    }
    return nullptr;
}

// The pointer leads into the vector's storage, so a later setParamInfo that adds an entry can
// invalidate it.
CFFGLPluginManager::ParamEntry* CFFGLPluginManager::mutableParameter(uint32_t index) {
    for (ParamEntry& entry : registry) {
        if (entry.index == index) return &entry;
    }
    return nullptr;
}

void CFFGLPluginManager::setParamInfo(uint32_t index, const char* name, uint32_t type,
                                      float defaultValue) {
    // A standard default of 1.5 is stored as 1.0; other types keep the value they were given.
    if (type == ffgl::kTypeStandard) defaultValue = std::clamp(defaultValue, 0.0f, 1.0f);
    ParamEntry entry{index, name != nullptr ? name : "", type, defaultValue, "", {}, 0.0f, 1.0f};
    // Registering an index again replaces the whole entry in place: the count stays the same, but
    // its elements and group are emptied and must be added again.
    if (ParamEntry* existing = mutableParameter(index)) {
        *existing = std::move(entry);
    } else {
        registry.push_back(std::move(entry));
    }
}

void CFFGLPluginManager::overwriteParamDefault(uint32_t index, float defaultValue) {
    if (ParamEntry* entry = mutableParameter(index)) entry->defaultValue = defaultValue;
}

void CFFGLPluginManager::addParamElement(uint32_t index, const std::string& name, float value) {
    if (ParamEntry* entry = mutableParameter(index)) entry->elements.push_back({name, value});
}

void CFFGLPluginManager::setParamGroup(uint32_t index, const char* group) {
    if (ParamEntry* entry = mutableParameter(index)) entry->group = group != nullptr ? group : "";
}

CFFGLPlugin::CFFGLPlugin(bool supportsTopLeftTextureOrientation)
    : CFFGLPluginManager(supportsTopLeftTextureOrientation) {}

CFFGLPlugin::~CFFGLPlugin() = default;

void CFFGLPlugin::setTime(double time) { hostTime = time; }

// Both values are dropped here, so barPhase stays 0 unless a subclass sets it.
void CFFGLPlugin::setBeatInfo(float, float) {}

void CFFGLPlugin::setHostInfo(const char* name, const char* version) {
    hostName = name != nullptr ? name : "";
    hostVersion = version != nullptr ? version : "";
}

void CFFGLPlugin::setSampleRate(uint32_t rate) { sampleRate = rate; }

// Indices count from zero: with a maximum of 2, inputs 0 and 1 report 1 and input 2 reports
// kFailure.
uint32_t CFFGLPlugin::inputStatus(uint32_t inputIndex) {
    // 1: the input is in use.
    return inputIndex < maxInputs() ? 1u : ffgl::kFailure;
}

const char* CFFGLPlugin::textQuery() { return nullptr; }

void CFFGLPlugin::connect() { connected = true; }

void CFFGLPlugin::disconnect() { connected = false; }

uint32_t CFFGLPlugin::resize(const ffgl::Viewport* viewport) {
    if (viewport != nullptr) currentViewport = *viewport;
    return ffgl::kSuccess;
}
