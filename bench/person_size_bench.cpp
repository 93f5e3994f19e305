// How well the person mask finds performers of different sizes: the alpha
// cut-outs of the shared test data pasted, standing, at several heights and
// places onto the shared room photos at the output size, each rendered
// through the built plugin as a host would; the mask the look used against
// the pasted alpha. Prints one row per composite (IoU of mask >= 128 against
// alpha >= 128), then the mean and the worst per height.
//
// With --pairs 1 each composite holds two performers across the stage from
// each other (centres at 0.2 and 0.8), the truth both alphas. With
// --seconds S the still is played for S seconds before the mask is read,
// instead of read as soon as the analysis has settled.
//
// With --band N each composite holds a band of N performers spread evenly
// across the stage (the cut-outs and their mirror images in turn); besides
// the union IoU it prints how many of them the mask found (a performer is
// found when the mask covers at least half of their alpha), and the found
// share per height at the end.
//
// With --cpu S each composite is instead played live at 30 frames a second
// for S seconds, the mask read at the end, and the person worker's CPU
// seconds per second of the show printed beside it (mean at the end).
//
// With --material photos it renders the shared photos of several people
// instead (at the output width, their own aspect) and counts a person found
// when the mask covers at least a quarter of their box drawn by eye; with
// --material mosaic2 or mosaic3 it tiles 2 x 2 or 3 x 3 frames of the shared
// frame sequence (two people each) into one picture, the truth the mask of
// each frame rendered alone (large performers, whole-frame analysis) tiled
// the same way: a tile's people are found when the mosaic's mask covers at
// least half of that tile's truth.
//
// usage: person_size_bench PLUGIN SHARED_DIR [--size WxH] [--heights 0.9,0.5,0.35,0.25] [--save DIR]
//                          [--pairs 1] [--band N] [--seconds S] [--cpu S] [--material photos|mosaic2|mosaic3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
    std::string pluginPath;
    std::string sharedDir;
    int width = 1280;
    int height = 720;
    std::vector<double> heights{0.9, 0.5, 0.35, 0.25};
    std::string saveDir;  // composites, masks and the pasted alpha (the truth), when set
    bool pairs = false;   // two performers far apart in each composite
    int band = 0;         // this many performers across the stage in each composite
    int seconds = 0;      // play the still this long (at 30 frames a second) before reading the mask
    int cpuSeconds = 0;   // play it live this long, measuring the person worker's CPU time
    std::string material;  // photos, mosaic2, mosaic3: other pictures than the composites
};

bool parse(int argc, char** argv, Options& options) {
    bench::CommandLine line;
    if (!bench::splitCommandLine(argc, argv, line) || line.positional.size() != 2) return false;
    options.pluginPath = line.positional[0];
    options.sharedDir = line.positional[1];
    for (const auto& [name, value] : line.options) {
        if (name == "--size") {
            if (!bench::parseSize(value, options.width, options.height)) return false;
        } else if (name == "--heights") {
            options.heights = bench::commaList<double>(value);
        } else if (name == "--save") {
            options.saveDir = value;
        } else if (name == "--seconds") {
            options.seconds = std::atoi(value.c_str());
            if (options.seconds < 0 || options.seconds > 600) return false;
        } else if (name == "--pairs") {
            options.pairs = value.empty() || value == "1";
        } else if (name == "--material") {
            options.material = value;
            if (value != "photos" && value != "mosaic2" && value != "mosaic3") return false;
        } else if (name == "--cpu") {
            options.cpuSeconds = std::atoi(value.c_str());
            if (options.cpuSeconds < 1 || options.cpuSeconds > 600) return false;
        } else if (name == "--band") {
            options.band = std::atoi(value.c_str());
            if (options.band < 1 || options.band > 12) return false;
        } else {
            return false;
        }
    }
    return options.width > 0 && options.height > 0 && !options.heights.empty();
}

// Plays a still live at 30 frames a second for `seconds` through a fresh
// instance; the person mask at the end and the person worker's CPU seconds
// per second of the show.
bool playLive(const host::PluginLibrary& plugin, const host::Image& picture, int seconds, host::Image& mask,
              double& cpuPerSecond, std::string& error) {
    ffgl::InstanceHandle instance = plugin.instantiate(uint32_t(picture.width), uint32_t(picture.height));
    if (instance == nullptr) {
        error = "the plugin refused an instance";
        return false;
    }
    host::FrameRig rig;
    bool ok = rig.create(picture, picture.width, picture.height, picture.width, picture.height, error);
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    for (int n = 0; ok && n < seconds * 30; ++n) {
        std::this_thread::sleep_until(due);
        due += std::chrono::microseconds(1000000 / 30);
        ok = host::presentFrame(plugin, instance, rig, n, error);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read before the instance goes: its worker threads end with it.
    cpuPerSecond = host::cpuSecondsOfThreadsNamed(
                       {contract::kPersonWorkerThreadName, contract::kDetectorThreadName}) / wall;
    const uint32_t texture = host::findLabelledTexture(contract::kPersonMaskLabel);
    std::string ignored;
    if (texture == 0 || !host::readGreyTexture(texture, mask, ignored)) {
        mask.width = picture.width;
        mask.height = picture.height;
        mask.rgba.assign(mask.pixelCount() * 4, 0);
    }
    rig.release();
    plugin.deinstantiate(instance);
    return ok;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.find('.'));
}

