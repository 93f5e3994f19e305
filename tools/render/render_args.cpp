/*
 * Turns the command line into a RenderArgs, or into a message saying why it was refused.
 * parseRenderArgs walks the arguments once: flags without a value are tried first, then options
 * that take one, and what is left is the input path. Each value is checked as it is read, but
 * rules that join several options wait until the walk is over, because options may come in any
 * order. Whether the job is a still or a clip is worked out from the two paths, and that decides
 * which options are allowed.
 */
#include "render_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace render {

namespace {

constexpr int kMaxSide = 16384;
// Limits both the --frames count and the highest frame number --sheet-frames accepts.
constexpr int kMaxFrames = 100000;
constexpr int kMaxIntervalMs = 60000;
constexpr int kMaxWaitMs = 600000;
// The --fps message builds its upper limit from kMaxFps but has the lower one written out as 1, so
// a change here needs that text changed too.
constexpr float kMinFps = 1.0f;
constexpr float kMaxFps = 240.0f;
constexpr int kMaxSheetFrames = 64;

// Gives the extension in lower case without its dot, or "" when there is none. A dot followed
// later by a slash belongs to a folder: "out.v2/clip" has no extension, while "out.v2/clip.MOV"
// gives "mov".
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool endsWithStillExtension(const std::string& path) {
    const std::string extension = lowerExtension(path);
    for (const char* still : {"png", "jpg", "jpeg", "bmp", "tga", "gif", "psd", "pgm", "ppm", "pnm", "hdr"})
        if (extension == still) return true;
    return false;
}

// Looks for a printf-style number such as %04d. The d may come anywhere after the first percent
// sign, so the width digits between them need no parsing.
bool hasFrameNumber(const std::string& path) {
    const size_t percent = path.find('%');
    return percent != std::string::npos && path.find('d', percent) != std::string::npos;
}

// A value that begins like a number is meant as one, so "0.5x" is a typo
// rather than an option called "0.5x"; nan and inf are no option names either.
bool looksNumeric(const std::string& text) {
    // An empty value counts as numeric so that "Name=" goes on to the number parser and is refused
    // there, rather than passing as an option with an empty name.
    if (text.empty()) return true;
    const char first = text[0];
    if (std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' || first == '.') return true;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

// Strips blanks and tabs from the ends only, so a name such as "Input Alpha" keeps its inner
// blank. Text of nothing but blanks becomes "", which callers then refuse as missing.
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
    // strtol reports overflow through errno but doesn't reset it on success, so an old error would
    // otherwise make a good number fail. The range test then runs on the long, before the cast to
    // int could change the value.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < minimum || value > maximum) return false;
    out = static_cast<int>(value);
    return true;
}

// Works as parseInt does, with the whole text having to be the number. strtof also reads "nan" and
// "inf", which the isfinite test turns away, and "1e50" overflows a float and is refused through
// errno. out is written only on success.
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
    // The next argument is taken whatever it looks like, even when it starts with a dash. The
    // message is built before i moves, so it names the flag itself.
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value";
        return false;
    }
    value = args[++i];
    return true;
}

