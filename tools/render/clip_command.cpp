#include "clip_command.h"

#include "contact_sheet.h"
#include "progress.h"

#include "host/clip_reader.h"
#include "host/clip_writer.h"
#include "host/headless_gl.h"
#include "host/render_clip.h"

#include "base/harness_contract.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace render {

namespace {

std::atomic<bool> interrupted{false};

// The first Ctrl-C asks for a clean stop after the current frame; a second
// one, with the default handler back in place, ends the process at once.
void onInterrupt(int) {
    interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);
}

// Where a path points once its folder's links are resolved; the file itself
// need not exist (an output usually does not yet).
std::string resolvedPlace(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) return real;
    if (realpath(folder.c_str(), real) == nullptr) return path;
    return std::string(real) + "/" + name;
}

// The first file a sequence pattern names, or the path itself.
std::string firstFileOf(const std::string& path) {
    if (!host::isSequencePattern(path)) return path;
    for (int number = 0; number <= 1; ++number) {
        char name[4096];
        std::snprintf(name, sizeof name, path.c_str(), number);
        if (access(name, F_OK) == 0) return name;
    }
    return path;
}

bool wouldOverwriteInput(const RenderArgs& args, const std::string& output) {
    if (resolvedPlace(args.inputPath) == resolvedPlace(output)) return true;
    if (!host::isSequencePattern(output)) return resolvedPlace(firstFileOf(args.inputPath)) == resolvedPlace(output);
    // Any frame the output pattern writes could be one of the input's.
    char first[4096];
    std::snprintf(first, sizeof first, output.c_str(), 1);
    return resolvedPlace(first) == resolvedPlace(firstFileOf(args.inputPath));
}

bool hasTransparency(const host::Image& picture) {
    for (size_t i = 3; i < picture.rgba.size(); i += 4)
        if (picture.rgba[i] != 255) return true;
    return false;
}

std::vector<int> sheetFrames(const RenderArgs& args, int64_t frameCount) {
    if (!args.sheetFrames.empty()) return args.sheetFrames;
    if (frameCount <= 1) return {0};
    const int last = static_cast<int>(frameCount - 1);
    std::vector<int> frames{0, last / 2, last};
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

struct ClipJob {
    const RenderArgs& args;
    host::ClipReader reader;
    host::ClipWriter writer;
    std::vector<int> sheetFrames;
    std::unique_ptr<ContactSheet> sheet;
    std::unique_ptr<Progress> progress;
    int width = 0;
    int height = 0;
    bool alphaLossTold = false;

    explicit ClipJob(const RenderArgs& a) : args(a) {}

    bool frameDone(const host::RenderedFrame& frame, std::string& error) {
        if (!writer.write(*frame.output, frame.timing, error)) return false;
        if (frame.waitTimedOut)
            std::fprintf(stderr, "\nqorfx-render: frame %d went on without its own analysis (--wait-ms)\n", frame.index);
        // Told at the first frame that shows it, so a long render can be
        // stopped and started again into an output that keeps the alpha.
        if (!alphaLossTold && !writer.keepsAlpha() && hasTransparency(*frame.output)) {
            alphaLossTold = true;
            std::fprintf(stderr, "\nqorfx-render: frame %d carries alpha, which H.264 drops; to keep it, write "
                         "ProRes 4444 (--codec prores -o OUT.mov) or a PNG sequence (-o OUT_%%04d.png)\n", frame.index);
        }
        if (sheet && std::find(sheetFrames.begin(), sheetFrames.end(), frame.index) != sheetFrames.end()) {
            const host::Image none;
            const host::Image* depth = &none;
            const host::Image* mask = &none;
            if (frame.analysis != nullptr)
                for (const host::CapturedTexture& texture : *frame.analysis) {
                    if (texture.label == contract::kDepthMapLabel) depth = &texture.picture;
                    if (texture.label == contract::kPersonMaskLabel) mask = &texture.picture;
                }
            sheet->addRow(frame.index, frame.seconds, *frame.input, *frame.output, *mask, *depth);
        }
        progress->frameDone(frame.index + 1);
        return true;
    }
};

std::string partialSheetPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
           (slash == std::string::npos ? path : path.substr(slash + 1)) + ".partial";
}

// Tried before the render, so a sheet that cannot be written costs no time.
bool sheetIsWritable(const std::string& path, std::string& error) {
    const std::string probe = partialSheetPath(path);
    FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write the contact sheet '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    std::remove(probe.c_str());
    return true;
}

bool writeSheet(const ContactSheet& sheet, const std::string& path, std::string& error) {
    const std::string partial = partialSheetPath(path);
    if (!host::savePng(partial, sheet.compose(), error)) {
        error = "cannot write the contact sheet '" + path + "'";
        return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        error = "cannot write the contact sheet '" + path + "'";
        return false;
    }
    return true;
}

