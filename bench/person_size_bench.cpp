// How well the person mask finds performers of different sizes: the alpha
// cut-outs of the shared test data pasted, standing, at several heights and
// places onto the shared room photos at the output size, each rendered
// through the built plugin as a host would; the mask the look used against
// the pasted alpha. Prints one row per composite (IoU of mask >= 128 against
// alpha >= 128), then the mean and the worst per height.
//
// usage: person_size_bench PLUGIN SHARED_DIR [--size WxH] [--heights 0.9,0.5,0.35,0.25] [--save DIR]
#include <stb_image_resize.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

struct Options {
    std::string pluginPath;
    std::string sharedDir;
    int width = 1280;
    int height = 720;
    std::vector<double> heights{0.9, 0.5, 0.35, 0.25};
    std::string saveDir;  // composites and masks, when set
};

bool parse(int argc, char** argv, Options& options) {
    if (argc < 3) return false;
    options.pluginPath = argv[1];
    options.sharedDir = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2) return false;
        } else if (flag == "--heights") {
            options.heights.clear();
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) options.heights.push_back(std::atof(item.c_str()));
        } else if (flag == "--save") {
            options.saveDir = value;
        } else {
            return false;
        }
    }
    return options.width > 0 && options.height > 0 && !options.heights.empty();
}

// Straight-alpha RGBA resized with alpha-weighted filtering.
host::Image resized(const host::Image& source, int width, int height) {
    host::Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(out.pixelCount() * 4);
    stbir_resize_uint8_srgb(source.rgba.data(), source.width, source.height, 0, out.rgba.data(), width, height, 0, 4, 3,
                            0);
    return out;
}

// The room photo scaled to cover the frame, centred.
host::Image coverFrame(const host::Image& room, int width, int height) {
    const double scale = std::max(double(width) / room.width, double(height) / room.height);
    const int scaledWidth = std::max(width, int(room.width * scale + 0.5));
    const int scaledHeight = std::max(height, int(room.height * scale + 0.5));
    const host::Image scaled = resized(room, scaledWidth, scaledHeight);
    host::Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(out.pixelCount() * 4);
    const int left = (scaledWidth - width) / 2;
    const int top = (scaledHeight - height) / 2;
    for (int y = 0; y < height; ++y)
        std::memcpy(&out.rgba[size_t(y) * width * 4], &scaled.rgba[(size_t(y + top) * scaledWidth + left) * 4],
                    size_t(width) * 4);
    return out;
}

// The cut-out's opaque part, cropped to the box of alpha >= 128.
host::Image croppedToPerson(const host::Image& cutout) {
    int x0 = cutout.width, y0 = cutout.height, x1 = -1, y1 = -1;
    for (int y = 0; y < cutout.height; ++y)
        for (int x = 0; x < cutout.width; ++x)
            if (cutout.rgba[(size_t(y) * cutout.width + x) * 4 + 3] >= 128) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    host::Image out;
    if (x1 < x0) return out;
    out.width = x1 - x0 + 1;
    out.height = y1 - y0 + 1;
    out.rgba.resize(out.pixelCount() * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.rgba[size_t(y) * out.width * 4], &cutout.rgba[(size_t(y + y0) * cutout.width + x0) * 4],
                    size_t(out.width) * 4);
    return out;
}

