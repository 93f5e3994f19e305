// The depth-map look's formulas in double precision, as the shader computes
// them, for suites that compare rendered pixels with what they must be: the
// room and performer levels of the person branch, and the whole-frame branch
// with its dot grid and scan stripes on a uniform picture. The constants are
// the shader's, written out once here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/image.h"

namespace testsupport::look {

// The look's settings, each 0..1 as the host sets them.
struct Settings {
    double nearValue = 0.5;
    double farValue = 0.25;
    double roomDetail = 0.6;
    double invert = 0.0;
    double dotGrid = 0.35;
    double scanlines = 0.6;
};

inline double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

inline double glslMod(double x, double y) { return x - y * std::floor(x / y); }

// Far and Near set the levels of the farthest room and of the performer.
inline double farLevel(const Settings& s) { return 0.03 + (0.28 - 0.03) * s.farValue; }
inline double nearLevel(const Settings& s) { return 0.35 + (0.85 - 0.35) * s.nearValue; }

// The room at picture height uvY (0 bottom) for a uniform luminance: the far
// level, the floor ramp towards the bottom, and Room Detail's share of the
// luminance around its pivot.
inline double roomLevel(const Settings& s, double luminance, double uvY) {
    const double fromBottom = 1.0 - uvY;
    return std::clamp(farLevel(s) + 0.18 * smoothstep(0.4, 1.0, fromBottom) + (luminance - 0.45) * 0.42 * s.roomDetail,
                      0.0, 1.0);
}

// The performer inside a solid mask, with the default person luminance
// statistics (spread 0.1 to 0.9): the near level plus shading.
inline double performerLevel(const Settings& s, double luminance) {
    const double shade = std::clamp((luminance - 0.45) / std::max(0.9 - 0.1, 0.1), -1.0, 1.0);
    return nearLevel(s) + (luminance - 0.45) * 0.25 + shade * 0.09;
}

// The whole-frame branch (no person separation, no depth map) on a uniform
// opaque picture, pixel by pixel, top row first as images are.
inline host::Image wholeFrameLook(int width, int height, double luminance, const Settings& s) {
    host::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.pixelCount() * 4);
    double d = std::clamp(farLevel(s) + luminance * (nearLevel(s) - farLevel(s)) * 1.1, 0.0, 1.0);
    if (s.invert > 0.5) d = 1.0 - d;
    const double u = std::min(width, height) / 1080.0;
    const double cell = 24.0 * u;
    const double period = std::max(2.0, height / 640.0);
    for (int row = 0; row < height; ++row) {
        const double pxY = (height - 1 - row) + 0.5;  // images are top first, GL bottom first
        for (int x = 0; x < width; ++x) {
            const double pxX = x + 0.5;
            const double qx = glslMod(pxX, cell) - cell * 0.5;
            const double qy = glslMod(pxY, cell) - cell * 0.5;
            const double r = std::sqrt(qx * qx + qy * qy);
            const double dots = (1.0 - smoothstep(0.6 * u, 1.4 * u, r)) * s.dotGrid * 0.4;
            const double stripe = 0.5 + 0.5 * std::cos(6.2831853 * (pxX - 0.5) / period);
            const double grey = (d + dots * (1.0 - d)) * (1.0 - s.scanlines * 0.22 * stripe);
            const uint8_t value = static_cast<uint8_t>(std::lround(std::clamp(grey, 0.0, 1.0) * 255.0));
            uint8_t* pixel = &image.rgba[(static_cast<size_t>(row) * width + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = 255;
        }
    }
    return image;
}

}  // namespace testsupport::look
