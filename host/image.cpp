/*
 * Moves pictures between image files and packed RGBA bytes, compares two of them, and converts
 * alpha and row order for GL. Saving encodes the PNG in memory first, then writes it out with a
 * colour-space chunk spliced in. Loading, saving and comparing return false and set `error` on
 * failure, while the alpha and row helpers have no error path. An Image does not record whether
 * its alpha is straight or premultiplied, so the caller has to keep track.
 */
#include "image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {
namespace {

// A PNG's signature (8 bytes) and its IHDR chunk (length, type, 13 bytes of
// header, CRC).
constexpr int kPngHeaderBytes = 8 + 4 + 4 + 13 + 4;

// The sRGB chunk, rendering intent perceptual: length 1, type, the intent
// byte and the chunk's CRC-32 over type and data. The pictures are sRGB;
// without it a viewer or an editor may take them for anything.
constexpr unsigned char kSrgbChunk[] = {0x00, 0x00, 0x00, 0x01, 's', 'R', 'G', 'B', 0x00, 0xAE, 0xCE, 0x1C, 0xE9};

}  // namespace

bool loadImage(const std::string& path, Image& out, std::string& error) {
    // Opened here rather than by stb so that a missing file says why.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open image '" + path + "': " + std::strerror(errno);
        return false;
    }
    int width = 0;
    int height = 0;
    int channelsInFile = 0;
    constexpr int kWantedChannels = 4;
    stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channelsInFile, kWantedChannels);
    std::fclose(file);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        error = "cannot read image '" + path + "': " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    // `out` is touched only from here on, so a failed load leaves the caller's picture as it was.
    // The size must be set before pixelCount() can give the number of bytes to copy.
    out.width = width;
    out.height = height;
    out.rgba.assign(pixels, pixels + out.pixelCount() * 4);
    stbi_image_free(pixels);
    return true;
}

bool savePng(const std::string& path, const Image& image, std::string& error) {
    if (!image.hasValidSize()) {
        error = "cannot write '" + path + "': image has no valid size";
        return false;
    }
    const int rowBytes = image.width * 4;
    std::vector<unsigned char> png;
    const auto collect = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(context);
        const auto* begin = static_cast<const unsigned char*>(data);
        bytes->insert(bytes->end(), begin, begin + size);
    };
    // Encoding finishes before the file is opened, so a failure here leaves an existing file
    // alone. The length check also keeps the unsigned subtraction for `rest` from wrapping.
    if (stbi_write_png_to_func(collect, &png, image.width, image.height, 4, image.rgba.data(), rowBytes) == 0 ||
        png.size() < static_cast<size_t>(kPngHeaderBytes)) {
        error = "cannot write '" + path + "': the picture could not be encoded";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    // The sRGB chunk goes straight after the header, where readers expect
    // colour information (before any picture data).
    const size_t rest = png.size() - kPngHeaderBytes;
    bool ok = std::fwrite(png.data(), 1, kPngHeaderBytes, file) == static_cast<size_t>(kPngHeaderBytes) &&
              std::fwrite(kSrgbChunk, 1, sizeof kSrgbChunk, file) == sizeof kSrgbChunk &&
              std::fwrite(png.data() + kPngHeaderBytes, 1, rest, file) == rest;
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only when flushed.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        error = "cannot write '" + path + "'";
        std::remove(path.c_str());
        return false;
    }
    return true;
}

bool compareImages(const Image& a, const Image& b, ImageDifference& out, std::string& error) {
    if (!a.hasValidSize() || !b.hasValidSize()) {
        error = "cannot compare an empty picture";
        return false;
    }
    if (a.width != b.width || a.height != b.height) {
        error = "sizes differ: " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
                std::to_string(b.width) + "x" + std::to_string(b.height);
        return false;
    }
    out = ImageDifference{};
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        const int difference = std::abs(int{a.rgba[i]} - int{b.rgba[i]});
        if (difference > 1) ++out.channelsOverOne;
        // Only a strictly larger difference moves the place, so ties keep the earliest. With width
        // 4, i = 22 is pixel 5: x 1, y 1, channel 2.
        if (difference <= out.largest) continue;
        const size_t pixel = i / 4;
        out.largest = difference;
        out.x = static_cast<int>(pixel % static_cast<size_t>(a.width));
        out.y = static_cast<int>(pixel / static_cast<size_t>(a.width));
        out.channel = static_cast<int>(i % 4);
    }
    return true;
}

namespace {

// Rounded integer scaling keeps the round trip within one step at high alpha.
uint8_t scaleByAlpha(uint8_t value, uint8_t alpha) {
    // 200 at alpha 128 gives 25727 / 255 = 100, and unscaleByAlpha brings back 199. At alpha 1 the
    // same 200 is stored as 1 and comes back as 255.
    return static_cast<uint8_t>((value * alpha + 127) / 255);
}

// `alpha` is the divisor and must not be 0; unpremultiply handles that case itself. A colour above
// its alpha would overshoot, as 200 at alpha 100 gives 510, hence the cap.
uint8_t unscaleByAlpha(uint8_t value, uint8_t alpha) {
    const int restored = (value * 255 + alpha / 2) / alpha;
    return static_cast<uint8_t>(std::min(restored, 255));
}

}  // namespace

// Works in place and leaves alpha as it is; a second call would darken the colours again.
void premultiply(Image& image) {
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const uint8_t alpha = image.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) image.rgba[i + c] = scaleByAlpha(image.rgba[i + c], alpha);
    }
}

void unpremultiply(Image& image) {
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const uint8_t alpha = image.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c)
            image.rgba[i + c] = alpha == 0 ? uint8_t{0} : unscaleByAlpha(image.rgba[i + c], alpha);
    }
}

std::vector<uint8_t> rowsBottomUp(const Image& image) {
    std::vector<uint8_t> out(image.rgba.size());
    const size_t row = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        // With height 3, output row 0 comes from source row 2.
        const auto from = image.rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(image.height - 1 - y) * row);
        std::copy(from, from + static_cast<std::ptrdiff_t>(row), out.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
    return out;
}

}  // namespace host
