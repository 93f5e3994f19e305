// The host's way in: plugMain and SetLogCallback. A thin layer of forwarding:
// one table (kRoutes) says for every function code whether it needs an
// instance and which handler answers it; a handler casts the input, checks
// the record and forwards to the instance or the registry. Bad input returns
// the failure code and never reaches effect code. Host thread only.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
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

// The record a code's input points at; null when the host passed none.
template <typename Record>
Record* recordIn(Mixed input) {
    return static_cast<Record*>(input.pointerValue);
}

// The handlers, one per code: the input as the code defines it, then the
// forward. Those of codes that need an instance are only called with one.
using Handler = Mixed (*)(Mixed input, CFFGLPlugin* instance);

// The plugin's information and set-up, and instance creation: a handle, if
// the host passes one, is ignored.
Mixed onGetInfo(Mixed, CFFGLPlugin*) { return pointerResult(&pluginInfo); }
Mixed onGetExtendedInfo(Mixed, CFFGLPlugin*) { return pointerResult(&extendedInfo); }
Mixed onInitialiseV2(Mixed, CFFGLPlugin*) { return ensurePrototype() != nullptr ? succeed() : fail(); }
Mixed onDeinitialise(Mixed, CFFGLPlugin*) {
    delete prototype;
    prototype = nullptr;
    return succeed();
}
Mixed onGetPluginCaps(Mixed input, CFFGLPlugin*) { return pluginCapability(input.uintValue); }
// The one capability a host may enable is not offered.
Mixed onEnablePluginCap(Mixed, CFFGLPlugin*) { return fail(); }
Mixed onInstantiateGL(Mixed input, CFFGLPlugin*) { return instantiateGL(recordIn<const ffgl::Viewport>(input)); }
Mixed onGetPluginShortName(Mixed, CFFGLPlugin*) {
    CFFGLPlugin* proto = ensurePrototype();
    return proto != nullptr ? pointerResult(proto->textQuery()) : fail();
}

// The parameter registry, always the prototype's.
Mixed onGetNumParameters(Mixed, CFFGLPlugin*) {
    const CFFGLPlugin* proto = ensurePrototype();
    return proto != nullptr ? uintResult(proto->parameterCount()) : fail();
}
Mixed onGetParameterName(Mixed input, CFFGLPlugin*) {
    const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, input.uintValue);
    return entry != nullptr ? pointerResult(entry->name.c_str()) : fail();
}
Mixed onGetParameterDefault(Mixed input, CFFGLPlugin*) {
    const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, input.uintValue);
    return entry != nullptr ? floatResult(entry->defaultValue) : fail();
}
Mixed onGetParameterType(Mixed input, CFFGLPlugin*) {
    const CFFGLPluginManager::ParamEntry* entry = entryFor(nullptr, input.uintValue);
    return entry != nullptr ? uintResult(entry->type) : fail();
}
Mixed onGetRange(Mixed input, CFFGLPlugin*) { return parameterRange(recordIn<ffgl::RangeRecord>(input)); }
Mixed onGetParameterGroup(Mixed input, CFFGLPlugin*) {
    return parameterGroup(recordIn<const ffgl::GroupRecord>(input));
}

// Parameter elements: the registry of the named instance, or the
// prototype's when the host passes no handle.
Mixed onGetNumParameterElements(Mixed input, CFFGLPlugin* instance) {
    const CFFGLPluginManager::ParamEntry* entry = entryFor(instance, input.uintValue);
    return entry != nullptr ? uintResult(static_cast<uint32_t>(entry->elements.size())) : fail();
}
Mixed onGetParameterElementName(Mixed input, CFFGLPlugin* instance) {
    const auto* element = elementFor(instance, recordIn<const ffgl::ElementRecord>(input));
    return element != nullptr ? pointerResult(element->name.c_str()) : fail();
}
Mixed onGetParameterElementValue(Mixed input, CFFGLPlugin* instance) {
    const auto* element = elementFor(instance, recordIn<const ffgl::ElementRecord>(input));
    return element != nullptr ? floatResult(element->value) : fail();
}

// The instance's own operations; a record the code dereferences is checked
// for null first.
Mixed onGetParameterDisplay(Mixed input, CFFGLPlugin* instance) {
    return pointerResult(instance->parameterDisplay(input.uintValue));
}
Mixed onSetParameter(Mixed input, CFFGLPlugin* instance) {
    return setParameter(instance, recordIn<const ffgl::SetParameterRecord>(input));
}
Mixed onGetParameter(Mixed input, CFFGLPlugin* instance) { return getParameter(instance, input.uintValue); }
Mixed onGetInputStatus(Mixed input, CFFGLPlugin* instance) {
    return uintResult(instance->inputStatus(input.uintValue));
}
Mixed onProcessOpenGL(Mixed input, CFFGLPlugin* instance) {
    return processFrame(instance, recordIn<const ffgl::FrameRecord>(input));
}
Mixed onDeinstantiateGL(Mixed, CFFGLPlugin* instance) { return deinstantiateGL(instance); }
Mixed onSetTime(Mixed input, CFFGLPlugin* instance) {
    const double* time = recordIn<const double>(input);
    if (time == nullptr) return fail();
    instance->setTime(*time);
    return succeed();
}
Mixed onConnect(Mixed, CFFGLPlugin* instance) {
    instance->connect();
    return succeed();
}
Mixed onDisconnect(Mixed, CFFGLPlugin* instance) {
    instance->disconnect();
    return succeed();
}
Mixed onResize(Mixed input, CFFGLPlugin* instance) {
    const auto* viewport = recordIn<const ffgl::Viewport>(input);
    if (viewport == nullptr) return fail();
    return uintResult(instance->resize(viewport));
}
Mixed onSetBeatInfo(Mixed input, CFFGLPlugin* instance) {
    const auto* beat = recordIn<const ffgl::BeatInfo>(input);
    if (beat == nullptr) return fail();
    instance->setBeatInfo(beat->bpm, beat->barPhase);
    return succeed();
}
Mixed onSetHostInfo(Mixed input, CFFGLPlugin* instance) {
    const auto* info = recordIn<const ffgl::HostInfo>(input);
    if (info == nullptr) return fail();
    instance->setHostInfo(info->name, info->version);
    return succeed();
}
Mixed onSetSampleRate(Mixed input, CFFGLPlugin* instance) {
    instance->setSampleRate(input.uintValue);
    return succeed();
}

