/*
 * Registers the active effect as an FFGL plugin at load time and keeps the parameters of each
 * instance. The constructor joins the effect's own rows and the shared ones into paramTable, and a
 * row's position there is the index the host passes to the set, get and display calls. paramValues
 * runs parallel to it, so one bounds check serves both. Registration reads those values and adds
 * the option elements, which setFloatParameter later counts to find its upper limit.
 */
#include "plugin/fx_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/log.h"

namespace {

uint32_t ffglType(ParamType type) {
    switch (type) {
        case ParamType::Bool: return ffgl::kTypeBoolean;
        case ParamType::Event: return ffgl::kTypeEvent;
        case ParamType::Option: return ffgl::kTypeOption;
        case ParamType::Float: break;
    }
    return ffgl::kTypeStandard;
}

CFFGLPlugin* createFxPlugin() { return new FxPlugin(); }

// The plugin information is registered while static data is initialised,
// before a host can call plugMain.
struct PluginInfoRegistration {
    PluginInfoRegistration() {
        // The activeEffect pointer holds an address constant, so it is set before any dynamic
        // initialisation runs; the descriptor fields read through it must be ready just as early.
        ffgl::registerPlugin({createFxPlugin, activeEffect->code, activeEffect->name, 2, 1, 1, 0,
                              ffgl::kPluginTypeEffect, activeEffect->description,
                              "Qor FX: live visuals for the stage"});
    }
} const pluginInfoRegistration;

}  // namespace

// Gives one name more than there are bars, so the result is never empty: null or "" yields one
// empty name, and "a||b" yields "a", "" and "b".
std::vector<std::string> splitOptions(const char* options) {
    std::vector<std::string> names;
    const char* text = options != nullptr ? options : "";
    for (;;) {
        const char* bar = std::strchr(text, '|');
        if (bar == nullptr) {
            names.emplace_back(text);
            return names;
        }
        names.emplace_back(text, static_cast<size_t>(bar - text));
        text = bar + 1;
    }
}

void formatParamDisplay(const ParamDescriptor& row, float value, char* out, size_t outSize) {
    if (row.type != ParamType::Float || row.display == nullptr) {
        std::snprintf(out, outSize, "%.2f", static_cast<double>(value));
        return;
    }
    float minimum = 0.0f;
    float maximum = 1.0f;
    char format[48] = "%.2f";
    const int read = std::sscanf(row.display, "%f|%f|", &minimum, &maximum);
    if (read == 2) {
        const char* firstBar = std::strchr(row.display, '|');
        // sscanf reports 2 even when the closing bar is absent, so the bar is looked up
        // separately. "0|200|%.0f ms" shows 0.25 as "50 ms", while "0|10" keeps "%.2f" and shows
        // 0.5 as "5.00".
        const char* secondBar = firstBar != nullptr ? std::strchr(firstBar + 1, '|') : nullptr;
        if (secondBar != nullptr) {
            std::snprintf(format, sizeof format, "%s", secondBar + 1);
        }
    }
    const float shown = minimum + (maximum - minimum) * value;
    // The format comes from our own constant descriptor table, never the host.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(out, outSize, format, static_cast<double>(shown));
#pragma GCC diagnostic pop
}

float barPhaseFraction(float phase, float previous) {
    if (!std::isfinite(phase) || std::fabs(phase) >= 1000000.0f) return previous;
    const float fraction = phase - std::floor(phase);
    // 3.25 gives 0.25 and -0.25 gives 0.75. A tiny negative phase can round up to exactly 1.0 in
    // float, which becomes 0 to keep the result below 1.
    return (fraction >= 0.0f && fraction < 1.0f) ? fraction : 0.0f;
}

FxPlugin::FxPlugin() : CFFGLPlugin(false) {
    setMinInputs(1);
    setMaxInputs(1);

    paramTable.assign(activeEffect->params, activeEffect->params + activeEffect->paramCount);
    mixIndex = static_cast<int32_t>(paramTable.size());
    paramTable.push_back(kMixParam);
    if ((activeEffect->flags & kUsesSubject) != 0) {
        personIndex = static_cast<int32_t>(paramTable.size());
        paramTable.push_back(kPersonParam);
        edgeSoftIndex = static_cast<int32_t>(paramTable.size());
        paramTable.push_back(kEdgeSoftParam);
    }
    // Values must be filled before registration: registerParameter reads a Float default through
    // floatParameter, which returns 0 for an index paramValues does not yet hold.
    for (const ParamDescriptor& row : paramTable) paramValues.push_back(row.defaultValue);
    for (uint32_t index = 0; index < paramTable.size(); ++index) {
        registerParameter(index, paramTable[index]);
    }
    effectObject.reset(activeEffect->factory());
}

// Member order alone would destroy the clock, the mask and the copy program before the effect, as
// they are declared after it.
FxPlugin::~FxPlugin() {
    // The effect goes first; nothing here calls GL (teardown already did).
    effectObject.reset();
}

void FxPlugin::registerParameter(uint32_t index, const ParamDescriptor& row) {
    switch (row.type) {
        case ParamType::Float:
            setParamInfo(index, row.name, ffgl::kTypeStandard, floatParameter(index));
            overwriteParamDefault(index, row.defaultValue);
            break;
        case ParamType::Bool:
            setParamInfo(index, row.name, ffgl::kTypeBoolean, row.defaultValue > 0.5f ? 1.0f : 0.0f);
            break;
        case ParamType::Event:
            setParamInfo(index, row.name, ffgl::kTypeEvent, 0.0f);
            break;
        case ParamType::Option: {
            setParamInfo(index, row.name, ffglType(row.type), row.defaultValue);
            const std::vector<std::string> names = splitOptions(row.options);
            for (size_t element = 0; element < names.size(); ++element) {
                addParamElement(index, names[element], static_cast<float>(element));
            }
            break;
        }
    }
    if (row.group != nullptr && row.group[0] != '\0') setParamGroup(index, row.group);
}

uint32_t FxPlugin::setFloatParameter(uint32_t index, float value) {
    if (index >= paramValues.size()) return ffgl::kFailure;
    if (!std::isfinite(value)) return ffgl::kFailure;
    float upper = 1.0f;
    if (paramTable[index].type == ParamType::Option) {
        const ParamEntry* entry = parameter(index);
        const float count = entry != nullptr ? static_cast<float>(entry->elements.size()) : 0.0f;
        // Option values are element numbers: with four elements 5 is stored as 3. An option
        // without elements accepts only 0.
        upper = std::max(count - 1.0f, 0.0f);
    }
    paramValues[index] = std::clamp(value, 0.0f, upper);
    return ffgl::kSuccess;
}

uint32_t FxPlugin::setTextParameter(uint32_t, const char*) { return ffgl::kFailure; }

float FxPlugin::floatParameter(uint32_t index) {
    return index < paramValues.size() ? paramValues[index] : 0.0f;
}

const char* FxPlugin::textParameter(uint32_t) { return ""; }

// The returned text lives in the instance's own buffer, so the next call overwrites it; an unknown
// index gives an empty string.
const char* FxPlugin::parameterDisplay(uint32_t index) {
    displayText[0] = '\0';
    if (index >= paramValues.size()) return displayText;
    formatParamDisplay(paramTable[index], paramValues[index], displayText, sizeof displayText);
    return displayText;
}

void FxPlugin::setBeatInfo(float, float phase) { barPhase = barPhaseFraction(phase, barPhase); }
