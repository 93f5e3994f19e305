// qorfx-image-diff: how far apart two pictures of one size are, channel by
// channel; used to hold the Windows plugin's renders against the Linux ones.
//
// usage: qorfx-image-diff A.png B.png [--tolerance N]
// Exit codes: 0 no channel differs by more than N (default 0); 1 some
// channel does, or a picture cannot be read; 2 the command line is wrong.

#include "host/image.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kExitDifferent = 1;
constexpr int kExitUsage = 2;
const char* const kChannelNames = "RGBA";

int usage() {
    std::fputs("usage: qorfx-image-diff A.png B.png [--tolerance N]   (N from 0 to 255, default 0)\n", stderr);
    return kExitUsage;
}

bool parseTolerance(const char* text, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 255) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int tolerance = 0;
    if (argc == 5 && std::string(argv[3]) == "--tolerance") {
        if (!parseTolerance(argv[4], tolerance)) return usage();
    } else if (argc != 3) {
        return usage();
    }
    host::Image first;
    host::Image second;
    host::ImageDifference difference;
    std::string error;
    if (!host::loadImage(argv[1], first, error) || !host::loadImage(argv[2], second, error) ||
        !host::compareImages(first, second, difference, error)) {
        std::fprintf(stderr, "qorfx-image-diff: %s\n", error.c_str());
        return kExitDifferent;
    }
    std::printf("largest difference %d/255", difference.largest);
    if (difference.largest > 0)
        std::printf(" at (%d, %d) in %c", difference.x, difference.y, kChannelNames[difference.channel]);
    std::printf("; %zu channel values differ by more than 1; tolerance %d\n", difference.channelsOverOne, tolerance);
    return difference.largest <= tolerance ? 0 : kExitDifferent;
}