// Queries whose answers come from registry fields left at their defaults:
// empty texts, no file extensions, no thumbnail, no pending events.
Mixed onDefaultedQuery(Mixed, CFFGLPlugin*) { return uintResult(0); }

enum class Needs { Nothing, Instance };

struct Route {
    ffgl::Code code;
    Needs needs;
    Handler handler;
};

// The one list of the codes the plugin answers: whether each needs an
// instance, and its handler. Codes not listed fail, among them the frame and
// instance codes from before GL.
constexpr Route kRoutes[] = {
    {ffgl::kGetInfo, Needs::Nothing, onGetInfo},
    {ffgl::kGetExtendedInfo, Needs::Nothing, onGetExtendedInfo},
    {ffgl::kInitialiseV2, Needs::Nothing, onInitialiseV2},
    {ffgl::kDeinitialise, Needs::Nothing, onDeinitialise},
    {ffgl::kGetPluginCaps, Needs::Nothing, onGetPluginCaps},
    {ffgl::kEnablePluginCap, Needs::Nothing, onEnablePluginCap},
    {ffgl::kInstantiateGL, Needs::Nothing, onInstantiateGL},
    {ffgl::kGetPluginShortName, Needs::Nothing, onGetPluginShortName},
    {ffgl::kGetNumParameters, Needs::Nothing, onGetNumParameters},
    {ffgl::kGetParameterName, Needs::Nothing, onGetParameterName},
    {ffgl::kGetParameterDefault, Needs::Nothing, onGetParameterDefault},
    {ffgl::kGetParameterType, Needs::Nothing, onGetParameterType},
    {ffgl::kGetRange, Needs::Nothing, onGetRange},
    {ffgl::kGetParameterGroup, Needs::Nothing, onGetParameterGroup},
    {ffgl::kGetNumParameterElements, Needs::Nothing, onGetNumParameterElements},
    {ffgl::kGetParameterElementName, Needs::Nothing, onGetParameterElementName},
    {ffgl::kGetParameterElementValue, Needs::Nothing, onGetParameterElementValue},
    {ffgl::kGetParameterDisplay, Needs::Instance, onGetParameterDisplay},
    {ffgl::kSetParameter, Needs::Instance, onSetParameter},
    {ffgl::kGetParameter, Needs::Instance, onGetParameter},
    {ffgl::kGetInputStatus, Needs::Instance, onGetInputStatus},
    {ffgl::kProcessOpenGL, Needs::Instance, onProcessOpenGL},
    {ffgl::kDeinstantiateGL, Needs::Instance, onDeinstantiateGL},
    {ffgl::kSetTime, Needs::Instance, onSetTime},
    {ffgl::kConnect, Needs::Instance, onConnect},
    {ffgl::kDisconnect, Needs::Instance, onDisconnect},
    {ffgl::kResize, Needs::Instance, onResize},
    {ffgl::kSetBeatInfo, Needs::Instance, onSetBeatInfo},
    {ffgl::kSetHostInfo, Needs::Instance, onSetHostInfo},
    {ffgl::kSetSampleRate, Needs::Instance, onSetSampleRate},
    {ffgl::kDefaultedQuery32, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery37, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery42, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery43, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery44, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery45, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery46, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery47, Needs::Nothing, onDefaultedQuery},
    {ffgl::kDefaultedQuery48, Needs::Nothing, onDefaultedQuery},
    {ffgl::kLastCode, Needs::Nothing, onDefaultedQuery},
};

// A code listed twice would leave its second row dead, and a reader of the
// table could not tell which one holds; the build refuses it.
constexpr bool eachCodeRoutedOnce() {
    for (size_t i = 0; i < std::size(kRoutes); ++i) {
        for (size_t j = i + 1; j < std::size(kRoutes); ++j) {
            if (kRoutes[i].code == kRoutes[j].code) return false;
        }
    }
    return true;
}
static_assert(eachCodeRoutedOnce(), "a function code is routed at most once");

const Route* routeOf(uint32_t code) {
    for (const Route& route : kRoutes) {
        if (route.code == code) return &route;
    }
    return nullptr;
}

Mixed dispatch(uint32_t code, Mixed input, CFFGLPlugin* instance) {
    const Route* route = routeOf(code);
    if (route == nullptr) return fail();
    if (route->needs == Needs::Instance && instance == nullptr) return fail();
    return route->handler(input, instance);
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
