// How many performers the multi-person detector finds on its own, before any
// segmentation: bands of 1, 3 or 5 alpha cut-outs (and their mirror images)
// standing across the shared room photos at several heights, the detector
// run on the frame reduced to its input as the person worker runs it. A
// performer counts as found when a detection's box overlaps the box of their
// pasted alpha by at least 0.4 (intersection over union). Prints one row per
// composite, then the found share per band and height.
//
// usage: people_detect_bench SHARED_DIR [--size WxH] [--heights 0.25,0.3,0.45] [--bands 1,3,5] [--score S]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/people.h"
#include "bench/command_line.h"
#include "host/performer_composite.h"
#include "nn/models.h"
#include "nn/network.h"

namespace {

// Sides as fractions of the frame. The box starts inside out, so the first pixel that counts sets
// all four sides.
struct Box {
    float x0 = 1.0f, y0 = 1.0f, x1 = 0.0f, y1 = 0.0f;
};

// Bounds the pixels whose alpha is at least 128, so a faint edge does not widen the box. Far sides
// use x + 1 and y + 1 to take in the whole pixel: in a 1280 wide frame, column 0 alone spans 0 to
// 1/1280.
Box alphaBox(const std::vector<uint8_t>& alpha, int width, int height) {
    Box b;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (alpha[size_t(y) * size_t(width) + size_t(x)] >= 128) {
                b.x0 = std::min(b.x0, float(x) / float(width));
                b.x1 = std::max(b.x1, float(x + 1) / float(width));
                b.y0 = std::min(b.y0, float(y) / float(height));
                b.y1 = std::max(b.y1, float(y + 1) / float(height));
            }
    return b;
}

// Copies the corners into a detection so that the detector's own overlap measure judges the match.
float overlap(const Box& a, const fx::PersonDetection& b) {
    fx::PersonDetection box;
    box.x0 = a.x0, box.y0 = a.y0, box.x1 = a.x1, box.y1 = a.y1;
    return fx::boxOverlap(box, b);
}

}  // namespace

int main(int argc, char** argv) {
    bench::CommandLine line;
    int width = 1280, height = 720;
    std::vector<double> heights{0.25, 0.3, 0.45};
    std::vector<int> bands{1, 3, 5};
    float minScore = 0.2f;
    bool ok = bench::splitCommandLine(argc, argv, line) && line.positional.size() == 1;
    for (const auto& [name, value] : line.options) {
        if (name == "--size") ok = ok && bench::parseSize(value, width, height);
        else if (name == "--heights") heights = bench::commaList<double>(value);
        else if (name == "--bands") bands = bench::commaList<int>(value);
        else if (name == "--score") minScore = float(std::atof(value.c_str()));
        else ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "usage: people_detect_bench SHARED_DIR [--size WxH] [--heights ...] [--bands ...] [--score S]\n");
        return 2;
    }
    const std::string data = line.positional[0] + "/testdata/";
    const std::vector<std::string> rooms = {"indoor_nogt/room_0.jpg", "indoor_nogt/room_1.jpg",
                                            "indoor_nogt/room_2.jpg", "indoor_nogt/room_7.jpg",
                                            "depth/d04_tum_office_rgb.png"};
    std::string error;
    std::vector<host::Image> cutouts, backgrounds;
    if (!host::loadImages(data, host::kPerformerCutouts, cutouts, error) ||
        !host::loadImages(data, rooms, backgrounds, error)) {
        std::fprintf(stderr, "people_detect_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<host::Image> people;
    // Originals come first and mirror images after them, so a mirror image is picked only once the
    // index passes the last cut-out.
    for (const host::Image& c : cutouts) people.push_back(host::croppedToPerson(c));
    for (const host::Image& c : cutouts) people.push_back(host::mirrored(host::croppedToPerson(c)));
    for (host::Image& room : backgrounds) room = host::coverFrame(room, width, height);

    const fx::DetectorShape shape = fx::detectorShapeFor(float(width) / float(height));
    nn::Network network;
    network.load(*shape.model);
    fx::DetectionLimits limits;
    limits.minScore = minScore;
    // The height works as a key because it is used exactly as parsed, never recomputed. The map's
    // order also sorts the closing table.
    std::map<std::pair<int, double>, std::pair<int, int>> found;  // (band, height) -> (found, all)
    std::printf("band  height  background           found\n");
    // With the default lists this makes 3 x 3 x 5 = 45 composites holding 135 performers.
    for (int band : bands) {
        for (double h : heights) {
            for (size_t b = 0; b < backgrounds.size(); ++b) {
                // A fresh copy, so performers pasted for one band and height do not stay in the
                // room for the next.
                host::Image picture = backgrounds[b];
                std::vector<Box> truth;
                for (int i = 0; i < band; ++i) {
                    // Centres of equal slots: a band of 3 stands at 1/6, 1/2 and 5/6 of the width.
                    const double centre = (i + 0.5) / band;
                    std::vector<uint8_t> alpha;
                    // Each paste builds on the last. The room's index shifts the cast: room 2 with
                    // a band of 3 takes people 2, 3 and 4.
                    picture = host::composite(picture, people[(b + size_t(i)) % people.size()], h, centre, 0.96, alpha);
                    // Taken from this performer's own alpha, so a neighbour pasted later over them
                    // does not shrink the box to be found.
                    truth.push_back(alphaBox(alpha, width, height));
                }
                // The true boxes need no rescaling for the smaller picture, being fractions of the
                // frame.
                const host::Image reduced = host::resized(picture, shape.contentWidth, shape.contentHeight);
                const std::vector<uint8_t> bottomUp = host::rowsBottomUp(reduced);
                const std::vector<fx::PersonDetection> detections =
                    fx::runDetector(network, shape, bottomUp.data(), limits);
                int hits = 0;
                for (const Box& t : truth) {
                    bool hit = false;
                    // A match does not use up a detection, and boxes that match nobody cost
                    // nothing here; they show only in the row's box count.
                    for (const fx::PersonDetection& d : detections) hit = hit || overlap(t, d) >= 0.4f;
                    hits += hit;
                }
                auto& tally = found[{band, h}];
                tally.first += hits;
                // Each room adds the whole band, so a band of 3 over five rooms is scored out of
                // 15.
                tally.second += band;
                std::printf("%4d  %5.0f%%  %-19s  %d of %d  (%zu boxes)\n", band, h * 100.0, rooms[b].c_str() + 0, hits,
                            band, detections.size());
            }
        }
    }
    std::printf("\nband  height  found\n");
    for (const auto& [key, tally] : found)
        std::printf("%4d  %5.0f%%  %5.1f %% (%d of %d)\n", key.first, key.second * 100.0,
                    100.0 * tally.first / tally.second, tally.first, tally.second);
    return 0;
}
