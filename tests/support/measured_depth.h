// The shared indoor scenes with measured distance (testdata/depth), for the
// suites that rank a depth picture against them: which scenes there are and
// the measurement sampled at a picture's size. Programs that include this
// add stb's include directory and link stb (the harness carries a copy where
// no shared stb library is installed).
#pragma once

#include <stb_image.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct DepthScene {
    const char* stem;
    const char* photoExtension;
};

// Two real captures, a rendered room and a tiny fixture: every scene the
// shared data holds with a registered measurement.
inline constexpr DepthScene kDepthScenes[] = {{"d02_nyu_basement", ".png"},
                                              {"d04_tum_office", ".png"},
                                              {"d05_iclnuim_livingroom_SYNTHETIC", ".jpg"},
                                              {"d06_nyu_bookstore_160x120", ".jpg"}};

inline std::string scenePhotoPath(const std::string& sceneDir, const DepthScene& scene) {
    return sceneDir + scene.stem + "_rgb" + scene.photoExtension;
}

inline std::string sceneDepthPath(const std::string& sceneDir, const DepthScene& scene) {
    return sceneDir + scene.stem + "_depth_mm.png";
}

// Measured distance in millimetres at width x height, rows top first, the
// nearest sample to each cell's centre (no blending across an edge between
// near and far); 0 marks a pixel without a measurement.
inline bool loadMeasuredDepth(const std::string& path, int width, int height, std::vector<uint16_t>& truth) {
    int sourceWidth = 0, sourceHeight = 0, channels = 0;
    std::unique_ptr<uint16_t, void (*)(void*)> pixels(
        stbi_load_16(path.c_str(), &sourceWidth, &sourceHeight, &channels, 1), stbi_image_free);
    if (!pixels) return false;
    truth.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = (2 * x + 1) * sourceWidth / (2 * width);
            const int sy = (2 * y + 1) * sourceHeight / (2 * height);
            truth[static_cast<size_t>(y) * width + x] = pixels.get()[static_cast<size_t>(sy) * sourceWidth + sx];
        }
    }
    return true;
}

}  // namespace testsupport
