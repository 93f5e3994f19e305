#include <memory>
#include <mutex>

#include "nn/models.h"
#include "nn/network.h"

namespace nn {

std::shared_ptr<const ExpandedWeights> embeddedWeights(const ModelDescriptor& model) {
    static const ModelDescriptor* const kEmbedded[] = {&kModelPersonSquare, &kModelPersonWide, &kModelFace,
                                                       &kModelDepth};
    // Held weakly: the expansion lives while some network reads it, so a
    // host that deletes every instance gets the memory back, and the next
    // instance expands once again.
    static std::mutex mutex;
    static std::weak_ptr<const ExpandedWeights> expanded[4];
    for (int i = 0; i < 4; ++i) {
        if (&model != kEmbedded[i]) continue;
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<const ExpandedWeights> weights = expanded[i].lock();
        if (weights == nullptr) {
            weights = ExpandedWeights::expand(model);
            expanded[i] = weights;
        }
        return weights;
    }
    return nullptr;
}

}  // namespace nn
