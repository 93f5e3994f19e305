// Still pictures for the harness: loading, saving and alpha conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// RGBA8, rows top first, straight or premultiplied alpha as the caller says.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    size_t pixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    bool hasValidSize() const { return width > 0 && height > 0 && rgba.size() == pixelCount() * 4; }
};

// PNG or JPEG (anything stb_image reads), always expanded to four channels.
bool loadImage(const std::string& path, Image& out, std::string& error);
bool savePng(const std::string& path, const Image& image, std::string& error);

// Where two pictures of one size differ most: the largest absolute
// difference of one channel (R, G, B or A) and the first place it occurs.
struct ImageDifference {
    int largest = 0;
    int x = 0;
    int y = 0;
    int channel = 0;
    size_t channelsOverOne = 0;  // how many channel values differ by more than 1
};

// False with `error` when the sizes differ or a picture is empty.
bool compareImages(const Image& a, const Image& b, ImageDifference& out, std::string& error);

// The picture's RGBA bytes with the rows bottom-up, as a GL read-back
// gives them.
std::vector<uint8_t> rowsBottomUp(const Image& image);

// Hosts hand textures over premultiplied; files hold straight alpha.
void premultiply(Image& image);
// Colour of a fully transparent pixel is lost and becomes black.
void unpremultiply(Image& image);

}  // namespace host
