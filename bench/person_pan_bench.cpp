// The person mask on a moving camera: a performer cut-out pasted onto a
// room photo wider than the frame, and the frame panning across it, so the
// performer crosses the picture. Each pan is played through the built
// plugin at 30 (or --fps) frames a second of real time, as a host would, and the mask
// the look used is read after every frame. Given a second plugin (an older
// build), both play every pan in turn, so their figures come from the same
// run on the same machine.
//
// Per plugin and performer height it prints:
//   IoU      the mask against the pasted alpha, mean over the frames after
//            the first second (the analysis has found the performer);
//   steady   IoU of consecutive masks, mean over the same frames;
//   lag      frames the mask trails the picture: for each frame, the k in
//            0..8 whose picture k frames back the mask matches best, mean;
//   cpu      the person analysis threads' CPU time per second of the pan
//            (the worker and its detector).
//
// With --cross the camera stands still and the performer crosses the room
// instead: standing for a second at a fifth of the way across, then walking
// (60 % of the frame tall, 0.35 frame widths a second) or running (45 %,
// 0.8) to four fifths, then standing for a second again, played at 60 (or
// --fps) frames a second; --paces walk,run,stroll adds a stroll (60 %, 0.1
// frame widths a second: slower than the motion the mask is moved by).
// Per plugin and pace it prints:
//   moving   IoU over the frames of the crossing;
//   at lag   the same with each mask held against the picture of its best lag;
//   settled  IoU over the last half second, standing again;
//   lag      the best lag over the crossing, mean;
//   cpu      as above.
// With --still-along 1 each crossing is followed by the performer standing
// at five points along its way, a second and a half each:
//   still along  IoU over the last quarter second at each, mean: what the
//                mask gets there with no motion at all.
// With --save DIR it writes the middle and the worst frame of each crossing with the mask's
// errors drawn over it (red: mask without performer, blue: performer
// without mask). With --trace 1 it prints every frame of each crossing: the
// IoU, the best lag and its IoU, and the mask without performer and the
// performer without mask, each as a share of the performer.
//
// With --flicker 1 the performer stands still (45 % of the frame tall) in a
// picture with fresh sensor-like noise in every frame, played for four
// seconds at 30 (or --fps) frames a second; it prints the share of mask
// pixels that jump by more than 16 levels from one frame to the next, over
// the frames after the first second, the IoU, and the worst frame's IoU.
// With --light 1 as well, the picture has no noise but the stage light
// changes instead: after the first second it fades to 55 % over a second,
// comes back over half a second, and flashes (140 % for a fifteenth of a
// second, four frames at 60) a little later; nothing moves. With --cut 1
// instead, the clip cuts after two seconds to the performer in the other
// room, at another place (a VJ's next clip); it prints the IoU over the
// half second after the cut and the frames until the mask is on the new
// picture (IoU 0.8).
//
// --rooms takes other room photos than the default two (test data paths,
// comma separated), to check on scenes the figures above were not read on.
//
// usage: person_pan_bench PLUGIN [BASELINE_PLUGIN] SHARED_DIR [--size WxH] [--heights 0.25,0.5] [--frames N]
//                         [--fps F] [--cross 1 [--save DIR] [--trace 1] [--paces walk,run,stroll]
//                         [--still-along 1]] [--flicker 1 [--light 1 | --cut 1]]
//                         [--rooms A,B]
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/harness_contract.h"
#include "bench/command_line.h"
#include "host/host.h"
#include "host/performer_composite.h"
#include "host/threads.h"

