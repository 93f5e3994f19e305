// Concat, the plain definition. On the channel axis (3) every output pixel
// holds A's channels followed by B's; on any other axis the whole of B is
// appended after the whole of A, which is what lists stored as 1x1xNxK need.
#include <cstring>

#include "nn/kernels/kernels.h"

namespace nn {
namespace {

void copyFloats(float* to, const float* from, int64_t count) {
    if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(float));
}

}  // namespace

void f32_concat__scalar(const ConcatParams& p, const TensorShape& aShape, const float* a,
                        const TensorShape& bShape, const float* b, float* output) {
    const int64_t aCount = elementCount(aShape);
    if (p.axis != 3) {
        copyFloats(output, a, aCount);
        copyFloats(output + aCount, b, elementCount(bShape));
        return;
    }
    const int64_t aChannels = aShape.c;
    const int64_t bChannels = bShape.c;
    // Pixel count from A alone; a channel-less A leaves nothing to interleave.
    const int64_t pixels = aChannels > 0 ? aCount / aChannels : 0;
    for (int64_t pixel = 0; pixel < pixels; ++pixel) {
        float* y = output + pixel * (aChannels + bChannels);
        copyFloats(y, a + pixel * aChannels, aChannels);
        copyFloats(y + aChannels, b + pixel * bChannels, bChannels);
    }
}

}  // namespace nn
