/*
 * Builds pictures with a known person in them and scores masks against that knowledge. A room
 * photo is scaled and cropped to the frame, a cut-out is trimmed to its person, and composite
 * blends the two while recording the pasted alpha as truth. The two scoring functions then compare
 * a mask's red channel with that truth, both cut at 128. Images are packed RGBA with straight
 * alpha, and truth has one byte per pixel in the same row order.
 */
#include "performer_composite.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace host {

// The extern declaration in the header gives this const external linkage; without it the list
// would be local to this source file.
const std::vector<std::string> kPerformerCutouts = {"alpha/a01_person_cutout_rgba.png",
                                                    "alpha/a02_person_cutout_rgba.png",
                                                    "alpha/a03_person_cutout_rgba.png"};

// Each entry holds the file, the boxes of `people`, then those of `partial`. Boxes are x0, y0, x1,
// y1 as fractions, so 0.35 to 0.50 across a picture 1920 wide means columns 672 to 960. Boxes may
// overlap where people do.
const std::vector<PeoplePhoto> kPeoplePhotos = {
    {"people/p01_two_people_room_1920x1080.png", {{0.35f, 0.27f, 0.50f, 0.86f}, {0.46f, 0.23f, 0.56f, 0.82f}}, {}},
    {"people/p11_five_people_red_carpet.jpg",
     {{0.15f, 0.06f, 0.36f, 0.95f},
      {0.33f, 0.04f, 0.49f, 0.90f},
      {0.47f, 0.09f, 0.59f, 0.93f},
      {0.58f, 0.10f, 0.68f, 0.94f},
      {0.67f, 0.04f, 0.86f, 0.99f}},
     {}},
    {"people/p12_four_pedestrians_crosswalk.jpg",
     {{0.23f, 0.11f, 0.38f, 0.90f},
      {0.39f, 0.17f, 0.53f, 0.87f},
      {0.54f, 0.10f, 0.72f, 0.92f},
      {0.77f, 0.15f, 0.90f, 0.82f}},
     {}},
    {"people/p13_two_kids_football_field.jpg", {{0.11f, 0.17f, 0.67f, 0.95f}, {0.48f, 0.09f, 0.86f, 0.86f}}, {}},
    {"people/p14_two_hikers_forest.jpg", {{0.13f, 0.34f, 0.37f, 1.0f}, {0.61f, 0.04f, 0.95f, 0.99f}}, {}},
    {"people/p15_two_bikers_far.jpg", {{0.74f, 0.31f, 0.88f, 0.71f}}, {{0.0f, 0.23f, 0.07f, 0.53f}}},
};

// The paths are simply joined, so `folder` must end with a separator. On failure `out` keeps the
// pictures read before the bad one.
bool loadImages(const std::string& folder, const std::vector<std::string>& files, std::vector<Image>& out,
                std::string& error) {
    out.clear();
    for (const std::string& file : files) {
        Image image;
        if (!loadImage(folder + file, image, error)) return false;
        out.push_back(std::move(image));
    }
    return true;
}

// Straight-alpha RGBA resized with alpha-weighted filtering.
Image resized(const Image& source, int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(out.pixelCount() * 4);
    // Strides of 0 mean packed rows; 4 is the channel count and 3 the index of alpha. With flags 0
    // stb weights colour by alpha, so hidden colour in transparent pixels does not bleed into the
    // edges.
    stbir_resize_uint8_srgb(source.rgba.data(), source.width, source.height, 0, out.rgba.data(), width, height, 0, 4, 3,
                            0);
    return out;
}