// The person mask of a still once the analysis has settled.
bool settledMask(const host::PluginLibrary& plugin, const host::Image& picture, host::Image& mask,
                 std::string& error) {
    host::RenderOptions render;
    render.width = picture.width;
    render.height = picture.height;
    render.awaitTextures = {contract::kPersonMaskLabel};
    render.waitLimitMs = 60000;
    host::StillResult result;
    if (!host::renderStill(plugin, picture, render, result, error)) return false;
    mask = result.textures[0].picture;
    if (!mask.hasValidSize()) {
        mask.width = picture.width;
        mask.height = picture.height;
        mask.rgba.assign(mask.pixelCount() * 4, 0);
    }
    return true;
}

// The share of a box (fractions, y down) the mask covers.
double boxCovered(const host::Image& mask, const host::PersonBoxByEye& box) {
    const int x0 = int(box.x0 * float(mask.width)), x1 = int(box.x1 * float(mask.width));
    const int y0 = int(box.y0 * float(mask.height)), y1 = int(box.y1 * float(mask.height));
    size_t in = 0, all = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, mask.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, mask.width); ++x) {
            ++all;
            in += mask.rgba[(size_t(y) * size_t(mask.width) + size_t(x)) * 4] >= 128;
        }
    return all > 0 ? double(in) / double(all) : 0.0;
}

int runPhotos(const host::PluginLibrary& plugin, const Options& options) {
    std::string error;
    int found = 0, all = 0;
    std::printf("photo                                      found\n");
    for (const host::PeoplePhoto& photo : host::kPeoplePhotos) {
        host::Image picture;
        if (!host::loadImage(options.sharedDir + "/testdata/" + photo.file, picture, error)) {
            std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
            return 1;
        }
        picture = host::resized(picture, options.width, std::max(1, options.width * picture.height / picture.width));
        host::Image mask;
        if (!settledMask(plugin, picture, mask, error)) {
            std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
            return 1;
        }
        int here = 0;
        for (const host::PersonBoxByEye& box : photo.people) here += boxCovered(mask, box) >= 0.25;
        found += here;
        all += int(photo.people.size());
        std::printf("%-42s %d of %zu\n", photo.file.c_str(), here, photo.people.size());
        if (!options.saveDir.empty()) {
            const std::string stem = options.saveDir + "/" + baseName(photo.file);
            host::savePng(stem + "-in.png", picture, error);
            host::savePng(stem + "-mask.png", mask, error);
        }
    }
    std::printf("\nfound %.1f %% (%d of %d)\n", 100.0 * found / std::max(all, 1), found, all);
    return 0;
}