// Refuses an output or contact sheet that would overwrite the input, and a
// contact sheet that would overwrite the output.
bool checkOutputPaths(const RenderArgs& args, std::string& error) {
    for (const std::string& output : {args.outputPath, args.sheetPath}) {
        if (!output.empty() && wouldOverwriteInput(args, output)) {
            error = "'" + output + "' is the input '" + args.inputPath + "'; refusing to overwrite it";
            return false;
        }
    }
    if (!args.sheetPath.empty() && resolvedPlace(args.sheetPath) == resolvedPlace(args.outputPath)) {
        error = "the contact sheet and the output are the same file";
        return false;
    }
    return true;
}

// Opens the clip, says when its frames are turned upright, and settles the
// output size.
bool openInput(ClipJob& job, std::string& error) {
    const RenderArgs& args = job.args;
    host::FrameRate sequenceRate = host::kSequenceFrameRate;
    if (args.sequenceFps > 0.0) sequenceRate = {static_cast<int>(std::lround(args.sequenceFps * 1000.0)), 1000};
    if (!job.reader.open(args.inputPath, sequenceRate, error)) return false;
    if (job.reader.displayRotation() != 0 || job.reader.displayMirrored())
        std::fprintf(stderr, "qorfx-render: the clip is stored turned; its frames are turned %d degrees clockwise%s"
                     " to show upright\n", job.reader.displayRotation(), job.reader.displayMirrored() ? " and mirrored" : "");
    job.width = args.width > 0 ? args.width : job.reader.width();
    job.height = args.height > 0 ? args.height : job.reader.height();
    return true;
}

// Picks the contact sheet's frames; asking for one past the clip's known end
// is a usage error.
bool chooseSheetFrames(ClipJob& job, std::string& error) {
    const RenderArgs& args = job.args;
    const int64_t frameCount = job.reader.frameCountHint();
    job.sheetFrames = sheetFrames(args, frameCount);
    if (args.sheetPath.empty() || frameCount <= 0) return true;
    for (int frame : job.sheetFrames) {
        if (frame >= frameCount) {
            error = "--sheet-frames: frame " + std::to_string(frame) + " is past the end of '" + args.inputPath +
                    "' (" + std::to_string(frameCount) + " frames, from 0)";
            return false;
        }
    }
    return true;
}

// Opens the output with the input's sound where the output can carry it, and
// says what becomes of the sound.
bool openOutput(ClipJob& job, std::string& error) {
    host::AudioSource audio;
    audio.parameters = job.reader.audioParameters();
    job.reader.audioTimeBase(audio.timeBase.numerator, audio.timeBase.denominator);
    audio.videoStart = job.reader.firstFrameTime(audio.timeBase);
    std::string note;
    const host::VideoCodec codec =
        job.args.codec == VideoCodec::ProRes4444 ? host::VideoCodec::ProRes4444 : host::VideoCodec::H264;
    if (!job.writer.open(job.args.outputPath, codec, job.width, job.height, job.reader.frameRate(),
                         job.reader.timeBase(), audio, note, error))
        return false;
    if (audio.parameters != nullptr && !job.writer.writesAudio() && note.empty())
        note = "a picture sequence has no sound: the input's audio is left out";
    if (!note.empty()) std::fprintf(stderr, "qorfx-render: %s\n", note.c_str());
    job.reader.setAudioSink([&job](const AVPacket& packet) { job.writer.writeAudio(packet); });
    return true;
}

void startSheetAndProgress(ClipJob& job, const host::PluginLibrary& plugin) {
    if (!job.args.sheetPath.empty()) {
        const contract::LibraryAnalyses analyses = plugin.analyses();
        job.sheet = std::make_unique<ContactSheet>(job.width, job.height, analyses.person, analyses.depth);
    }
    const int frameCount = static_cast<int>(job.reader.frameCountHint());
    job.progress = std::make_unique<Progress>(frameCount, isatty(STDERR_FILENO) != 0);
}

host::ClipRenderOptions renderOptions(const ClipJob& job, const std::vector<std::pair<std::string, float>>& params) {
    host::ClipRenderOptions options;
    options.width = job.width;
    options.height = job.height;
    options.params = params;
    options.timing = job.args.offline ? host::ClipTiming::Offline : host::ClipTiming::Live;
    options.waitLimitMs = job.args.waitMsGiven ? job.args.waitMs : kDefaultOfflineWaitMs;
    options.stop = &interrupted;
    return options;
}

host::ClipRenderHooks renderHooks(ClipJob& job) {
    host::ClipRenderHooks hooks;
    hooks.frameDone = [&job](const host::RenderedFrame& frame, std::string& frameError) {
        return job.frameDone(frame, frameError);
    };
    hooks.wantsAnalysis = [&job](int index) {
        return job.sheet && std::find(job.sheetFrames.begin(), job.sheetFrames.end(), index) != job.sheetFrames.end();
    };
    hooks.analysisLabels = {contract::kDepthMapLabel, contract::kPersonMaskLabel};
    return hooks;
}

// A frame read ahead of the render, handed out again as the render's first.
struct FirstFrame {
    host::Image picture;
    host::FrameTiming timing;
};

