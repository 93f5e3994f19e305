// The host's way in: plugMain and SetLogCallback. A thin layer of forwarding:
// check the handle and the record, then forward to the instance. Bad input
// returns the failure code and never reaches effect code. Host thread only.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "ffgl/export.h"
#include "ffgl/plugin_base.h"
#include "gl/gl_api.h"
#include "base/log.h"

namespace {

using ffgl::Mixed;

// Constant-initialised, so registration from another file's static
// initialiser is safe whatever the initialisation order.
ffgl::PluginFactory pluginFactory = nullptr;
ffgl::PluginInfo pluginInfo = {};
ffgl::PluginExtendedInfo extendedInfo = {};
CFFGLPlugin* prototype = nullptr;
enum class LoaderState { Untried, Ready, Failed };
LoaderState glLoaderState = LoaderState::Untried;

Mixed fail() { return ffgl::mixedFromUint(ffgl::kFailure); }
Mixed succeed() { return ffgl::mixedFromUint(ffgl::kSuccess); }
Mixed uintResult(uint32_t value) { return ffgl::mixedFromUint(value); }
Mixed floatResult(float value) { return ffgl::mixedFromFloat(value); }
Mixed pointerResult(const void* pointer) { return ffgl::mixedFromPointer(pointer); }

CFFGLPlugin* createInstance() {
    if (pluginFactory == nullptr) return nullptr;
    try {
        return pluginFactory();
    } catch (const std::exception&) {
        return nullptr;
    }
}

CFFGLPlugin* ensurePrototype() {
    if (prototype == nullptr) prototype = createInstance();
    return prototype;
}

bool isTextType(uint32_t type) { return type == ffgl::kTypeText || type == ffgl::kTypeFile; }

bool ensureGlLoader() {
    if (glLoaderState == LoaderState::Untried) {
        glLoaderState = loadGlEntryPoints() ? LoaderState::Ready : LoaderState::Failed;
    }
    return glLoaderState == LoaderState::Ready;
}

// Copies the prototype's registered defaults into a new instance, through the
// same operations a host's own parameter sets go through.
bool applyDefaults(CFFGLPlugin& instance, const CFFGLPlugin& source) {
    for (uint32_t index = 0; index < source.parameterCount(); ++index) {
        const CFFGLPluginManager::ParamEntry* entry = source.parameter(index);
        if (entry == nullptr) continue;
        const uint32_t result = isTextType(entry->type)
                                    ? instance.setTextParameter(index, "")
                                    : instance.setFloatParameter(index, entry->defaultValue);
        if (result != ffgl::kSuccess) return false;
    }
    return true;
}

Mixed instantiateGL(const ffgl::Viewport* viewport) {
    if (viewport == nullptr) return fail();
    const CFFGLPlugin* defaults = ensurePrototype();
    if (defaults == nullptr) return fail();
    CFFGLPlugin* instance = createInstance();
    if (instance == nullptr) return fail();
    if (!applyDefaults(*instance, *defaults) || !ensureGlLoader()) {
        delete instance;
        return fail();
    }
    if (instance->initGL(viewport) != ffgl::kSuccess) {
        instance->deinitGL();
        delete instance;
        return fail();
    }
    return pointerResult(instance);
}

Mixed deinstantiateGL(CFFGLPlugin* instance) {
    if (instance->isConnected()) instance->disconnect();
    instance->deinitGL();
    delete instance;
    return succeed();
}

Mixed setParameter(CFFGLPlugin* instance, const ffgl::SetParameterRecord* record) {
    if (record == nullptr) return fail();
    const CFFGLPluginManager::ParamEntry* entry = instance->parameter(record->index);
    if (entry != nullptr && isTextType(entry->type)) {
        return uintResult(instance->setTextParameter(
            record->index, static_cast<const char*>(record->value.pointerValue)));
    }
    return uintResult(instance->setFloatParameter(record->index, ffgl::floatFromMixed(record->value)));
}

Mixed getParameter(CFFGLPlugin* instance, uint32_t index) {
    const CFFGLPluginManager::ParamEntry* entry = instance->parameter(index);
    if (entry != nullptr && isTextType(entry->type)) {
        return pointerResult(instance->textParameter(index));
    }
    return floatResult(instance->floatParameter(index));
}

Mixed processFrame(CFFGLPlugin* instance, const ffgl::FrameRecord* frame) {
    if (frame == nullptr) return fail();
    if (!instance->isConnected()) instance->connect();
    return uintResult(instance->processOpenGL(frame));
}

Mixed pluginCapability(uint32_t capability) {
    switch (capability) {
        case ffgl::kCapProcessOpenGL:
        case ffgl::kCapMinimumInputFrames:  // one input frame, no more, no less
        case ffgl::kCapMaximumInputFrames:
            return uintResult(1);
        default:
            return uintResult(0);
    }
}

// Registry the element and group queries read: the named instance's, or the
// prototype's when the host passes no handle.
const CFFGLPluginManager* registryFor(CFFGLPlugin* instance) {
    return instance != nullptr ? instance : ensurePrototype();
}

const CFFGLPluginManager::ParamEntry* entryFor(CFFGLPlugin* instance, uint32_t index) {
    const CFFGLPluginManager* registry = registryFor(instance);
    return registry != nullptr ? registry->parameter(index) : nullptr;
}

const CFFGLPluginManager::Element* elementFor(CFFGLPlugin* instance, const ffgl::ElementRecord* record) {
    if (record == nullptr) return nullptr;
    const CFFGLPluginManager::ParamEntry* entry = entryFor(instance, record->parameterIndex);
    if (entry == nullptr || record->elementIndex >= entry->elements.size()) return nullptr;
    return &entry->elements[record->elementIndex];
}

Mixed parameterGroup(const ffgl::GroupRecord* record) {
    if (record == nullptr || record->buffer == nullptr || record->bufferSize == 0) return fail();
    const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, record->parameterIndex);
    if (entry == nullptr) return fail();
    const size_t length = std::min<size_t>(entry->group.size(), record->bufferSize - 1);
    std::memcpy(record->buffer, entry->group.data(), length);
    record->buffer[length] = '\0';
    return succeed();
}

