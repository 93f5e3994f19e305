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
// usage: person_size_bench PLUGIN SHARED_DIR [--size WxH] [--heights 0.9,0.5,0.35,0.25] [--save DIR]
//                          [--pairs 1] [--seconds S]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/harness_contract.h"
#include "bench/command_line.h"
#include "host/host.h"
#include "host/performer_composite.h"

namespace {

struct Options {
    std::string pluginPath;
    std::string sharedDir;
    int width = 1280;
    int height = 720;
    std::vector<double> heights{0.9, 0.5, 0.35, 0.25};
    std::string saveDir;  // composites, masks and the pasted alpha (the truth), when set
    bool pairs = false;   // two performers far apart in each composite
    int seconds = 0;      // play the still this long (at 30 frames a second) before reading the mask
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
        } else {
            return false;
        }
    }
    return options.width > 0 && options.height > 0 && !options.heights.empty();
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.find('.'));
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
    for (host::Image& person : people) person = host::croppedToPerson(person);
    for (host::Image& room : backgrounds) room = host::coverFrame(room, options.width, options.height);

    std::printf("height  cut-out  background           place  IoU\n");
    std::map<double, std::vector<double>> byHeight;
    int composites = 0;
    for (double personHeight : options.heights) {
        for (size_t c = 0; c < people.size(); ++c) {
            for (size_t b = 0; b < backgrounds.size(); ++b) {
                // One place per composite, rotating, so every cut-out stands
                // everywhere over the rooms without tripling the run.
                const double place = options.pairs ? 0.2 : places[(c + b) % 3];
                std::vector<uint8_t> truth;
                host::Image picture = host::composite(backgrounds[b], people[c], personHeight, place, kFloor, truth);
                if (options.pairs) {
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
                if (!host::renderStill(plugin, picture, render, result, error)) {
                    std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
                    return 1;
                }
                const host::Image& mask = result.textures[0].picture;
                const double iou = mask.hasValidSize() ? host::intersectionOverUnion(mask, truth) : 0.0;
                byHeight[personHeight].push_back(iou);
                std::printf("%5.0f%%  %-7s  %-19s  %5.2f  %.3f\n", personHeight * 100.0,
                            baseName(cutouts[c]).substr(0, 3).c_str(), baseName(rooms[b]).c_str(), place, iou);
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
        std::printf("%5.0f%%  %8.3f  %5.3f\n", it->first * 100.0, sum / static_cast<double>(it->second.size()), worst);
    }
    return 0;
}