namespace {

struct Options {
    std::vector<std::string> plugins;
    std::string sharedDir;
    int width = 640;
    int height = 360;
    int frames = 75;
    int fps = 30;
    bool fpsGiven = false;
    std::vector<double> heights{0.25, 0.5};
    // Room photos, relative to the test data folder.
    std::vector<std::string> rooms{"indoor_nogt/room_0.jpg", "depth/d04_tum_office_rgb.png"};
    bool cross = false;    // the performer crosses a still room
    bool flicker = false;  // the performer stands in a noisy still
    bool light = false;    // --flicker: the light changes instead of the noise
    bool cut = false;      // --flicker: a cut to another room and place instead
    std::vector<std::string> paces{"walk", "run"};  // --cross: which crossings
    std::string saveDir;   // --cross: the middle frame of each crossing, its mask over it, when set
    bool trace = false;    // --cross: every frame's figures as well
    bool stillAlong = false;  // --cross: the performer standing at points along the way, too
};

bool parse(int argc, char** argv, Options& options) {
    bench::CommandLine line;
    if (!bench::splitCommandLine(argc, argv, line)) return false;
    for (const auto& [name, value] : line.options) {
        if (name == "--size") {
            if (!bench::parseSize(value, options.width, options.height)) return false;
        } else if (name == "--frames") {
            options.frames = std::atoi(value.c_str());
        } else if (name == "--fps") {
            options.fps = std::atoi(value.c_str());
            options.fpsGiven = true;
            if (options.fps < 1 || options.fps > 240) return false;
        } else if (name == "--cross") {
            options.cross = value == "1";
        } else if (name == "--flicker") {
            options.flicker = value == "1";
        } else if (name == "--light") {
            options.light = value == "1";
        } else if (name == "--cut") {
            options.cut = value == "1";
        } else if (name == "--save") {
            options.saveDir = value;
        } else if (name == "--still-along") {
            options.stillAlong = value == "1";
        } else if (name == "--trace") {
            options.trace = value == "1";
        } else if (name == "--paces") {
            options.paces = bench::commaList<std::string>(value);
        } else if (name == "--rooms") {
            options.rooms = bench::commaList<std::string>(value);
        } else if (name == "--heights") {
            options.heights = bench::commaList<double>(value);
        } else {
            return false;
        }
    }
    if (!bench::pluginsAndSharedDir(line.positional, options.plugins, options.sharedDir)) return false;
    return options.width > 15 && options.height > 15 && options.frames > 40 && !options.heights.empty() &&
           !options.rooms.empty();
}

// The window of the wide picture that frame n shows: it slides from the left
// edge to the right edge over the pan.
host::Image window(const host::Image& wide, int width, int left) {
    host::Image out;
    out.width = width;
    out.height = wide.height;
    out.rgba.resize(out.pixelCount() * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.rgba[size_t(y) * width * 4], &wide.rgba[(size_t(y) * wide.width + left) * 4], size_t(width) * 4);
    return out;
}

std::vector<uint8_t> windowTruth(const std::vector<uint8_t>& wide, int wideWidth, int width, int height, int left) {
    std::vector<uint8_t> out(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&out[size_t(y) * width], &wide[size_t(y) * wideWidth + left], size_t(width));
    return out;
}

double maskIou(const host::Image& a, const host::Image& b) {
    if (a.pixelCount() != b.pixelCount()) return 0.0;
    size_t both = 0, either = 0;
    for (size_t p = 0; p < a.pixelCount(); ++p) {
        const bool x = a.rgba[p * 4] >= 128;
        const bool y = b.rgba[p * 4] >= 128;
        both += x && y;
        either += x || y;
    }
    return either == 0 ? 1.0 : double(both) / double(either);
}

struct PanFigures {
    double iou = 0.0;
    double steady = 0.0;
    double lag = 0.0;
    double cpu = 0.0;
    int frames = 0;
};

// Plays one pan through one plugin; masks[n] is what the look used at frame n.
// A failure is said on stderr.
bool playPan(const host::PluginLibrary& plugin, const std::vector<host::Image>& pictures, int fps,
             std::vector<host::Image>& masks, double& cpuPerSecond) {
    std::string error;
    const int width = pictures.front().width;
    const int height = pictures.front().height;
    ffgl::InstanceHandle instance = plugin.instantiate(uint32_t(width), uint32_t(height));
    if (instance == nullptr) {
        std::fprintf(stderr, "person_pan_bench: the plugin refused an instance\n");
        return false;
    }
    host::FrameRig rig;
    bool ok = rig.create(pictures.front(), width, height, width, height, error);
    const auto frameStep = std::chrono::microseconds(1000000 / fps);
    auto due = std::chrono::steady_clock::now();
    masks.clear();
    for (size_t n = 0; ok && n < pictures.size(); ++n) {
        std::this_thread::sleep_until(due);
        due += frameStep;
        ok = rig.updatePicture(pictures[n]) && host::presentFrame(plugin, instance, rig, int(n), error);
        host::Image mask;
        const uint32_t texture = host::findLabelledTexture(contract::kPersonMaskLabel);
        std::string ignored;
        if (texture == 0 || !host::readGreyTexture(texture, mask, ignored)) {
            mask.width = width;
            mask.height = height;
            mask.rgba.assign(mask.pixelCount() * 4, 0);
        }
        masks.push_back(std::move(mask));
    }
    // Read before the instance goes: its worker threads end with it.
    const double seconds = static_cast<double>(pictures.size()) / fps;
    cpuPerSecond = host::cpuSecondsOfThreadsNamed(
                       {contract::kPersonWorkerThreadName, contract::kDetectorThreadName}) / seconds;
    rig.release();
    plugin.deinstantiate(instance);
    if (!ok) std::fprintf(stderr, "person_pan_bench: %s\n", error.c_str());
    return ok;
}

// The k in 0..8 whose picture k frames back mask n matches best, and that IoU.
int bestLag(const std::vector<host::Image>& masks, const std::vector<std::vector<uint8_t>>& truths, size_t n,
            double& best) {
    int lag = 0;
    best = -1.0;
    for (int k = 0; k <= 8 && size_t(k) <= n; ++k) {
        const double iou = host::intersectionOverUnion(masks[n], truths[n - size_t(k)]);
        if (iou > best + 1e-9) {
            best = iou;
            lag = k;
        }
    }
    return lag;
}

PanFigures measure(const std::vector<host::Image>& masks, const std::vector<std::vector<uint8_t>>& truths,
                   int fps) {
    PanFigures figures;
    const size_t first = static_cast<size_t>(fps);  // a second for the analysis to find the performer
    for (size_t n = first; n < masks.size(); ++n) {
        figures.iou += host::intersectionOverUnion(masks[n], truths[n]);
        figures.steady += maskIou(masks[n], masks[n - 1]);
        double best = 0.0;
        figures.lag += bestLag(masks, truths, n, best);
        ++figures.frames;
    }
    if (figures.frames > 0) {
        figures.iou /= figures.frames;
        figures.steady /= figures.frames;
        figures.lag /= figures.frames;
    }
    return figures;
}

// A performer crossing a still room: where they stand in each frame.
struct Crossing {
    const char* pace;
    double height;  // of the frame
    double speed;   // frame widths a second
};
constexpr Crossing kCrossings[] = {{"walk", 0.6, 0.35}, {"run", 0.45, 0.8}, {"stroll", 0.6, 0.1}};
constexpr double kCrossFrom = 0.2;
constexpr double kCrossTo = 0.8;

struct CrossFigures {
    double moving = 0.0;
    double atLag = 0.0;
    double settled = 0.0;
    double lag = 0.0;
    double cpu = 0.0;
    double stillAlong = 0.0;
};

// The IoU of a performer standing still at points along a crossing's way:
// for each of kStillPoints, a second and a half standing there, the mean
// over its last quarter second. What the mask gets without any motion at
// those places, so what the moving figure can be held against.
constexpr int kStillPoints = 5;
bool stillAlongTheWay(const host::PluginLibrary& plugin, const host::Image& room, const host::Image& person,
                      double height, int fps, double& iou) {
    iou = 0.0;
    const size_t frames = size_t(fps) * 3 / 2;
    const size_t counted = std::max<size_t>(1, size_t(fps) / 4);
    for (int i = 0; i < kStillPoints; ++i) {
        const double centre = kCrossFrom + (kCrossTo - kCrossFrom) * (i + 0.5) / kStillPoints;
        std::vector<uint8_t> truth;
        const host::Image picture = host::composite(room, person, height, centre, 0.96, truth);
        const std::vector<host::Image> pictures(frames, picture);
        std::vector<host::Image> masks;
        double cpu = 0.0;
        if (!playPan(plugin, pictures, fps, masks, cpu)) return false;
        for (size_t n = frames - counted; n < frames; ++n) iou += host::intersectionOverUnion(masks[n], truth);
    }
    iou /= double(kStillPoints * counted);
    return true;
}

// Frames [0, still) stand, [still, still + moving) cross, the rest stand.
CrossFigures measureCrossing(const std::vector<host::Image>& masks, const std::vector<std::vector<uint8_t>>& truths,
                             size_t still, size_t moving, int fps) {
    CrossFigures f;
    for (size_t n = still; n < still + moving; ++n) {
        f.moving += host::intersectionOverUnion(masks[n], truths[n]);
        double best = 0.0;
        f.lag += bestLag(masks, truths, n, best);
        f.atLag += best;
    }
    f.moving /= double(moving);
    f.atLag /= double(moving);
    f.lag /= double(moving);
    const size_t settledFrames = size_t(fps / 2);
    for (size_t n = masks.size() - settledFrames; n < masks.size(); ++n)
        f.settled += host::intersectionOverUnion(masks[n], truths[n]);
    f.settled /= double(settledFrames);
    return f;
}

// Mask pixels without the performer, and performer pixels without mask,
// each as a share of the performer's pixels.
void errorShares(const host::Image& mask, const std::vector<uint8_t>& truth, double& over, double& under) {
    size_t extra = 0, missing = 0, performer = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        const bool m = mask.rgba[i * 4] >= 128;
        const bool t = truth[i] >= 128;
        performer += t;
        extra += m && !t;
        missing += t && !m;
    }
    over = performer == 0 ? 0.0 : double(extra) / double(performer);
    under = performer == 0 ? 0.0 : double(missing) / double(performer);
}

