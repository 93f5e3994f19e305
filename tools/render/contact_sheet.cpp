/*
 * Collects shrunken copies of chosen frames row by row and lays them out as one labelled picture.
 * The constructor fixes the panel size and the column titles, addRow scales each picture to that
 * size at once, and compose paints background, titles, labels and panels onto a new image. Titles
 * and panels are matched by column index alone, so the constructor and addRow must add the
 * optional columns in the same order under the same flags. The drawing helpers clip to the target
 * image, so callers may pass positions that run over its edges.
 */
#include "contact_sheet.h"

#include <stb_easy_font.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cstdio>

namespace render {

namespace {

constexpr int kMargin = 10;
constexpr int kTextScale = 2;
constexpr int kLabelWidth = 120;   // left column: frame number and time
constexpr int kHeaderHeight = 34;  // top row: column titles
const uint8_t kBackground[4] = {24, 24, 28, 255};
const uint8_t kEmptyPanel[4] = {60, 60, 66, 255};
const uint8_t kTextColour[4] = {235, 235, 235, 255};

// The right and bottom edges are exclusive. After clamping, a rectangle that lies outside the
// image or has no area leaves both loops empty and draws nothing.
void fillRect(host::Image& image, int x0, int y0, int x1, int y1, const uint8_t colour[4]) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width);
    y1 = std::min(y1, image.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) std::copy(colour, colour + 4, &image.rgba[(size_t(y) * image.width + x) * 4]);
}

void blit(host::Image& target, const host::Image& source, int left, int top) {
    for (int y = 0; y < source.height; ++y) {
        if (top + y < 0 || top + y >= target.height) continue;
        for (int x = 0; x < source.width; ++x) {
            if (left + x < 0 || left + x >= target.width) continue;
            const uint8_t* from = &source.rgba[(size_t(y) * source.width + x) * 4];
            uint8_t* to = &target.rgba[(size_t(top + y) * target.width + left + x) * 4];
            // Over the sheet's background, so transparent input stays readable.
            for (int c = 0; c < 3; ++c) to[c] = uint8_t((from[c] * from[3] + to[c] * (255 - from[3])) / 255);
            to[3] = 255;
        }
    }
}

}  // namespace

void drawText(host::Image& image, int x, int y, const std::string& text, const uint8_t colour[4], int scale) {
    // stb_easy_font emits axis-aligned quads of four vertices, 16 bytes each.
    static char vertices[64 * 1024];
    // stb_easy_font_print takes a non-const char pointer, hence the copy. It returns the number of
    // quads, and the buffer holds 1024 of them at 64 bytes each.
    std::string copy = text;
    unsigned char unused[4] = {255, 255, 255, 255};
    const int quads = stb_easy_font_print(0.0f, 0.0f, copy.data(), unused, vertices, sizeof vertices);
    for (int q = 0; q < quads; ++q) {
        const float* corner = reinterpret_cast<const float*>(vertices + q * 64);
        // Byte 32 is the third vertex, diagonal to the first, so these two corners describe the
        // whole rectangle.
        const float* opposite = reinterpret_cast<const float*>(vertices + q * 64 + 32);
        fillRect(image, x + int(corner[0]) * scale, y + int(corner[1]) * scale, x + int(opposite[0]) * scale,
                 y + int(opposite[1]) * scale, colour);
    }
}

// The panel width follows the frame's aspect in whole pixels: 1920x1080 at height 180 gives 320.
// The inner max avoids a division by zero, the outer one keeps very narrow frames at least a pixel
// wide.
ContactSheet::ContactSheet(int frameWidth, int frameHeight, bool showsPersonMask, bool showsDepthMap, int panelHeight)
    : showsPersonMask_(showsPersonMask),
      showsDepthMap_(showsDepthMap),
      titles_{"input", "output"},
      panelWidth_(std::max(1, panelHeight * frameWidth / std::max(1, frameHeight))),
      panelHeight_(panelHeight) {
    if (showsPersonMask_) titles_.push_back("person mask");
    if (showsDepthMap_) titles_.push_back("depth map (near = bright)");
}

host::Image ContactSheet::thumbnail(const host::Image& picture) const {
    host::Image small;
    small.width = panelWidth_;
    small.height = panelHeight_;
    small.rgba.assign(small.pixelCount() * 4, 0);
    // A picture without a valid size gets a grey panel of the same dimensions, which keeps the
    // columns aligned.
    if (!picture.hasValidSize()) {
        for (size_t i = 0; i < small.pixelCount(); ++i) std::copy(kEmptyPanel, kEmptyPanel + 4, &small.rgba[i * 4]);
        drawText(small, 10, panelHeight_ / 2 - 7, "not there yet", kTextColour, kTextScale);
        return small;
    }
    // Strides of 0 mean tightly packed rows, and 4 is the channel count. The picture is stretched
    // to the panel whatever its own aspect.
    stbir_resize_uint8(picture.rgba.data(), picture.width, picture.height, 0, small.rgba.data(), small.width,
                       small.height, 0, 4);
    return small;
}

void ContactSheet::addRow(int frame, double seconds, const host::Image& input, const host::Image& output,
                          const host::Image& personMask, const host::Image& depthMap) {
    Row row;
    row.frame = frame;
    row.seconds = seconds;
    row.panels.push_back(thumbnail(input));
    row.panels.push_back(thumbnail(output));
    // Same order and flags as the titles, so a row has exactly one panel per title, which compose
    // relies on when indexing.
    if (showsPersonMask_) row.panels.push_back(thumbnail(personMask));
    if (showsDepthMap_) row.panels.push_back(thumbnail(depthMap));
    rows_.push_back(std::move(row));
}

host::Image ContactSheet::compose() const {
    host::Image sheet;
    const int columns = static_cast<int>(titles_.size());
    // Each column takes its panel plus one margin. Four 320-pixel columns give 10 + 120 + 4 * 330
    // = 1450, and two rows of height 180 give 34 + 2 * 190 + 10 = 424.
    sheet.width = kMargin + kLabelWidth + columns * (panelWidth_ + kMargin);
    sheet.height = kHeaderHeight + static_cast<int>(rows_.size()) * (panelHeight_ + kMargin) + kMargin;
    sheet.rgba.resize(sheet.pixelCount() * 4);
    // Must come before any text or panel, because blit mixes with the pixels already there.
    fillRect(sheet, 0, 0, sheet.width, sheet.height, kBackground);
    for (int column = 0; column < columns; ++column)
        drawText(sheet, kMargin + kLabelWidth + column * (panelWidth_ + kMargin), kMargin, titles_[column],
                 kTextColour, kTextScale);
    for (size_t r = 0; r < rows_.size(); ++r) {
        const int top = kHeaderHeight + static_cast<int>(r) * (panelHeight_ + kMargin);
        char label[64];
        std::snprintf(label, sizeof label, "frame %d", rows_[r].frame);
        drawText(sheet, kMargin, top + 4, label, kTextColour, kTextScale);
        std::snprintf(label, sizeof label, "%.2f s", rows_[r].seconds);
        drawText(sheet, kMargin, top + 28, label, kTextColour, kTextScale);
        for (int column = 0; column < columns; ++column)
            blit(sheet, rows_[r].panels[column], kMargin + kLabelWidth + column * (panelWidth_ + kMargin), top);
    }
    return sheet;
}

}  // namespace render