// Handles one flag and its value, leaving i on the value so that the caller's loop steps past
// both. A flag given again replaces its earlier value, except --set, which adds to its list. A
// number that fails its check leaves the field in out as it was.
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
        // waitMs already holds the still default, so its value alone can't show whether the user
        // chose it. This flag can, which matters because --offline has a different default.
        out.waitMsGiven = true;
    } else if (flag == "--plugin") {
        out.pluginPath = value;
    } else if (flag == "--set") {
        std::string name;
        std::string optionName;
        float number = 0.0f;
        bool isNumber = false;
        // Numbers and option names go into separate lists, because a name can be turned into a
        // value only once the plugin's own options are known.
        if (!parseSetting(value, name, number, optionName, isNumber, error)) return false;
        if (isNumber) {
            out.params.emplace_back(name, number);
        } else {
            out.optionNames.emplace_back(name, optionName);
        }
    } else if (flag == "--fps") {
        // parseFloat writes to a float while sequenceFps is a double, hence the local. It also
        // keeps a rate outside the limits from reaching out.
        float fps = 0.0f;
        if (!parseFloat(value, fps) || fps < kMinFps || fps > kMaxFps) {
            error = "--fps wants frames per second from 1 to " + std::to_string(int(kMaxFps)) + ", got '" + value + "'";
            return false;
        }
        out.sequenceFps = fps;
    } else if (flag == "--codec") {
        if (value == "h264") {
            out.codec = VideoCodec::H264;
        } else if (value == "prores") {
            out.codec = VideoCodec::ProRes4444;
        } else {
            error = "--codec wants h264 or prores, got '" + value + "'";
            return false;
        }
        // h264 is the default as well, so only this flag shows that --codec was typed; the checks
        // in parseRenderArgs need it to refuse the option where it has no use.
        out.codecGiven = true;
    } else if (flag == "--sheet") {
        out.sheetPath = value;
    } else if (flag == "--sheet-frames") {
        return parseFrameList(value, out.sheetFrames, error);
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

// Must be asked before parseOption, which takes the following argument as a value: "--offline
// in.mp4" would otherwise lose its input path.
bool isFlagWithoutValue(const std::string& arg, RenderArgs& out) {
    if (arg == "-h" || arg == "--help") {
        out.showHelp = true;
        return true;
    }
    if (arg == "--offline") {
        out.offline = true;
        return true;
    }
    if (arg == "--list" || arg == "--list-params") {
        out.listParameters = true;
        return true;
    }
    return false;
}

}  // namespace