void traceCrossing(const std::vector<host::Image>& masks, const std::vector<std::vector<uint8_t>>& truths,
                   size_t still, size_t moving) {
    std::printf("  frame  phase  IoU    lag  at lag  over   under\n");
    for (size_t n = 0; n < masks.size(); ++n) {
        double best = 0.0;
        const int lag = bestLag(masks, truths, n, best);
        double over = 0.0, under = 0.0;
        errorShares(masks[n], truths[n], over, under);
        const char* phase = n < still ? "stand" : n < still + moving ? "cross" : "stand";
        std::printf("  %5zu  %s  %.3f  %d    %.3f   %.3f  %.3f\n", n, phase,
                    host::intersectionOverUnion(masks[n], truths[n]), lag, best, over, under);
    }
}

int runCrossings(const Options& options, const std::vector<host::PluginLibrary>& plugins,
                 const std::vector<host::Image>& people, const std::vector<host::Image>& rooms) {
    std::string error;
    std::printf("pace  cut-out  room  plugin  moving  at lag  settled  lag (frames)  cpu (s/s)%s\n",
                options.stillAlong ? "  still along" : "");
    for (const Crossing& crossing : kCrossings) {
        if (std::find(options.paces.begin(), options.paces.end(), crossing.pace) == options.paces.end()) continue;
        std::vector<CrossFigures> sums(plugins.size());
        int cases = 0;
        const size_t still = size_t(options.fps);
        const size_t moving = size_t((kCrossTo - kCrossFrom) / crossing.speed * options.fps + 0.5);
        for (size_t c = 0; c < people.size(); ++c) {
            for (size_t r = 0; r < rooms.size(); ++r) {
                std::vector<host::Image> pictures;
                std::vector<std::vector<uint8_t>> truths;
                for (size_t n = 0; n < still + moving + still; ++n) {
                    const double t = n < still ? 0.0 : std::min(1.0, double(n - still) / double(moving));
                    const double centre = kCrossFrom + (kCrossTo - kCrossFrom) * t;
                    std::vector<uint8_t> truth;
                    pictures.push_back(host::composite(rooms[r], people[c], crossing.height, centre, 0.96, truth));
                    truths.push_back(std::move(truth));
                }
                ++cases;
                for (size_t p = 0; p < plugins.size(); ++p) {
                    std::vector<host::Image> masks;
                    double cpu = 0.0;
                    if (!playPan(plugins[p], pictures, options.fps, masks, cpu)) return 1;
                    if (!options.saveDir.empty()) {
                        // The frame halfway across and the crossing's worst:
                        // the picture, red where the mask is and the truth
                        // is not, blue the other way.
                        const size_t middle = still + moving / 2;
                        size_t worst = still;
                        for (size_t n = still; n < still + moving; ++n)
                            if (host::intersectionOverUnion(masks[n], truths[n]) <
                                host::intersectionOverUnion(masks[worst], truths[worst]))
                                worst = n;
                        for (const auto& [frame, label] : {std::pair{middle, "middle"}, std::pair{worst, "worst"}}) {
                            host::Image view = pictures[frame];
                            for (size_t i = 0; i < view.pixelCount(); ++i) {
                                const bool mask = masks[frame].rgba[i * 4] >= 128;
                                const bool truth = truths[frame][i] >= 128;
                                if (mask && !truth) view.rgba[i * 4] = 255;
                                if (truth && !mask) view.rgba[i * 4 + 2] = 255;
                            }
                            const std::string name = options.saveDir + "/" + crossing.pace + "-a0" +
                                                     std::to_string(c + 1) + "-" + std::to_string(r) +
                                                     (p == 0 ? "-new-" : "-old-") + label + ".png";
                            if (!host::savePng(name, view, error)) std::fprintf(stderr, "%s\n", error.c_str());
                        }
                    }
                    if (options.trace) {
                        std::printf("%s a0%zu room %zu %s\n", crossing.pace, c + 1, r, p == 0 ? "new" : "old");
                        traceCrossing(masks, truths, still, moving);
                    }
                    CrossFigures f = measureCrossing(masks, truths, still, moving, options.fps);
                    f.cpu = cpu;
                    if (options.stillAlong &&
                        !stillAlongTheWay(plugins[p], rooms[r], people[c], crossing.height, options.fps, f.stillAlong))
                        return 1;
                    std::printf("%-4s  a0%zu      %zu     %-6s  %.3f   %.3f   %.3f    %.2f          %.3f", crossing.pace,
                                c + 1, r, p == 0 ? "new" : "old", f.moving, f.atLag, f.settled, f.lag, f.cpu);
                    if (options.stillAlong) std::printf("      %.3f", f.stillAlong);
                    std::printf("\n");
                    std::fflush(stdout);
                    sums[p].moving += f.moving;
                    sums[p].atLag += f.atLag;
                    sums[p].settled += f.settled;
                    sums[p].lag += f.lag;
                    sums[p].cpu += f.cpu;
                    sums[p].stillAlong += f.stillAlong;
                }
            }
        }
        for (size_t p = 0; p < plugins.size(); ++p) {
            const CrossFigures& m = sums[p];
            std::printf("%-4s  mean             %-6s  %.3f   %.3f   %.3f    %.2f          %.3f", crossing.pace,
                        p == 0 ? "new" : "old", m.moving / cases, m.atLag / cases, m.settled / cases, m.lag / cases,
                        m.cpu / cases);
            if (options.stillAlong) std::printf("      %.3f", m.stillAlong / cases);
            std::printf("\n");
        }
    }
    return 0;
}

