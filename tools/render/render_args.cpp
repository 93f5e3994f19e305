#include "render_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace render {

namespace {

constexpr int kMaxSide = 16384;
constexpr int kMaxFrames = 100000;
constexpr int kMaxIntervalMs = 60000;
constexpr int kMaxWaitMs = 600000;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Whole text must be the number; strtol alone accepts "12abc".
bool parseInt(const std::string& text, int minimum, int maximum, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < minimum || value > maximum) return false;
    out = static_cast<int>(value);
    return true;
}

bool parseFloat(const std::string& text, float& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Option value for `flag` at args[i + 1]; advances i.
bool takeValue(const std::vector<std::string>& args, size_t& i, std::string& value, std::string& error) {
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value";
        return false;
    }
    value = args[++i];
    return true;
}

bool parseOption(const std::vector<std::string>& args, size_t& i, RenderArgs& out, std::string& error) {
    const std::string flag = args[i];
    std::string value;
    if (!takeValue(args, i, value, error)) return false;
    if (flag == "-o" || flag == "--output") {
        out.outputPath = value;
    } else if (flag == "--depth-out") {
        out.depthOutPath = value;
    } else if (flag == "--mask-out") {
        out.maskOutPath = value;
    } else if (flag == "--wait-ms") {
        if (!parseInt(value, 0, kMaxWaitMs, out.waitMs)) {
            error = "--wait-ms wants a whole number from 0 to " + std::to_string(kMaxWaitMs) + ", got '" + value + "'";
            return false;
        }
    } else if (flag == "--plugin") {
        out.pluginPath = value;
    } else if (flag == "--set") {
        std::pair<std::string, float> setting;
        if (!parseParameterSetting(value, setting, error)) return false;
        out.params.push_back(setting);
    } else if (flag == "--frames") {
        if (!parseInt(value, 1, kMaxFrames, out.frames)) {
            error = "--frames wants a whole number from 1 to " + std::to_string(kMaxFrames) + ", got '" + value + "'";
            return false;
        }
    } else if (flag == "--interval-ms") {
        if (!parseInt(value, 0, kMaxIntervalMs, out.intervalMs)) {
            error = "--interval-ms wants a whole number from 0 to " + std::to_string(kMaxIntervalMs) + ", got '" +
                    value + "'";
            return false;
        }
    } else if (flag == "--size") {
        return parseSize(value, out.width, out.height, error);
    } else {
        error = "unknown option " + flag;
        return false;
    }
    return true;
}

bool isFlagWithoutValue(const std::string& arg, RenderArgs& out) {
    if (arg == "-h" || arg == "--help") {
        out.showHelp = true;
        return true;
    }
    if (arg == "--list") {
        out.listParameters = true;
        return true;
    }
    return false;
}

}  // namespace

bool parseParameterSetting(const std::string& text, std::pair<std::string, float>& out, std::string& error) {
    const size_t equals = text.find('=');
    const std::string name = equals == std::string::npos ? "" : trimmed(text.substr(0, equals));
    if (name.empty()) {
        error = "--set wants \"Name=value\", got '" + text + "'";
        return false;
    }
    const std::string valueText = trimmed(text.substr(equals + 1));
    float value = 0.0f;
    if (!parseFloat(valueText, value)) {
        error = "--set " + name + ": '" + valueText + "' is not a finite number";
        return false;
    }
    out = {name, value};
    return true;
}

bool parseSize(const std::string& text, int& width, int& height, std::string& error) {
    const size_t x = text.find_first_of("xX");
    int parsedWidth = 0;
    int parsedHeight = 0;
    if (x == std::string::npos || !parseInt(text.substr(0, x), 1, kMaxSide, parsedWidth) ||
        !parseInt(text.substr(x + 1), 1, kMaxSide, parsedHeight)) {
        error = "--size wants WxH with sides from 1 to " + std::to_string(kMaxSide) + ", got '" + text + "'";
        return false;
    }
    width = parsedWidth;
    height = parsedHeight;
    return true;
}

bool parseRenderArgs(const std::vector<std::string>& args, RenderArgs& out, std::string& error) {
    out = RenderArgs{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (isFlagWithoutValue(arg, out)) continue;
        if (arg.size() > 1 && arg[0] == '-') {
            if (!parseOption(args, i, out, error)) return false;
        } else if (out.inputPath.empty()) {
            out.inputPath = arg;
        } else {
            error = "unexpected argument '" + arg + "' (only one input picture)";
            return false;
        }
    }
    if (out.showHelp) return true;
    if (out.listParameters) return true;
    if (out.inputPath.empty() || out.outputPath.empty()) {
        error = "need an input picture and -o OUT.png";
        return false;
    }
    return true;
}

const char* usageText() {
    return "usage: qorfx-render IN.(png|jpg) -o OUT.png [--set \"Name=value\" ...] [--frames N]\n"
           "                    [--interval-ms MS] [--size WxH] [--wait-ms MS] [--depth-out DEPTH.png]\n"
           "                    [--mask-out MASK.png] [--plugin PATH]\n"
           "       qorfx-render --list [--plugin PATH]\n"
           "Renders IN through the plugin, the way a video host would, and writes OUT.\n"
           "  --set \"Name=value\"  set a parameter by its name before the first frame (repeatable)\n"
           "  --frames N           frames to render (default 1); the last one is written\n"
           "  --interval-ms MS     pause between frames so the analysis can catch up (default 0)\n"
           "  --size WxH           output size (default: the input's size)\n"
           "  --wait-ms MS         the analyses run beside the render, as in a host, and their first\n"
           "                       results arrive some frames after the first one; after the N frames\n"
           "                       the still keeps being presented (16 ms apart, or --interval-ms)\n"
           "                       until the first depth map and person mask are in use, for at\n"
           "                       most MS milliseconds\n"
           "                       (default 20000; 0 writes the look as it stands after N frames)\n"
           "  --depth-out FILE     also write the 224x224 depth map the look used, upright,\n"
           "                       255 = near (PNG, grey)\n"
           "  --mask-out FILE      also write the full-resolution person mask the look used,\n"
           "                       upright, 255 = person (PNG, grey)\n"
           "  --plugin PATH        plugin library (default: the one built with this tool)\n"
           "  --list               print the plugin's parameters and exit\n";
}

}  // namespace render