Mixed parameterRange(ffgl::RangeRecord* record) {
    if (record == nullptr) return fail();
    const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, record->parameterIndex);
    if (entry == nullptr) return fail();
    record->minimum = entry->minimum;
    record->maximum = entry->maximum;
    return succeed();
}

// Codes answered without an instance.
Mixed globalCall(uint32_t code, Mixed input, bool& handled) {
    handled = true;
    switch (code) {
        case ffgl::kGetInfo: return pointerResult(&pluginInfo);
        case ffgl::kGetExtendedInfo: return pointerResult(&extendedInfo);
        case ffgl::kInitialiseV2: return ensurePrototype() != nullptr ? succeed() : fail();
        case ffgl::kDeinitialise:
            delete prototype;
            prototype = nullptr;
            return succeed();
        case ffgl::kGetPluginCaps: return pluginCapability(input.uintValue);
        case ffgl::kEnablePluginCap: return fail();
        case ffgl::kInstantiateGL:
            return instantiateGL(static_cast<const ffgl::Viewport*>(input.pointerValue));
        case ffgl::kGetNumParameters: {
            const CFFGLPlugin* proto = ensurePrototype();
            return proto != nullptr ? uintResult(proto->parameterCount()) : fail();
        }
        case ffgl::kGetParameterName: {
            const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, input.uintValue);
            return entry != nullptr ? pointerResult(entry->name.c_str()) : fail();
        }
        case ffgl::kGetParameterDefault: {
            const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, input.uintValue);
            return entry != nullptr ? floatResult(entry->defaultValue) : fail();
        }
        case ffgl::kGetParameterType: {
            const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, input.uintValue);
            return entry != nullptr ? uintResult(entry->type) : fail();
        }
        case ffgl::kGetPluginShortName: {
            CFFGLPlugin* proto = ensurePrototype();
            return proto != nullptr ? pointerResult(proto->textQuery()) : fail();
        }
        case ffgl::kGetRange: return parameterRange(static_cast<ffgl::RangeRecord*>(input.pointerValue));
        case ffgl::kGetParameterGroup:
            return parameterGroup(static_cast<const ffgl::GroupRecord*>(input.pointerValue));
        default: handled = false; return fail();
    }
}

// Codes that read the registry of an instance or, without one, the prototype.
Mixed elementCall(uint32_t code, Mixed input, CFFGLPlugin* instance, bool& handled) {
    handled = true;
    switch (code) {
        case ffgl::kGetNumParameterElements: {
            const CFFGLPluginManager::ParamEntry* entry = entryFor(instance, input.uintValue);
            return entry != nullptr ? uintResult(static_cast<uint32_t>(entry->elements.size())) : fail();
        }
        case ffgl::kGetParameterElementName: {
            const auto* element = elementFor(instance, static_cast<const ffgl::ElementRecord*>(input.pointerValue));
            return element != nullptr ? pointerResult(element->name.c_str()) : fail();
        }
        case ffgl::kGetParameterElementValue: {
            const auto* element = elementFor(instance, static_cast<const ffgl::ElementRecord*>(input.pointerValue));
            return element != nullptr ? floatResult(element->value) : fail();
        }
        default: handled = false; return fail();
    }
}