// Share of pixels whose mask value jumps by more than 16 levels.
double jumpShare(const host::Image& a, const host::Image& b) {
    size_t jumps = 0;
    for (size_t p = 0; p < a.pixelCount(); ++p) jumps += std::abs(int(a.rgba[p * 4]) - int(b.rgba[p * 4])) > 16;
    return a.pixelCount() == 0 ? 0.0 : double(jumps) / double(a.pixelCount());
}

// The stage light of --light at `seconds`: a fade down and back, then a flash.
double lightAt(double seconds) {
    if (seconds < 1.0) return 1.0;
    if (seconds < 2.0) return 1.0 - 0.45 * (seconds - 1.0);
    if (seconds < 2.5) return 0.55 + 0.9 * (seconds - 2.0);
    if (seconds >= 3.0 && seconds < 3.0 + 1.0 / 15.0) return 1.4;
    return 1.0;
}

// --cut: the clip cuts from the performer at a third of the way across one
// room to them at two thirds across the next.
int runCut(const Options& options, const std::vector<host::PluginLibrary>& plugins,
           const std::vector<host::Image>& people, const std::vector<host::Image>& rooms) {
    std::printf("cut-out  room  plugin  after cut  frames to 0.8\n");
    std::vector<double> iouSums(plugins.size(), 0.0);
    std::vector<double> frameSums(plugins.size(), 0.0);
    int cases = 0;
    const size_t cutAt = size_t(options.fps) * 2;
    for (size_t c = 0; c < people.size(); ++c) {
        for (size_t r = 0; r < rooms.size(); ++r) {
            std::vector<uint8_t> truthBefore;
            std::vector<uint8_t> truthAfter;
            const host::Image before = host::composite(rooms[r], people[c], 0.45, 0.33, 0.96, truthBefore);
            const host::Image after =
                host::composite(rooms[(r + 1) % rooms.size()], people[c], 0.45, 0.67, 0.96, truthAfter);
            std::vector<host::Image> pictures;
            std::vector<std::vector<uint8_t>> truths;
            for (size_t n = 0; n < cutAt * 2; ++n) {
                pictures.push_back(n < cutAt ? before : after);
                truths.push_back(n < cutAt ? truthBefore : truthAfter);
            }
            ++cases;
            for (size_t p = 0; p < plugins.size(); ++p) {
                std::vector<host::Image> masks;
                double cpu = 0.0;
                if (!playPan(plugins[p], pictures, options.fps, masks, cpu)) return 1;
                std::vector<double> since;  // each frame's IoU from the cut on
                for (size_t n = cutAt; n < masks.size(); ++n)
                    since.push_back(host::intersectionOverUnion(masks[n], truths[n]));
                const size_t span = size_t(options.fps) / 2;
                double iou = 0.0;
                for (size_t n = 0; n < span; ++n) iou += since[n];
                iou /= double(span);
                size_t frames = 0;
                while (frames < since.size() && since[frames] < 0.8) ++frames;
                std::printf("a0%zu      %zu     %-6s  %.3f      %zu\n", c + 1, r, p == 0 ? "new" : "old", iou, frames);
                std::fflush(stdout);
                iouSums[p] += iou;
                frameSums[p] += double(frames);
            }
        }
    }
    for (size_t p = 0; p < plugins.size(); ++p)
        std::printf("mean          %-6s  %.3f      %.1f\n", p == 0 ? "new" : "old", iouSums[p] / cases,
                    frameSums[p] / cases);
    return 0;
}

