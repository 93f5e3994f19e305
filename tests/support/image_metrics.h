// Comparisons of masks and pictures that several suites make: how much two
// masks overlap, how far two pictures' colours are apart, how well one
// picture's levels follow a measurement in order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "host/image.h"

namespace testsupport {

// |a and b| / |a or b| over the cells both masks have; 1 when both are empty.
inline double intersectionOverUnion(const std::vector<bool>& a, const std::vector<bool>& b) {
    size_t both = 0;
    size_t either = 0;
    for (size_t p = 0; p < a.size() && p < b.size(); ++p) {
        both += a[p] && b[p];
        either += a[p] || b[p];
    }
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

// Mean absolute difference of the colour channels (alpha left out), in
// 8-bit steps, of two pictures of one size.
inline double meanColourDifference(const host::Image& a, const host::Image& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / static_cast<double>(a.pixelCount() * 3);
}

// Ranks from 1, ties sharing their mean rank (a picture of bytes has many).
inline std::vector<double> ranks(const std::vector<double>& values) {
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
    std::vector<double> rank(values.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]]) ++j;
        const double shared = (static_cast<double>(i + j) / 2.0) + 1.0;
        for (size_t k = i; k <= j; ++k) rank[order[k]] = shared;
        i = j + 1;
    }
    return rank;
}

// Spearman's rank correlation of two series of one length: +1 when b rises
// wherever a does, -1 when it falls. Only the order counts, so a depth map's
// levels compare with metres however the map was scaled.
inline double spearman(const std::vector<double>& a, const std::vector<double>& b) {
    const std::vector<double> ra = ranks(a);
    const std::vector<double> rb = ranks(b);
    const double mean = (static_cast<double>(ra.size()) + 1.0) / 2.0;
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (size_t i = 0; i < ra.size(); ++i) {
        sab += (ra[i] - mean) * (rb[i] - mean);
        saa += (ra[i] - mean) * (ra[i] - mean);
        sbb += (rb[i] - mean) * (rb[i] - mean);
    }
    return sab / std::sqrt(saa * sbb);
}

}  // namespace testsupport
