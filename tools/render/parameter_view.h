// The plugin's parameters as a host sees them, asked through plugMain, and
// the command line's --set settings checked against them.
#pragma once

#include "render_args.h"

#include "host/plugin_library.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace render {

struct ParameterOption {
    std::string name;
    float value = 0.0f;
};

struct ParameterView {
    uint32_t index = 0;
    std::string name;
    uint32_t type = 0;
    float defaultValue = 0.0f;
    std::string group;
    std::string display;                  // empty when no instance was asked
    std::vector<ParameterOption> options;  // option lists only
};

// Everything the plugin answers about its parameters; display texts come
// from `instance` when one is given (they need one).
std::vector<ParameterView> describeParameters(const host::PluginLibrary& plugin, ffgl::InstanceHandle instance);

// The table --list-params prints.
std::string formatParameters(const std::vector<ParameterView>& parameters);

// Numeric settings checked against the parameter's range (0 to 1 for
// sliders and switches, the option values for option lists) and option
// names turned into their values. False with an error naming the setting.
bool resolveSettings(const std::vector<ParameterView>& parameters, const RenderArgs& args,
                     std::vector<std::pair<std::string, float>>& resolved, std::string& error);

}  // namespace render