int runMosaics(const host::PluginLibrary& plugin, const Options& options, int side) {
    std::string error;
    const std::string folder = options.sharedDir + "/testdata/sequence/s01_frames_960x540/";
    std::vector<host::Image> frames;
    for (int i = 1; i <= 18; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f_%03d.png", i);
        host::Image frame;
        if (!host::loadImage(folder + name, frame, error)) break;
        frames.push_back(frame);
    }
    if (frames.empty()) {
        std::fprintf(stderr, "person_size_bench: no frames in %s\n", folder.c_str());
        return 1;
    }
    const int tileW = options.width / side, tileH = options.height / side;
    // Each frame's own mask at the tile size: the truth.
    std::vector<host::Image> truths;
    for (const host::Image& frame : frames) {
        host::Image mask;
        if (!settledMask(plugin, host::resized(frame, options.width, options.height), mask, error)) {
            std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
            return 1;
        }
        truths.push_back(host::resized(mask, tileW, tileH));
    }
    int found = 0, all = 0;
    double iouSum = 0.0;
    int mosaics = 0;
    std::printf("mosaic  first frame  IoU    tiles found\n");
    for (size_t first = 0; first + size_t(side * side) <= frames.size(); first += size_t(side * side)) {
        host::Image picture;
        picture.width = options.width;
        picture.height = options.height;
        picture.rgba.assign(picture.pixelCount() * 4, 0);
        std::vector<uint8_t> truth(picture.pixelCount(), 0);
        std::vector<std::vector<uint8_t>> tileTruths;
        for (int t = 0; t < side * side; ++t) {
            const host::Image tile = host::resized(frames[first + size_t(t)], tileW, tileH);
            const host::Image& tileTruth = truths[first + size_t(t)];
            const int ox = (t % side) * tileW, oy = (t / side) * tileH;
            tileTruths.emplace_back(picture.pixelCount(), 0);
            for (int y = 0; y < tileH; ++y)
                for (int x = 0; x < tileW; ++x) {
                    const size_t to = size_t(oy + y) * size_t(picture.width) + size_t(ox + x);
                    const size_t from = size_t(y) * size_t(tileW) + size_t(x);
                    std::copy_n(tile.rgba.begin() + long(from * 4), 4, picture.rgba.begin() + long(to * 4));
                    truth[to] = tileTruth.rgba[from * 4];
                    tileTruths.back()[to] = tileTruth.rgba[from * 4];
                }
        }
        host::Image mask;
        if (!settledMask(plugin, picture, mask, error)) {
            std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
            return 1;
        }
        const double iou = host::intersectionOverUnion(mask, truth);
        int here = 0;
        for (const std::vector<uint8_t>& t : tileTruths) here += host::coveredShare(mask, t) >= 0.5;
        found += here;
        all += side * side;
        iouSum += iou;
        ++mosaics;
        std::printf("%dx%d     f_%03zu        %.3f  %d of %d\n", side, side, first + 1, iou, here, side * side);
        if (!options.saveDir.empty()) {
            const std::string stem = options.saveDir + "/mosaic" + std::to_string(side) + "-" + std::to_string(first);
            host::savePng(stem + "-in.png", picture, error);
            host::savePng(stem + "-mask.png", mask, error);
        }
    }
    std::printf("\nmean IoU %.3f, tiles found %.1f %% (%d of %d)\n", iouSum / std::max(mosaics, 1),
                100.0 * found / std::max(all, 1), found, all);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: person_size_bench PLUGIN SHARED_DIR [--size WxH] [--heights 0.9,0.5,...] [--save DIR] "
                     "[--pairs 1] [--seconds S]\n");
        return 2;
    }
    const std::string data = options.sharedDir + "/testdata/";
    const std::vector<std::string>& cutouts = host::kPerformerCutouts;
    const std::vector<std::string> rooms = {"indoor_nogt/room_0.jpg", "indoor_nogt/room_1.jpg",
                                            "indoor_nogt/room_2.jpg", "indoor_nogt/room_7.jpg",
                                            "depth/d04_tum_office_rgb.png"};
    // Across the stage: left of centre, centre, right; feet near the bottom.
    const double places[] = {0.3, 0.5, 0.72};
    constexpr double kFloor = 0.96;

    std::string error;
    host::HeadlessGl gl;
    host::PluginLibrary plugin;
    if (!gl.create(error) || !plugin.open(options.pluginPath, error)) {
        std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<host::Image> people;
    std::vector<host::Image> backgrounds;
    if (!host::loadImages(data, cutouts, people, error) || !host::loadImages(data, rooms, backgrounds, error)) {
        std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
        return 1;
    }
    if (options.material == "photos") return runPhotos(plugin, options);
    if (options.material == "mosaic2") return runMosaics(plugin, options, 2);
    if (options.material == "mosaic3") return runMosaics(plugin, options, 3);
    for (host::Image& person : people) person = host::croppedToPerson(person);
    if (options.band > 0) {
        const size_t count = people.size();
        for (size_t i = 0; i < count; ++i) people.push_back(host::mirrored(people[i]));
    }
    for (host::Image& room : backgrounds) room = host::coverFrame(room, options.width, options.height);

    std::printf("height  cut-out  background           place  IoU%s\n", options.band > 0 ? "    found" : "");
    std::map<double, std::vector<double>> byHeight;
    std::map<double, std::pair<int, int>> foundByHeight;  // found, all
    std::map<double, std::vector<double>> cpuByHeight;
    int composites = 0;
    for (double personHeight : options.heights) {
        for (size_t c = 0; c < cutouts.size(); ++c) {
            for (size_t b = 0; b < backgrounds.size(); ++b) {
                // One place per composite, rotating, so every cut-out stands
                // everywhere over the rooms without tripling the run.
                const double place = options.pairs ? 0.2 : places[(c + b) % 3];
                std::vector<uint8_t> truth;
                std::vector<std::vector<uint8_t>> each;  // every performer's own alpha, for --band
                host::Image picture = host::composite(backgrounds[b], people[c], personHeight, place, kFloor, truth);
                if (options.band > 0) {
                    picture = backgrounds[b];
                    truth.assign(truth.size(), 0);
                    for (int i = 0; i < options.band; ++i) {
                        const double centre = (i + 0.5) / options.band;
                        each.emplace_back();
                        picture = host::composite(picture, people[(c + b + static_cast<size_t>(i)) % people.size()],
                                                  personHeight, centre, kFloor, each.back());
                        for (size_t p = 0; p < truth.size(); ++p) truth[p] = std::max(truth[p], each.back()[p]);
                    }
                } else if (options.pairs) {
                    // The next cut-out across the stage from the first.
                    std::vector<uint8_t> second;
                    picture = host::composite(picture, people[(c + 1) % people.size()], personHeight, 0.8, kFloor,
                                              second);
                    for (size_t i = 0; i < truth.size(); ++i) truth[i] = std::max(truth[i], second[i]);
                }
                host::RenderOptions render;
                render.width = options.width;
                render.height = options.height;
                // By default the mask is read as soon as the analysis has
                // settled, as the render command does; --seconds reads it
                // after that much of a live show, glances and all.
                render.frames = std::max(1, options.seconds * 30);
                render.frameIntervalMs = options.seconds > 0 ? 33 : 0;
                render.awaitTextures = {contract::kPersonMaskLabel};
                render.waitLimitMs = 60000;
                host::StillResult result;
                host::Image liveMask;
                double cpu = 0.0;
                const bool played = options.cpuSeconds > 0
                                        ? playLive(plugin, picture, options.cpuSeconds, liveMask, cpu, error)
                                        : host::renderStill(plugin, picture, render, result, error);
                if (!played) {
                    std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
                    return 1;
                }
                const host::Image& mask = options.cpuSeconds > 0 ? liveMask : result.textures[0].picture;
                cpuByHeight[personHeight].push_back(cpu);
                const double iou = mask.hasValidSize() ? host::intersectionOverUnion(mask, truth) : 0.0;
                byHeight[personHeight].push_back(iou);
                int found = 0;
                for (const std::vector<uint8_t>& alpha : each) found += mask.hasValidSize() && host::coveredShare(mask, alpha) >= 0.5;
                foundByHeight[personHeight].first += found;
                foundByHeight[personHeight].second += static_cast<int>(each.size());
                std::printf("%5.0f%%  %-7s  %-19s  %5.2f  %.3f", personHeight * 100.0,
                            baseName(cutouts[c]).substr(0, 3).c_str(), baseName(rooms[b]).c_str(), place, iou);
                if (options.band > 0) std::printf("  %d of %d", found, options.band);
                if (options.cpuSeconds > 0) std::printf("  cpu %.3f s/s", cpu);
                std::printf("\n");
                if (!options.saveDir.empty()) {
                    const std::string stem = options.saveDir + "/" + std::to_string(composites);
                    host::savePng(stem + "-in.png", picture, error);
                    if (mask.hasValidSize()) host::savePng(stem + "-mask.png", mask, error);
                    host::Image truthPicture;
                    truthPicture.width = picture.width;
                    truthPicture.height = picture.height;
                    truthPicture.rgba.resize(truth.size() * 4);
                    for (size_t i = 0; i < truth.size(); ++i) {
                        std::fill_n(truthPicture.rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 3, truth[i]);
                        truthPicture.rgba[i * 4 + 3] = 255;
                    }
                    host::savePng(stem + "-truth.png", truthPicture, error);
                }
                ++composites;
            }
        }
    }
    std::printf("\nheight  mean IoU  worst  (of %zu composites each)\n", cutouts.size() * rooms.size());
    for (auto it = byHeight.rbegin(); it != byHeight.rend(); ++it) {
        double sum = 0.0;
        double worst = 1.0;
        for (double v : it->second) {
            sum += v;
            worst = std::min(worst, v);
        }
        std::printf("%5.0f%%  %8.3f  %5.3f", it->first * 100.0, sum / static_cast<double>(it->second.size()), worst);
        const std::pair<int, int>& f = foundByHeight[it->first];
        if (f.second > 0) std::printf("  found %.1f %% (%d of %d)", 100.0 * f.first / f.second, f.first, f.second);
        if (options.cpuSeconds > 0) {
            double cpu = 0.0;
            for (double v : cpuByHeight[it->first]) cpu += v;
            std::printf("  person worker %.3f cpu s/s", cpu / static_cast<double>(cpuByHeight[it->first].size()));
        }
        std::printf("\n");
    }
    return 0;
}
