// Command line of qorfx-render, parsed apart from any GL or plugin work so
// that every rejection happens before anything is loaded.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace render {

// How long a still render keeps presenting frames for the first analysis
// results; the depth network's first map normally takes well under a second.
constexpr int kDefaultWaitMs = 20000;

struct RenderArgs {
    std::string inputPath;
    std::string outputPath;
    std::string pluginPath;  // empty: the built plugin
    std::vector<std::pair<std::string, float>> params;
    std::string depthOutPath;  // empty: no depth picture
    std::string maskOutPath;   // empty: no person mask picture
    int frames = 1;
    int waitMs = kDefaultWaitMs;
    int intervalMs = 0;
    int width = 0;  // 0: the input's size
    int height = 0;
    bool listParameters = false;
    bool showHelp = false;
};

// Returns false with a message naming the offending argument.
bool parseRenderArgs(const std::vector<std::string>& args, RenderArgs& out, std::string& error);

// "Name=value" with a finite value; the name may contain blanks.
bool parseParameterSetting(const std::string& text, std::pair<std::string, float>& out, std::string& error);
// "WxH" with both sides positive, at most 16384.
bool parseSize(const std::string& text, int& width, int& height, std::string& error);

const char* usageText();

}  // namespace render