// Runs the clip through the plugin, Ctrl-C asking for a clean stop, and
// passes the plugin's log on to stderr.
bool renderFrames(ClipJob& job, host::PluginLibrary& plugin, const host::ClipRenderOptions& options,
                  FirstFrame first, host::ClipStats& stats, std::string& error) {
    bool firstTaken = false;
    host::FrameSource withFirst = [&](host::Image& frame, host::FrameTiming& timing, std::string& sourceError) {
        if (!firstTaken) {
            firstTaken = true;
            frame = std::move(first.picture);
            timing = first.timing;
            return true;
        }
        return job.reader.next(frame, timing, sourceError);
    };
    plugin.captureLog();
    std::signal(SIGINT, onInterrupt);
    const host::FrameRate base = job.reader.timeBase();
    const bool rendered =
        host::renderClip(plugin, withFirst, base.perSecond(), options, renderHooks(job), stats, error);
    std::signal(SIGINT, SIG_DFL);
    for (const std::string& line : host::PluginLibrary::takeLogLines())
        std::fprintf(stderr, "plugin log: %s\n", line.c_str());
    plugin.setLogCallback(nullptr);
    job.progress->finish(stats.frames);
    return rendered;
}

// The finished output and contact sheet; an unfinished render leaves no
// output behind.
bool finishOutputs(ClipJob& job, bool rendered, std::string& error) {
    if (!rendered) {
        job.writer.abandon();
        return false;
    }
    if (!job.writer.finish(error)) return false;
    return !job.sheet || writeSheet(*job.sheet, job.args.sheetPath, error);
}

void printReport(const ClipJob& job, const std::vector<std::pair<std::string, float>>& params,
                 const host::ClipStats& stats, int waitLimitMs) {
    const RenderArgs& args = job.args;
    const double seconds = job.progress->elapsedSeconds();
    std::printf("rendered %s (%dx%d, %s, %.3f fps) -> %s (%dx%d), %d frames in %.1f s (%.2f frames/s), %s timing",
                args.inputPath.c_str(), job.reader.width(), job.reader.height(), job.reader.codecName().c_str(),
                job.reader.frameRate().perSecond(), args.outputPath.c_str(), job.width, job.height, stats.frames,
                seconds, seconds > 0.0 ? stats.frames / seconds : 0.0, args.offline ? "offline" : "live");
    if (args.offline) std::printf(", %d presentations", stats.presentations);
    if (job.writer.writesAudio()) std::printf(", audio copied");
    for (const auto& [name, value] : params) std::printf(", %s=%g", name.c_str(), static_cast<double>(value));
    std::printf("\n");
    if (stats.framesOverWaitLimit > 0)
        std::fprintf(stderr, "qorfx-render: %d frame%s went on before their analysis arrived (--wait-ms %d)\n",
                     stats.framesOverWaitLimit, stats.framesOverWaitLimit == 1 ? "" : "s", waitLimitMs);
    if (job.sheet) {
        std::printf("contact sheet: %d row%s -> %s\n", job.sheet->rowCount(), job.sheet->rowCount() == 1 ? "" : "s",
                    args.sheetPath.c_str());
        if (job.sheet->rowCount() < static_cast<int>(job.sheetFrames.size()))
            std::fprintf(stderr, "qorfx-render: the clip ended before some --sheet-frames\n");
    }
    if (stats.stopped)
        std::fprintf(stderr, "qorfx-render: interrupted; %s holds the %d frames done\n", args.outputPath.c_str(),
                     stats.frames);
}

}  // namespace

int runClip(const RenderArgs& args, host::PluginLibrary& plugin,
            const std::vector<std::pair<std::string, float>>& params) {
    // FFmpeg's encoder statistics and notices are not the user's business;
    // its errors still show.
    av_log_set_level(AV_LOG_ERROR);
    std::string error;
    if (!checkOutputPaths(args, error)) return fail(kExitUsage, error);
    ClipJob job(args);
    if (!openInput(job, error)) return fail(kExitFailed, error);
    if (!chooseSheetFrames(job, error)) return fail(kExitUsage, error);
    if (!args.sheetPath.empty() && !sheetIsWritable(args.sheetPath, error)) return fail(kExitFailed, error);

    host::HeadlessGl gl;
    if (!gl.create(error)) return fail(kExitFailed, "no OpenGL context: " + error);
    if (!openOutput(job, error)) return fail(kExitFailed, error);
    startSheetAndProgress(job, plugin);

    // The first frame tells whether Auto will follow the input's alpha.
    FirstFrame first;
    if (!job.reader.next(first.picture, first.timing, error)) return fail(kExitFailed, error);
    host::ClipRenderOptions options = renderOptions(job, params);
    options.awaitTextures = texturesToAwait(plugin, params, hasTransparency(first.picture));

    host::ClipStats stats;
    const bool rendered = renderFrames(job, plugin, options, std::move(first), stats, error);
    if (!finishOutputs(job, rendered, error)) return fail(kExitFailed, error);
    printReport(job, params, stats, options.waitLimitMs);
    return stats.stopped ? kExitInterrupted : kExitRendered;
}

}  // namespace render