// The room photo scaled to cover the frame, centred.
Image coverFrame(const Image& room, int width, int height) {
    // The larger ratio covers both sides: a 1000x500 room in a 400x400 frame scales by 0.8 to
    // 800x400, and 200 columns are cut from the left and right. The max() calls below keep
    // rounding from leaving the picture smaller than the frame, which would make the crop read
    // outside it.
    const double scale = std::max(double(width) / room.width, double(height) / room.height);
    const int scaledWidth = std::max(width, int(room.width * scale + 0.5));
    const int scaledHeight = std::max(height, int(room.height * scale + 0.5));
    const Image scaled = resized(room, scaledWidth, scaledHeight);
    Image out;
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
Image croppedToPerson(const Image& cutout) {
    // The box starts inside out, so x1 < x0 still holds afterwards if no pixel qualified. Both
    // ends are inclusive, hence the + 1 in the size.
    int x0 = cutout.width, y0 = cutout.height, x1 = -1, y1 = -1;
    for (int y = 0; y < cutout.height; ++y)
        for (int x = 0; x < cutout.width; ++x)
            if (cutout.rgba[(size_t(y) * cutout.width + x) * 4 + 3] >= 128) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    Image out;
    if (x1 < x0) return out;
    out.width = x1 - x0 + 1;
    out.height = y1 - y0 + 1;
    out.rgba.resize(out.pixelCount() * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.rgba[size_t(y) * out.width * 4], &cutout.rgba[(size_t(y + y0) * cutout.width + x0) * 4],
                    size_t(out.width) * 4);
    return out;
}

// `person` must not be empty, since its height is a divisor. For a 200x500 person in a 1920x1080
// frame, with personHeight 0.5, centre 0.25 and floor 0.75, the paste is 216x540 at left 372, top
// 270, so its last row is 809.
Image composite(const Image& background, const Image& person, double personHeight, double centre,
                      double floor, std::vector<uint8_t>& truth) {
    Image out = background;
    truth.assign(out.pixelCount(), 0);
    const int height = std::max(1, int(personHeight * out.height + 0.5));
    const int width = std::max(1, int(double(person.width) * height / person.height + 0.5));
    const Image scaled = resized(person, width, height);
    const int left = int(centre * out.width) - width / 2;
    const int top = int(floor * out.height) - height;
    for (int y = 0; y < height; ++y) {
        const int ty = top + y;
        // Parts hanging over the frame's edge are skipped in both the picture and the truth.
        if (ty < 0 || ty >= out.height) continue;
        for (int x = 0; x < width; ++x) {
            const int tx = left + x;
            if (tx < 0 || tx >= out.width) continue;
            const uint8_t* p = &scaled.rgba[(size_t(y) * width + x) * 4];
            uint8_t* q = &out.rgba[(size_t(ty) * out.width + tx) * 4];
            const int a = p[3];
            // Blends straight alpha with rounding: 200 over 100 at alpha 128 gives 38427 / 255 =
            // 150. The background's own alpha stays unchanged.
            for (int c = 0; c < 3; ++c) q[c] = uint8_t((p[c] * a + q[c] * (255 - a) + 127) / 255);
            truth[size_t(ty) * out.width + tx] = uint8_t(a);
        }
    }
    return out;
}

// With 100 truth pixels and a mask of 80, 60 of them shared, `either` is 120 and the result 0.5.
// If the sizes differ, only the pixels up to the shorter length count.
double intersectionOverUnion(const Image& mask, const std::vector<uint8_t>& truth) {
    size_t both = 0, either = 0;
    for (size_t p = 0; p < truth.size() && p < mask.pixelCount(); ++p) {
        const bool inMask = mask.rgba[p * 4] >= 128;
        const bool inTruth = truth[p] >= 128;
        both += inMask && inTruth;
        either += inMask || inTruth;
    }
    return either == 0 ? 1.0 : double(both) / double(either);
}

// Mask pixels outside the truth cost nothing here, so a fully white mask scores 1;
// intersectionOverUnion does count them.
double coveredShare(const Image& mask, const std::vector<uint8_t>& truth) {
    size_t in = 0, all = 0;
    for (size_t p = 0; p < truth.size() && p < mask.pixelCount(); ++p) {
        if (truth[p] < 128) continue;
        ++all;
        in += mask.rgba[p * 4] >= 128;
    }
    return all == 0 ? 1.0 : double(in) / double(all);
}

// Reads from `image` and writes to the copy, since swapping sides within one buffer this way would
// overwrite pixels still to be read. With width 4, column 0 takes column 3, alpha included.
Image mirrored(const Image& image) {
    Image out = image;
    const size_t width = static_cast<size_t>(image.width);
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y)
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < 4; ++c)
                out.rgba[(y * width + x) * 4 + c] = image.rgba[(y * width + width - 1 - x) * 4 + c];
    return out;
}

}  // namespace host
