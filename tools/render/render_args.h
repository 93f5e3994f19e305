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

// A clip's frames in offline mode wait at most this long for their analysis.
constexpr int kDefaultOfflineWaitMs = 10000;

// What a video file output holds. The host has its own list (host::VideoCodec);
// this one lets the command line be parsed without FFmpeg's libraries.
enum class VideoCodec {
    H264,        // the default: mp4, mov or mkv, no alpha
    ProRes4444,  // mov only, with the alpha
};

struct RenderArgs {
    std::string inputPath;
    std::string outputPath;
    std::string pluginPath;  // empty: the built plugin
    std::vector<std::pair<std::string, float>> params;
    // --set values that are not numbers: option names ("Person=Input Alpha"),
    // resolved against the plugin's own option names.
    std::vector<std::pair<std::string, std::string>> optionNames;
    std::string depthOutPath;  // empty: no depth picture
    std::string maskOutPath;   // empty: no person mask picture
    int frames = 1;
    int waitMs = kDefaultWaitMs;
    bool waitMsGiven = false;
    int intervalMs = 0;
    int width = 0;  // 0: the input's size
    int height = 0;
    bool offline = false;       // clips: each frame waits for its own analysis
    double sequenceFps = 0.0;   // image-sequence input; 0: the default rate
    VideoCodec codec = VideoCodec::H264;
    bool codecGiven = false;
    std::string sheetPath;      // empty: no contact sheet
    std::vector<int> sheetFrames;
    bool listParameters = false;
    bool showHelp = false;
};

// Returns false with a message naming the offending argument.
bool parseRenderArgs(const std::vector<std::string>& args, RenderArgs& out, std::string& error);

// "Name=value" with a finite value; the name may contain blanks.
bool parseParameterSetting(const std::string& text, std::pair<std::string, float>& out, std::string& error);
// Either of the above or "Name=Option Name": `isNumber` tells which was
// given. A value that starts like a number must be one.
bool parseSetting(const std::string& text, std::string& name, float& value, std::string& optionName, bool& isNumber,
                  std::string& error);
// "0,36,71": distinct frame indices from 0, in the order given.
bool parseFrameList(const std::string& text, std::vector<int>& frames, std::string& error);
// True when the output is a clip (video or picture sequence) rather than a still.
bool isClipRender(const RenderArgs& args);
// "WxH" with both sides positive, at most 16384.
bool parseSize(const std::string& text, int& width, int& height, std::string& error);

const char* usageText();

}  // namespace render
