// What the still and the clip halves of qorfx-render share.
#include "clip_command.h"

#include <cstdio>

namespace render {

float paramValue(const std::vector<std::pair<std::string, float>>& params, const std::string& name, float fallback) {
    float value = fallback;
    // The loop runs to the end instead of stopping at the first match, so a repeated setting takes
    // its last value: 0.2 followed by 0.7 gives 0.7.
    for (const auto& [setting, number] : params)
        if (setting == name) value = number;
    return value;
}

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qorfx-render: %s\n", message.c_str());
    if (code == kExitUsage) std::fprintf(stderr, "(qorfx-render --help shows the usage)\n");
    return code;
}

contract::PersonMode personMode(const std::vector<std::pair<std::string, float>>& params) {
    // Auto is turned into its float value first, so a missing setting goes through the same
    // decoding as one that was given.
    const float autoValue = contract::personValue(contract::PersonMode::Auto);
    return contract::personModeFromValue(paramValue(params, contract::kPersonParamName, autoValue));
}

std::vector<std::string> texturesToAwait(const host::PluginLibrary& plugin,
                                         const std::vector<std::pair<std::string, float>>& params,
                                         bool inputIsTransparent) {
    const contract::LibraryAnalyses analyses = plugin.analyses();
    std::vector<std::string> labels;
    if (analyses.depth) labels.push_back(contract::kDepthMapLabel);
    const contract::PersonMode mode = personMode(params);
    // The input's own alpha replaces the analysis here. Auto therefore gives a mask label for an
    // opaque input but none for a transparent one, while Input Alpha gives none for either.
    const bool followsAlpha = mode == contract::PersonMode::InputAlpha ||
                              (mode == contract::PersonMode::Auto && inputIsTransparent);
    if (analyses.person && mode != contract::PersonMode::WholeFrame && !followsAlpha)
        labels.push_back(contract::kPersonMaskLabel);
    return labels;
}

}  // namespace render
