// Comparisons of masks and pictures that several suites make: how much two
// masks overlap, how far two pictures' colours are apart.
#pragma once

#include <cstddef>
#include <cstdlib>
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

}  // namespace testsupport