// Splits at the first equals sign, so "A=B=1" gives the name "A" and the value "B=1", which is
// then refused as no number. out is assigned last and stays untouched on failure.
bool parseParameterSetting(const std::string& text, std::pair<std::string, float>& out, std::string& error) {
    const size_t equals = text.find('=');
    const std::string name = equals == std::string::npos ? "" : trimmed(text.substr(0, equals));
    // Covers both a missing equals sign and a blank name. Returning here also means that equals is
    // a real position when the value is cut out below.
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

// Takes the option branch only when there is a name and the value can't be meant as a number; all
// else, bad input included, goes to parseParameterSetting, which writes the errors. "Person=Input
// Alpha" gives an option name, "Mix=0.5" a number, and "Mix=0.5x" an error. Only one of value and
// optionName is set, so read isNumber first.
bool parseSetting(const std::string& text, std::string& name, float& value, std::string& optionName, bool& isNumber,
                  std::string& error) {
    const size_t equals = text.find('=');
    const std::string valueText = equals == std::string::npos ? "" : trimmed(text.substr(equals + 1));
    if (equals != std::string::npos && !trimmed(text.substr(0, equals)).empty() && !looksNumeric(valueText)) {
        name = trimmed(text.substr(0, equals));
        optionName = valueText;
        isNumber = false;
        return true;
    }
    std::pair<std::string, float> setting;
    if (!parseParameterSetting(text, setting, error)) return false;
    name = setting.first;
    value = setting.second;
    isNumber = true;
    return true;
}

// Clears the list first, so a second --sheet-frames replaces the first. On failure the list may
// hold the numbers read before the bad one.
bool parseFrameList(const std::string& text, std::vector<int>& frames, std::string& error) {
    frames.clear();
    size_t begin = 0;
    // The comparison includes the end of the text, so that a trailing comma leaves one more, empty
    // piece for parseInt to refuse. For "0,36" begin goes 0, 2, 5 and stops, as 5 is past the
    // length of 4; for "0," it goes 0, 2 and fails on the empty piece. Empty text fails the same
    // way.
    while (begin <= text.size()) {
        const size_t comma = std::min(text.find(',', begin), text.size());
        int frame = 0;
        if (!parseInt(trimmed(text.substr(begin, comma - begin)), 0, kMaxFrames, frame)) {
            error = "--sheet-frames wants frame numbers from 0 separated by commas, e.g. 0,36,71, got '" + text + "'";
            return false;
        }
        if (std::find(frames.begin(), frames.end(), frame) != frames.end()) {
            error = "--sheet-frames names frame " + std::to_string(frame) + " twice";
            return false;
        }
        frames.push_back(frame);
        // Tested after the push, so 64 frames are accepted and the 65th is refused.
        if (frames.size() > static_cast<size_t>(kMaxSheetFrames)) {
            error = "--sheet-frames takes at most " + std::to_string(kMaxSheetFrames) + " frames";
            return false;
        }
        begin = comma + 1;
    }
    return true;
}

// A still needs both paths to end in a known picture extension and neither to hold a frame number.
// Anything else is a clip, including a path without an extension: "in.png" to "out.png" is a
// still, "in.png" to "out_%04d.png" a clip.
bool isClipRender(const RenderArgs& args) {
    return hasFrameNumber(args.inputPath) || hasFrameNumber(args.outputPath) || !endsWithStillExtension(args.inputPath) ||
           !endsWithStillExtension(args.outputPath);
}

// Cuts at the first x, so in "10x20x30" the height text is "20x30" and is refused. Both sides are
// parsed into locals, so a good width with a bad height changes neither output.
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
    // Starts from the defaults, so nothing from an earlier parse remains in out; the checks below
    // tell unused options by those defaults.
    out = RenderArgs{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (isFlagWithoutValue(arg, out)) continue;
        // A lone "-" is too short to be a flag and is taken as the input path.
        if (arg.size() > 1 && arg[0] == '-') {
            if (!parseOption(args, i, out, error)) return false;
        } else if (out.inputPath.empty()) {
            out.inputPath = arg;
        } else {
            error = "unexpected argument '" + arg + "' (only one input picture)";
            return false;
        }
    }
    // Help and the parameter list need no input or output, so they leave before those are
    // demanded. The whole line has been read by then, so an unknown option still fails even beside
    // --help.
    if (out.showHelp) return true;
    if (out.listParameters) return true;
    if (out.inputPath.empty() || out.outputPath.empty()) {
        error = "need an input picture and -o OUT.png";
        return false;
    }
    const bool clip = isClipRender(out);
    // These options would have no effect on a still, so they are refused rather than ignored.
    if (!clip && (!out.sheetPath.empty() || out.offline || out.sequenceFps > 0.0 || out.codecGiven)) {
        error = "--sheet, --offline, --fps and --codec are for clips; the input and output are single pictures";
        return false;
    }
    if (clip && out.codecGiven && hasFrameNumber(out.outputPath)) {
        error = "--codec is for video files; a picture sequence is written as PNG, alpha and all";
        return false;
    }
    // A still with --codec and a picture sequence with --codec have both been turned away above,
    // so what gets here with ProRes is a clip written to a single file. The extension is compared
    // in lower case, so ".MOV" passes.
    if (out.codec == VideoCodec::ProRes4444 && lowerExtension(out.outputPath) != "mov") {
        error = "--codec prores writes a .mov, and '" + out.outputPath + "' is not one (mp4 and mkv take h264)";
        return false;
    }
    // frames and intervalMs are compared with their defaults, so typing "--frames 1" for a clip is
    // accepted. --wait-ms is left out of the test because clips use it with --offline.
    if (clip && (!out.depthOutPath.empty() || !out.maskOutPath.empty() || out.frames != 1 || out.intervalMs != 0)) {
        error = "--depth-out, --mask-out, --frames and --interval-ms are for stills; for a clip use --sheet";
        return false;
    }
    // Applies to stills and clips alike, since a frame list means nothing without a sheet to put
    // the frames on.
    if (out.sheetPath.empty() && !out.sheetFrames.empty()) {
        error = "--sheet-frames needs --sheet FILE.png";
        return false;
    }
    return true;
}