// Codes that need an instance; the caller has checked the handle.
Mixed instanceCall(uint32_t code, Mixed input, CFFGLPlugin* instance) {
    switch (code) {
        case ffgl::kGetParameterDisplay: return pointerResult(instance->parameterDisplay(input.uintValue));
        case ffgl::kSetParameter:
            return setParameter(instance, static_cast<const ffgl::SetParameterRecord*>(input.pointerValue));
        case ffgl::kGetParameter: return getParameter(instance, input.uintValue);
        case ffgl::kGetInputStatus: return uintResult(instance->inputStatus(input.uintValue));
        case ffgl::kProcessOpenGL:
            return processFrame(instance, static_cast<const ffgl::FrameRecord*>(input.pointerValue));
        case ffgl::kDeinstantiateGL: return deinstantiateGL(instance);
        case ffgl::kSetTime: {
            const double* time = static_cast<const double*>(input.pointerValue);
            if (time == nullptr) return fail();
            instance->setTime(*time);
            return succeed();
        }
        case ffgl::kConnect: instance->connect(); return succeed();
        case ffgl::kDisconnect: instance->disconnect(); return succeed();
        case ffgl::kResize: {
            const auto* viewport = static_cast<const ffgl::Viewport*>(input.pointerValue);
            if (viewport == nullptr) return fail();
            return uintResult(instance->resize(viewport));
        }
        case ffgl::kSetBeatInfo: {
            const auto* beat = static_cast<const ffgl::BeatInfo*>(input.pointerValue);
            if (beat == nullptr) return fail();
            instance->setBeatInfo(beat->bpm, beat->barPhase);
            return succeed();
        }
        case ffgl::kSetHostInfo: {
            const auto* info = static_cast<const ffgl::HostInfo*>(input.pointerValue);
            if (info == nullptr) return fail();
            instance->setHostInfo(info->name, info->version);
            return succeed();
        }
        case ffgl::kSetSampleRate: instance->setSampleRate(input.uintValue); return succeed();
        default: return fail();
    }
}

bool needsInstance(uint32_t code) {
    switch (code) {
        case ffgl::kGetParameterDisplay: case ffgl::kSetParameter: case ffgl::kGetParameter:
        case ffgl::kGetInputStatus: case ffgl::kProcessOpenGL: case ffgl::kDeinstantiateGL:
        case ffgl::kSetTime: case ffgl::kConnect: case ffgl::kDisconnect: case ffgl::kResize:
        case ffgl::kSetBeatInfo: case ffgl::kSetHostInfo: case ffgl::kSetSampleRate:
            return true;
        default:
            return false;
    }
}

// Codes whose answers come from registry fields left at their defaults:
// empty texts, no file extensions, no thumbnail, no pending events.
bool isDefaultQuery(uint32_t code) {
    return code == 32 || code == 37 || (code >= 42 && code <= 48) || code == ffgl::kLastCode;
}

Mixed dispatch(uint32_t code, Mixed input, CFFGLPlugin* instance) {
    bool handled = false;
    Mixed result = globalCall(code, input, handled);
    if (handled) return result;
    result = elementCall(code, input, instance, handled);
    if (handled) return result;
    if (needsInstance(code)) return instance != nullptr ? instanceCall(code, input, instance) : fail();
    if (isDefaultQuery(code)) return uintResult(0);
    return fail();
}

// Copies at most fieldSize characters; the field is not NUL-terminated when full.
void copyFixedField(char* field, size_t fieldSize, const char* text) {
    std::memset(field, 0, fieldSize);
    if (text != nullptr) std::memcpy(field, text, std::min(std::strlen(text), fieldSize));
}

}  // namespace

namespace ffgl {

void registerPlugin(const PluginRegistration& registration) {
    pluginFactory = registration.factory;
    pluginInfo.apiMajorVersion = registration.apiMajor;
    pluginInfo.apiMinorVersion = registration.apiMinor;
    copyFixedField(pluginInfo.uniqueId, sizeof pluginInfo.uniqueId, registration.uniqueId);
    copyFixedField(pluginInfo.name, sizeof pluginInfo.name, registration.name);
    pluginInfo.pluginType = registration.pluginType;
    extendedInfo.pluginMajorVersion = registration.pluginMajor;
    extendedInfo.pluginMinorVersion = registration.pluginMinor;
    extendedInfo.description = registration.description;
    extendedInfo.about = registration.about;
    extendedInfo.extendedDataSize = 0;
    extendedInfo.extendedData = nullptr;
}

}  // namespace ffgl

QORFX_EXPORT ffgl::Mixed plugMain(uint32_t functionCode, ffgl::Mixed input, ffgl::InstanceHandle instance) {
    try {
        return dispatch(functionCode, input, static_cast<CFFGLPlugin*>(instance));
    } catch (...) {
        // Nothing may unwind into the host.
        return fail();
    }
}

QORFX_EXPORT void SetLogCallback(ffgl::LogCallback callback) { fx::setHostLogCallback(callback); }