// The person pasted with its feet `floor` of the frame down and its centre
// at `centre` across; `truth` gets the pasted alpha.
host::Image composite(const host::Image& background, const host::Image& person, double personHeight, double centre,
                      double floor, std::vector<uint8_t>& truth) {
    host::Image out = background;
    truth.assign(out.pixelCount(), 0);
    const int height = std::max(1, int(personHeight * out.height + 0.5));
    const int width = std::max(1, int(double(person.width) * height / person.height + 0.5));
    const host::Image scaled = resized(person, width, height);
    const int left = int(centre * out.width) - width / 2;
    const int top = int(floor * out.height) - height;
    for (int y = 0; y < height; ++y) {
        const int ty = top + y;
        if (ty < 0 || ty >= out.height) continue;
        for (int x = 0; x < width; ++x) {
            const int tx = left + x;
            if (tx < 0 || tx >= out.width) continue;
            const uint8_t* p = &scaled.rgba[(size_t(y) * width + x) * 4];
            uint8_t* q = &out.rgba[(size_t(ty) * out.width + tx) * 4];
            const int a = p[3];
            for (int c = 0; c < 3; ++c) q[c] = uint8_t((p[c] * a + q[c] * (255 - a) + 127) / 255);
            truth[size_t(ty) * out.width + tx] = uint8_t(a);
        }
    }
    return out;
}

double intersectionOverUnion(const host::Image& mask, const std::vector<uint8_t>& truth) {
    size_t both = 0, either = 0;
    for (size_t p = 0; p < truth.size() && p < mask.pixelCount(); ++p) {
        const bool inMask = mask.rgba[p * 4] >= 128;
        const bool inTruth = truth[p] >= 128;
        both += inMask && inTruth;
        either += inMask || inTruth;
    }
    return either == 0 ? 1.0 : double(both) / double(either);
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
                     "usage: person_size_bench PLUGIN SHARED_DIR [--size WxH] [--heights 0.9,0.5,...] [--save DIR]\n");
        return 2;
    }
    const std::string data = options.sharedDir + "/testdata/";
    const std::vector<std::string> cutouts = {"alpha/a01_person_cutout_rgba.png", "alpha/a02_person_cutout_rgba.png",
                                              "alpha/a03_person_cutout_rgba.png"};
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
    for (const std::string& file : cutouts) {
        host::Image cutout;
        if (!host::loadImage(data + file, cutout, error)) {
            std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
            return 1;
        }
        people.push_back(croppedToPerson(cutout));
    }
    std::vector<host::Image> backgrounds;
    for (const std::string& file : rooms) {
        host::Image room;
        if (!host::loadImage(data + file, room, error)) {
            std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
            return 1;
        }
        backgrounds.push_back(coverFrame(room, options.width, options.height));
    }

    std::printf("height  cut-out  background           place  IoU\n");
    std::map<double, std::vector<double>> byHeight;
    int composites = 0;
    for (double personHeight : options.heights) {
        for (size_t c = 0; c < people.size(); ++c) {
            for (size_t b = 0; b < backgrounds.size(); ++b) {
                // One place per composite, rotating, so every cut-out stands
                // everywhere over the rooms without tripling the run.
                const double place = places[(c + b) % 3];
                std::vector<uint8_t> truth;
                const host::Image picture =
                    composite(backgrounds[b], people[c], personHeight, place, kFloor, truth);
                host::RenderOptions render;
                render.width = options.width;
                render.height = options.height;
                render.frames = 1;
                render.awaitTextures = {"person-mask"};
                render.waitLimitMs = 60000;
                host::StillResult result;
                if (!host::renderStill(plugin, picture, render, result, error)) {
                    std::fprintf(stderr, "person_size_bench: %s\n", error.c_str());
                    return 1;
                }
                const host::Image& mask = result.textures[0].picture;
                const double iou = mask.hasValidSize() ? intersectionOverUnion(mask, truth) : 0.0;
                byHeight[personHeight].push_back(iou);
                std::printf("%5.0f%%  %-7s  %-19s  %5.2f  %.3f\n", personHeight * 100.0,
                            baseName(cutouts[c]).substr(0, 3).c_str(), baseName(rooms[b]).c_str(), place, iou);
                if (!options.saveDir.empty()) {
                    const std::string stem = options.saveDir + "/" + std::to_string(composites);
                    host::savePng(stem + "-in.png", picture, error);
                    if (mask.hasValidSize()) host::savePng(stem + "-mask.png", mask, error);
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
