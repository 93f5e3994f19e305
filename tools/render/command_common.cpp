// What the still and the clip halves of qorfx-render share.
#include "clip_command.h"

#include <cstdio>

namespace render {

const char* const kDepthMapLabel = "depth-map";
const char* const kPersonMaskLabel = "person-mask";

float paramValue(const std::vector<std::pair<std::string, float>>& params, const std::string& name, float fallback) {
    float value = fallback;
    for (const auto& [setting, number] : params)
        if (setting == name) value = number;
    return value;
}

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qorfx-render: %s\n", message.c_str());
    if (code == kExitUsage) std::fprintf(stderr, "(qorfx-render --help shows the usage)\n");
    return code;
}

bool wantsPersonMask(const std::vector<std::pair<std::string, float>>& params) {
    return paramValue(params, "Person", 0.0f) < 2.5f;
}

}  // namespace render