// The text holds percent signs, as in OUT_%04d.png, so print it as plain data and not as a printf
// format. Its numbers are written by hand: 20000 and 10000 repeat kDefaultWaitMs and
// kDefaultOfflineWaitMs and have to be changed with them. The pointer is to a string literal, so
// the caller must not free it.
const char* usageText() {
    return "usage: qorfx-render IN.(png|jpg) -o OUT.png [--set \"Name=value\" ...] [--frames N]\n"
           "                    [--interval-ms MS] [--size WxH] [--wait-ms MS] [--depth-out DEPTH.png]\n"
           "                    [--mask-out MASK.png] [--plugin PATH]\n"
           "       qorfx-render CLIP -o OUT.(mp4|mov|mkv) | -o OUT_%04d.png [--codec h264|prores]\n"
           "                    [--set \"Name=value\" ...] [--size WxH] [--offline [--wait-ms MS]]\n"
           "                    [--fps RATE] [--sheet SHEET.png [--sheet-frames 0,36,71]] [--plugin PATH]\n"
           "       qorfx-render --list-params [--plugin PATH]\n"
           "Renders IN through the plugin, the way a video host would, and writes OUT.\n"
           "  --set \"Name=value\"  set a parameter by its name before the first frame (repeatable);\n"
           "                       sliders and switches take 0 to 1, option lists their option's\n"
           "                       name or number: --set \"Person=Input Alpha\" (see --list-params)\n"
           "  --size WxH           output size (default: the input's size)\n"
           "  --plugin PATH        plugin library (default: the one built with this tool)\n"
           "  --list-params        print the plugin's parameters as a host sees them and exit\n"
           "                       (--list does the same)\n"
           "Stills (a picture in, a picture out):\n"
           "  --frames N           frames to render (default 1); the last one is written\n"
           "  --interval-ms MS     pause between frames so the analysis can catch up (default 0)\n"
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
           "Clips (a video file, or a picture sequence such as frames/f_%03d.png, in; video or a\n"
           "PNG sequence out; the input's audio is copied unchanged where the container takes it):\n"
           "  --codec h264|prores  what a video file holds: h264 (the default; mp4, mov or mkv) has\n"
           "                       no alpha, prores is ProRes 4444 with the alpha (mov only). A PNG\n"
           "                       sequence (RGBA) keeps the alpha too. When the rendered frames\n"
           "                       carry alpha and the output cannot, the command says so\n"
           "  live timing          the default: every frame is presented at its own time in the\n"
           "                       clip, never sooner, so the plugin's clock and its analyses run\n"
           "                       as they would in a host playing the clip live: the person mask\n"
           "                       and depth map trail fast motion by the frames the analyses\n"
           "                       need, exactly what an audience would see. Where rendering is\n"
           "                       slower than the clip (large sizes on a software renderer), the\n"
           "                       frames come later than their time and the analyses keep up\n"
           "                       better than live.\n"
           "  --offline            each frame is presented again, at the clip's frame interval,\n"
           "                       until the depth map and person mask have been refreshed from\n"
           "                       that frame: the cleanest result, several times slower\n"
           "  --wait-ms MS         with --offline: the longest one frame waits (default 10000)\n"
           "  --fps RATE           frame rate of a picture sequence (default 25)\n"
           "  --sheet FILE.png     also write a contact sheet: a row per chosen frame of input,\n"
           "                       look, person mask and depth map\n"
           "  --sheet-frames LIST  the sheet's frames, numbered from 0 (default: first, middle, last)\n"
           "Progress goes to stderr; Ctrl-C ends the clip early with the frames done so far\n"
           "written properly, and exits with 130.\n";
}

}  // namespace render
