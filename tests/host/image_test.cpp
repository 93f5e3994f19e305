/*
 * Checks the host's picture helpers against small pictures with known answers: alpha conversion in
 * place, loading and saving files, and comparing two pictures. Pictures are RGBA with four bytes a
 * pixel, so the tests compute byte positions themselves as (y * width + x) * 4 + channel. Helpers
 * that can fail return false and fill an error string, which the file tests search for the path.
 */
#include "tests/support/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using hosttest::makePattern;
using hosttest::tempPath;

host::Image onePixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    host::Image image;
    image.width = 1;
    image.height = 1;
    image.rgba = {r, g, b, a};
    return image;
}

// One pixel before and after a conversion, as red, green, blue, alpha.
struct AlphaCase {
    uint8_t in[4];
    uint8_t out[4];
};

TEST(ImageAlpha, PremultiplyScalesColourAndKeepsAlpha) {
    // The expected colour is value * alpha / 255 rounded to nearest. At alpha 128, 128 gives 64.25
    // and so 64, while 1 gives 0.502 and so 1; at alpha 1, even 3 falls to 0.
    const AlphaCase cases[] = {
        {{255, 128, 0, 255}, {255, 128, 0, 255}},
        {{255, 128, 1, 128}, {128, 64, 1, 128}},
        {{200, 100, 50, 51}, {40, 20, 10, 51}},
        {{255, 255, 255, 0}, {0, 0, 0, 0}},
        {{1, 2, 3, 1}, {0, 0, 0, 1}},
    };
    for (const AlphaCase& c : cases) {
        host::Image image = onePixel(c.in[0], c.in[1], c.in[2], c.in[3]);
        host::premultiply(image);
        EXPECT_EQ(image.rgba, std::vector<uint8_t>(c.out, c.out + 4))
            << "premultiply of " << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
    }
}

TEST(ImageAlpha, UnpremultiplyRestoresColourClampsAndBlanksTransparent) {
    // Here the colour is value * 255 / alpha, with halves rounded up: 64 at alpha 128 gives 127.5
    // and so 128, and 10 at alpha 100 gives 25.5 and so 26. The clamped 200 would have been 510.
    // Alpha 0 allows no division, so the colour becomes 0.
    const AlphaCase cases[] = {
        {{255, 128, 0, 255}, {255, 128, 0, 255}},
        {{128, 64, 1, 128}, {255, 128, 2, 128}},
        {{40, 20, 10, 51}, {200, 100, 50, 51}},
        {{200, 10, 0, 100}, {255, 26, 0, 100}},  // colour above alpha: invalid input, clamped
        {{9, 9, 9, 0}, {0, 0, 0, 0}},
    };
    for (const AlphaCase& c : cases) {
        host::Image image = onePixel(c.in[0], c.in[1], c.in[2], c.in[3]);
        host::unpremultiply(image);
        EXPECT_EQ(image.rgba, std::vector<uint8_t>(c.out, c.out + 4))
            << "unpremultiply of " << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << ","
            << int(c.in[3]);
    }
}

// Above half alpha the round trip may lose at most one step of colour.
TEST(ImageAlpha, RoundTripLosesAtMostOneStepAboveHalfAlpha) {
    // Holds each pair of colour value and alpha from 128 to 255 once: the column is the value and
    // the row is alpha - 128. Premultiplying rounds by at most half a step, and undoing it
    // stretches that by at most 255 / 128, which stays below one step.
    host::Image image;
    image.width = 256;
    image.height = 128;
    image.rgba.resize(image.pixelCount() * 4);
    for (int alpha = 128; alpha < 256; ++alpha)
        for (int value = 0; value < 256; ++value) {
            // Value 5 at alpha 130 is pixel 2 * 256 + 5 = 517, at byte 2068.
            uint8_t* pixel = &image.rgba[(static_cast<size_t>(alpha - 128) * 256 + value) * 4];
            pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(value);
            pixel[3] = static_cast<uint8_t>(alpha);
        }
    const host::Image original = image;
    host::premultiply(image);
    host::unpremultiply(image);
    // Clearing the low two bits of i gives the pixel's first byte for the message, so byte 2070
    // reports the value at 2068 and the alpha at 2071.
    for (size_t i = 0; i < image.rgba.size(); ++i)
        ASSERT_LE(std::abs(int(image.rgba[i]) - int(original.rgba[i])), 1)
            << "value " << int(original.rgba[i & ~size_t{3}]) << " alpha " << int(original.rgba[(i & ~size_t{3}) + 3]);
}

TEST(ImageFiles, PngRoundTripKeepsEveryByteAndAlpha) {
    host::Image image = makePattern(13, 7);
    // Alpha runs 9, 21, 33 and so on, wrapping at 256, so a save or load that drops alpha or
    // scales colour by it changes bytes.
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = static_cast<uint8_t>(i * 3);
    const std::string path = tempPath("roundtrip", ".png");
    std::string error;
    ASSERT_TRUE(host::savePng(path, image, error)) << error;
    host::Image loaded;
    ASSERT_TRUE(host::loadImage(path, loaded, error)) << error;
    std::remove(path.c_str());
    EXPECT_EQ(loaded.width, 13);
    EXPECT_EQ(loaded.height, 7);
    EXPECT_EQ(loaded.rgba, image.rgba);
}