int runFlicker(const Options& options, const std::vector<host::PluginLibrary>& plugins,
               const std::vector<host::Image>& people, const std::vector<host::Image>& rooms) {
    std::printf("cut-out  room  plugin  flicker  IoU    worst\n");
    std::vector<double> flickerSums(plugins.size(), 0.0);
    std::vector<double> iouSums(plugins.size(), 0.0);
    std::vector<double> worstSums(plugins.size(), 0.0);
    int cases = 0;
    uint32_t seed = 12345u;
    auto noise = [&seed] {
        // Two uniform draws: a rough bell of about 4 levels either way.
        seed = seed * 1664525u + 1013904223u;
        const int a = int(seed >> 24) & 15;
        seed = seed * 1664525u + 1013904223u;
        const int b = int(seed >> 24) & 15;
        return a + b - 15;
    };
    for (size_t c = 0; c < people.size(); ++c) {
        for (size_t r = 0; r < rooms.size(); ++r) {
            std::vector<uint8_t> truth;
            const host::Image still = host::composite(rooms[r], people[c], 0.45, 0.5, 0.96, truth);
            std::vector<host::Image> pictures;
            std::vector<std::vector<uint8_t>> truths;
            for (int n = 0; n < options.fps * 4; ++n) {
                host::Image noisy = still;
                const double gain = options.light ? lightAt(double(n) / options.fps) : 1.0;
                for (size_t i = 0; i < noisy.rgba.size(); ++i) {
                    if (i % 4 == 3) continue;
                    const int value =
                        options.light ? int(std::lround(noisy.rgba[i] * gain)) : int(noisy.rgba[i]) + noise();
                    noisy.rgba[i] = uint8_t(std::clamp(value, 0, 255));
                }
                pictures.push_back(std::move(noisy));
                truths.push_back(truth);
            }
            ++cases;
            for (size_t p = 0; p < plugins.size(); ++p) {
                std::vector<host::Image> masks;
                double cpu = 0.0;
                if (!playPan(plugins[p], pictures, options.fps, masks, cpu)) return 1;
                double flicker = 0.0;
                double iou = 0.0;
                double worst = 1.0;
                const size_t first = size_t(options.fps);
                for (size_t n = first; n < masks.size(); ++n) {
                    flicker += jumpShare(masks[n], masks[n - 1]);
                    const double frameIou = host::intersectionOverUnion(masks[n], truths[n]);
                    iou += frameIou;
                    worst = std::min(worst, frameIou);
                }
                flicker /= double(masks.size() - first);
                iou /= double(masks.size() - first);
                std::printf("a0%zu      %zu     %-6s  %.5f  %.3f  %.3f\n", c + 1, r, p == 0 ? "new" : "old", flicker, iou,
                            worst);
                std::fflush(stdout);
                flickerSums[p] += flicker;
                iouSums[p] += iou;
                worstSums[p] += worst;
            }
        }
    }
    for (size_t p = 0; p < plugins.size(); ++p)
        std::printf("mean          %-6s  %.5f  %.3f  %.3f\n", p == 0 ? "new" : "old", flickerSums[p] / cases,
                    iouSums[p] / cases, worstSums[p] / cases);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: person_pan_bench PLUGIN [BASELINE_PLUGIN] SHARED_DIR [--size WxH] "
                             "[--heights 0.25,0.5] [--frames N] [--fps F] [--cross 1 [--save DIR] [--trace 1] "
                             "[--paces walk,run,stroll] [--still-along 1]] [--flicker 1 [--light 1 | --cut 1]] "
                             "[--rooms A,B]\n");
        return 2;
    }
    if (options.cross && !options.fpsGiven) options.fps = 60;
    const std::string data = options.sharedDir + "/testdata/";
    const std::vector<std::string>& cutouts = host::kPerformerCutouts;
    const std::vector<std::string>& rooms = options.rooms;

    std::string error;
    host::HeadlessGl gl;
    if (!gl.create(error)) {
        std::fprintf(stderr, "person_pan_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<host::PluginLibrary> plugins(options.plugins.size());
    for (size_t p = 0; p < plugins.size(); ++p) {
        if (!plugins[p].open(options.plugins[p], error)) {
            std::fprintf(stderr, "person_pan_bench: %s\n", error.c_str());
            return 1;
        }
    }

    std::vector<host::Image> people;
    std::vector<host::Image> backgrounds;
    if (!host::loadImages(data, cutouts, people, error) || !host::loadImages(data, rooms, backgrounds, error)) {
        std::fprintf(stderr, "person_pan_bench: %s\n", error.c_str());
        return 1;
    }
    for (host::Image& person : people) person = host::croppedToPerson(person);
    if (options.cross || options.flicker) {
        for (host::Image& room : backgrounds) room = host::coverFrame(room, options.width, options.height);
        if (options.cross) return runCrossings(options, plugins, people, backgrounds);
        return options.cut ? runCut(options, plugins, people, backgrounds)
                           : runFlicker(options, plugins, people, backgrounds);
    }
    const int wideWidth = options.width * 3 / 2;
    for (host::Image& room : backgrounds) room = host::coverFrame(room, wideWidth, options.height);
    std::printf("height  cut-out  room  plugin  IoU    steady  lag (frames)  cpu (s/s)\n");
    for (double personHeight : options.heights) {
        std::vector<PanFigures> sums(plugins.size());
        for (size_t c = 0; c < cutouts.size(); ++c) {
            for (size_t r = 0; r < rooms.size(); ++r) {
                std::vector<uint8_t> wideTruth;
                const host::Image wide =
                    host::composite(backgrounds[r], people[c], personHeight, 0.5, 0.96, wideTruth);
                std::vector<host::Image> pictures;
                std::vector<std::vector<uint8_t>> truths;
                for (int n = 0; n < options.frames; ++n) {
                    const int left = (wideWidth - options.width) * n / (options.frames - 1);
                    host::Image picture = window(wide, options.width, left);
                    // Straight colour of an opaque picture is also its premultiplied colour.
                    pictures.push_back(std::move(picture));
                    truths.push_back(windowTruth(wideTruth, wideWidth, options.width, options.height, left));
                }
                for (size_t p = 0; p < plugins.size(); ++p) {
                    std::vector<host::Image> masks;
                    double cpu = 0.0;
                    if (!playPan(plugins[p], pictures, options.fps, masks, cpu)) return 1;
                    PanFigures f = measure(masks, truths, options.fps);
                    f.cpu = cpu;
                    std::printf("%5.0f%%  a0%zu      %zu     %-6s  %.3f  %.3f   %.2f          %.3f\n",
                                personHeight * 100.0, c + 1, r, p == 0 ? "new" : "old", f.iou, f.steady, f.lag, f.cpu);
                    std::fflush(stdout);
                    sums[p].iou += f.iou;
                    sums[p].steady += f.steady;
                    sums[p].lag += f.lag;
                    sums[p].cpu += f.cpu;
                    ++sums[p].frames;
                }
            }
        }
        for (size_t p = 0; p < plugins.size(); ++p) {
            const double n = sums[p].frames;
            std::printf("%5.0f%%  mean             %-6s  %.3f  %.3f   %.2f          %.3f\n", personHeight * 100.0,
                        p == 0 ? "new" : "old", sums[p].iou / n, sums[p].steady / n, sums[p].lag / n, sums[p].cpu / n);
        }
    }
    return 0;
}
