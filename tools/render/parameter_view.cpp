/*
 * Reads a plugin's parameters into plain ParameterView records, prints them as a table and checks
 * the user's settings against them. Only describeParameters calls the plugin; formatParameters and
 * resolveSettings work from the vector it returned, so they need neither the plugin nor an
 * instance. The range test and the range quoted in error messages both come from rangeOf, which
 * keeps them in step. resolveSettings turns numbers and option names alike into name and value
 * pairs, and stops at the first setting it can't accept.
 */
#include "parameter_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace render {

namespace {

// Types without a case here come out as "other"; formatParameters prints the raw type number
// beside the word, so they can still be told apart.
const char* typeName(uint32_t type) {
    switch (type) {
        case ffgl::kTypeBoolean: return "switch";
        case ffgl::kTypeEvent: return "event";
        case ffgl::kTypeStandard: return "slider";
        case ffgl::kTypeOption: return "option";
        case ffgl::kTypeText: return "text";
        case ffgl::kTypeFile: return "file";
        default: return "other";
    }
}

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for bytes above 127.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// %g drops trailing zeros, so 1.0f prints as "1" and 0.5f as "0.5". It keeps six significant
// digits, which always fits the buffer.
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Exact, case-sensitive match; the first of two equal names wins. The pointer refers into the
// vector, so it holds only while that vector is alive and unchanged.
const ParameterView* findParameter(const std::vector<ParameterView>& parameters, const std::string& name) {
    for (const ParameterView& parameter : parameters)
        if (parameter.name == name) return &parameter;
    return nullptr;
}

std::string parameterNames(const std::vector<ParameterView>& parameters) {
    std::string names;
    for (const ParameterView& parameter : parameters) names += (names.empty() ? "" : ", ") + parameter.name;
    return names;
}

std::string optionNames(const ParameterView& parameter) {
    std::string names;
    for (const ParameterOption& option : parameter.options)
        names += (names.empty() ? "" : ", ") + option.name + " (" + number(option.value) + ")";
    return names;
}

// Sliders and switches travel as 0 to 1 through plugMain; an option list
// spans its options' values, and the plugin picks the option a value is at.
void rangeOf(const ParameterView& parameter, float& low, float& high) {
    low = 0.0f;
    high = 1.0f;
    // An option type with no options keeps 0 to 1. This return also keeps options[0] below from
    // being read on an empty vector.
    if (parameter.type != ffgl::kTypeOption || parameter.options.empty()) return;
    // Starts from the first option, not from 0 and 1, so the range is exactly what the options
    // span: values 2, 3 and 5 give 2 to 5, where starting at 0 would give 0 to 5.
    low = high = parameter.options[0].value;
    for (const ParameterOption& option : parameter.options) {
        low = std::min(low, option.value);
        high = std::max(high, option.value);
    }
}

std::string describeRange(const ParameterView& parameter) {
    float low = 0.0f;
    float high = 0.0f;
    rangeOf(parameter, low, high);
    std::string text = number(low) + " to " + number(high);
    if (parameter.type == ffgl::kTypeOption) text += ", or an option's name: " + optionNames(parameter);
    return text;
}

// Both ends are included, and NaN fails both comparisons. For an option list, a number between two
// options passes: with options at 0, 1 and 2, 1.5 is accepted.
bool inRange(const ParameterView& parameter, float value) {
    float low = 0.0f;
    float high = 0.0f;
    rangeOf(parameter, low, high);
    return value >= low && value <= high;
}

}  // namespace

std::vector<ParameterView> describeParameters(const host::PluginLibrary& plugin, ffgl::InstanceHandle instance) {
    std::vector<ParameterView> parameters;
    const uint32_t count = plugin.parameterCount();
    for (uint32_t index = 0; index < count; ++index) {
        ParameterView view;
        view.index = index;
        view.name = plugin.parameterName(index);
        view.type = plugin.parameterType(index);
        view.defaultValue = plugin.parameterDefault(index);
        view.group = plugin.parameterGroup(index);
        if (instance != nullptr) view.display = plugin.parameterDisplay(instance, index);
        // Elements are asked for on option parameters alone, so options stays empty for the other
        // types, and formatParameters relies on that to leave out the options line.
        if (view.type == ffgl::kTypeOption) {
            const uint32_t elements = plugin.elementCount(index);
            for (uint32_t element = 0; element < elements; ++element)
                view.options.push_back({plugin.elementName(index, element), plugin.elementValue(index, element)});
        }
        parameters.push_back(std::move(view));
    }
    return parameters;
}

std::string formatParameters(const std::vector<ParameterView>& parameters) {
    std::string text;
    // Holds just the fixed columns of one row; snprintf cuts a longer row at 511 characters. The
    // display, group and option texts are appended to the string instead, so their length is not
    // limited by it.
    char line[512];
    for (const ParameterView& parameter : parameters) {
        std::snprintf(line, sizeof line, "%2u  %-14s %-6s (type %3u)  default %-6s", parameter.index,
                      parameter.name.c_str(), typeName(parameter.type), parameter.type,
                      number(parameter.defaultValue).c_str());
        text += line;
        if (!parameter.display.empty()) text += "  shows \"" + parameter.display + "\"";
        if (!parameter.group.empty()) text += "  group \"" + parameter.group + "\"";
        text += "\n";
        if (!parameter.options.empty()) text += "      options: " + optionNames(parameter) + "\n";
    }
    return text;
}

bool resolveSettings(const std::vector<ParameterView>& parameters, const RenderArgs& args,
                     std::vector<std::pair<std::string, float>>& resolved, std::string& error) {
    // Cleared first so that pairs from an earlier call don't linger. After a failure it may still
    // hold the settings accepted before the bad one, so use it only when the result is true.
    resolved.clear();
    for (const auto& [name, value] : args.params) {
        const ParameterView* parameter = findParameter(parameters, name);
        if (parameter == nullptr) {
            error = "unknown parameter '" + name + "'; the plugin has: " + parameterNames(parameters);
            return false;
        }
        if (!inRange(*parameter, value)) {
            error = "--set " + name + "=" + number(value) + " is out of range: " + name + " takes " +
                    describeRange(*parameter);
            return false;
        }
        resolved.emplace_back(name, value);
    }
    for (const auto& [name, optionName] : args.optionNames) {
        const ParameterView* parameter = findParameter(parameters, name);
        if (parameter == nullptr) {
            error = "unknown parameter '" + name + "'; the plugin has: " + parameterNames(parameters);
            return false;
        }
        if (parameter->type != ffgl::kTypeOption) {
            // The fixed "0 to 1" matches what rangeOf gives for a type that is not an option list;
            // change them together.
            error = "--set " + name + ": '" + optionName + "' is not a finite number (" + name + " takes 0 to 1)";
            return false;
        }
        // Case is ignored on both sides, so "input alpha" finds "Input Alpha". If two options
        // differ only in case, the first one is taken.
        const auto option = std::find_if(parameter->options.begin(), parameter->options.end(),
                                         [&](const ParameterOption& o) { return lowered(o.name) == lowered(optionName); });
        if (option == parameter->options.end()) {
            error = "--set " + name + ": no option '" + optionName + "'; " + name + " takes " + describeRange(*parameter);
            return false;
        }
        resolved.emplace_back(name, option->value);
    }
    return true;
}

}  // namespace render