TEST(ImageFiles, SampleJpegLoadsAsOpaqueRgba) {
    host::Image image;
    std::string error;
    ASSERT_TRUE(host::loadImage(QORFX_SAMPLES_DIR "/grace_hopper.jpg", image, error)) << error;
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.height, 600);
    // Stops here if the picture holds no proper data, since the loop below would pass over an
    // empty buffer without checking anything.
    ASSERT_TRUE(image.hasValidSize());
    for (size_t i = 3; i < image.rgba.size(); i += 4) ASSERT_EQ(image.rgba[i], 255) << "pixel " << i / 4;
}

TEST(ImageFiles, UnreadableInputsFailWithTheirPath) {
    const std::string notAnImage = tempPath("not_an_image", ".png");
    // The temporary stream closes at the end of this statement, so the text is on file before
    // loadImage opens it. The name ends in .png, so the refusal must come from the contents.
    std::ofstream(notAnImage) << "plain text, not a picture";
    const std::string paths[] = {"/nonexistent/qorfx/picture.png", notAnImage};
    for (const std::string& path : paths) {
        host::Image image;
        std::string error;
        EXPECT_FALSE(host::loadImage(path, image, error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    std::remove(notAnImage.c_str());
}

TEST(ImageFiles, SavingFailsForEmptyImageOrUnwritablePath) {
    std::string error;
    // The path could be written here; the empty picture alone must cause the failure.
    EXPECT_FALSE(host::savePng(tempPath("empty", ".png"), host::Image{}, error));
    EXPECT_FALSE(host::savePng("/nonexistent/qorfx/out.png", makePattern(2, 2), error));
    EXPECT_NE(error.find("/nonexistent/qorfx/out.png"), std::string::npos) << error;
}

// One channel of a 3x2 pattern changed by `delta` (clamped), or nothing.
struct DifferenceCase {
    const char* what;
    int x, y, channel, delta;
    int largest;
    // Counts channels, not pixels, that differ by more than one step: a difference of 1 leaves it
    // at 0, and 2 makes it 1.
    size_t overOne;
};

TEST(ImageCompare, FindsTheLargestChannelDifferenceAndWhereItIs) {
    const DifferenceCase cases[] = {
        {"identical", 0, 0, 0, 0, 0, 0},
        {"one step in red, top left", 0, 0, 0, 1, 1, 0},
        {"two steps in green, bottom right", 2, 1, 1, -2, 2, 1},
        {"alpha counts too", 1, 0, 3, -40, 40, 1},
        {"blue, middle of the bottom row", 1, 1, 2, 9, 9, 1},
    };
    const host::Image reference = makePattern(3, 2, 200);
    for (const DifferenceCase& c : cases) {
        host::Image changed = reference;
        // The 3 is the width of the pattern. For x 2, y 1, channel 1 this is byte (1 * 3 + 2) * 4
        // + 1 = 21.
        uint8_t& value = changed.rgba[(static_cast<size_t>(c.y) * 3 + static_cast<size_t>(c.x)) * 4 +
                                     static_cast<size_t>(c.channel)];
        // Clamping avoids wrap-around, but the table's largest values hold only while the
        // pattern's byte has room for the full delta. Check that when changing the pattern or a
        // case.
        value = static_cast<uint8_t>(std::clamp(int{value} + c.delta, 0, 255));
        host::ImageDifference difference;
        std::string error;
        ASSERT_TRUE(host::compareImages(reference, changed, difference, error)) << c.what << ": " << error;
        EXPECT_EQ(difference.largest, c.largest) << c.what;
        EXPECT_EQ(difference.channelsOverOne, c.overOne) << c.what;
        // Identical pictures have no place of largest difference, so the position isn't checked.
        if (c.largest == 0) continue;
        EXPECT_EQ(difference.x, c.x) << c.what;
        EXPECT_EQ(difference.y, c.y) << c.what;
        EXPECT_EQ(difference.channel, c.channel) << c.what;
    }
}

TEST(ImageCompare, KeepsTheFirstPlaceOfTheLargestDifference) {
    const host::Image reference = makePattern(4, 1);
    host::Image changed = reference;
    // Flipping the top bit moves a byte by exactly 128, up or down, without overflow. The tie
    // between x 1 and x 3 must go to the first.
    for (int x : {1, 3}) changed.rgba[static_cast<size_t>(x) * 4] ^= 0x80;  // both differ by 128
    host::ImageDifference difference;
    std::string error;
    ASSERT_TRUE(host::compareImages(reference, changed, difference, error)) << error;
    EXPECT_EQ(difference.largest, 128);
    EXPECT_EQ(difference.x, 1);
    EXPECT_EQ(difference.channelsOverOne, 2u);
}

TEST(ImageCompare, RefusesDifferentSizesAndEmptyPictures) {
    // The first pair has six pixels on both sides, so comparing buffer sizes wouldn't tell them
    // apart. The last two put the empty picture on either side.
    const host::Image cases[][2] = {
        {makePattern(3, 2), makePattern(2, 3)},
        {makePattern(3, 2), makePattern(3, 3)},
        {host::Image{}, makePattern(1, 1)},
        {makePattern(1, 1), host::Image{}},
    };
    for (const auto& pair : cases) {
        host::ImageDifference difference;
        std::string error;
        EXPECT_FALSE(host::compareImages(pair[0], pair[1], difference, error))
            << pair[0].width << "x" << pair[0].height << " against " << pair[1].width << "x" << pair[1].height;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
