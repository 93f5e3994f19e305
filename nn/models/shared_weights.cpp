#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "nn/models.h"
#include "nn/network.h"

namespace nn {
namespace {

bool hasWeights(int32_t kind) {
    return kind == static_cast<int32_t>(OpKind::Conv2D) || kind == static_cast<int32_t>(OpKind::DepthwiseConv2D) ||
           kind == static_cast<int32_t>(OpKind::TransposeConv2D);
}

// What the expansion of a model depends on: its blob and, per weighted row,
// the kind, offsets, kernel and the channel counts on both sides. Kept by
// value, so an entry outlives whatever descriptor created it. The detector's
// tables for its several input shapes share one signature.
struct WeightLayout {
    const uint16_t* blob = nullptr;
    std::vector<int32_t> fields;

    explicit WeightLayout(const ModelDescriptor& model) : blob(model.weights) {
        for (int32_t i = 0; i < model.opCount; ++i) {
            const OpRow& row = model.ops[i];
            fields.push_back(row.kind);
            if (!hasWeights(row.kind)) continue;
            const WindowFields& f = row.fields.window;
            const int32_t more[] = {f.weightOffset, f.biasOffset, f.kernelH, f.kernelW, model.tensors[row.input].c,
                                    model.tensors[row.output].c};
            fields.insert(fields.end(), std::begin(more), std::end(more));
        }
    }
    bool operator==(const WeightLayout& other) const { return blob == other.blob && fields == other.fields; }
};

struct Entry {
    WeightLayout layout;
    std::weak_ptr<const ExpandedWeights> weights;
};

}  // namespace

std::shared_ptr<const ExpandedWeights> embeddedWeights(const ModelDescriptor& model) {
    // Held weakly: the expansion lives while some network reads it, so a
    // host that deletes every instance gets the memory back, and the next
    // instance expands once again. Looked up by blob, not by a list of the
    // embedded descriptors, so that a library referring to one network links
    // no other network's tables.
    static std::mutex mutex;
    static std::vector<Entry> entries;
    if (model.weights == nullptr || model.opCount <= 0) return nullptr;
    const WeightLayout layout(model);
    std::lock_guard<std::mutex> lock(mutex);
    for (Entry& entry : entries) {
        if (!(entry.layout == layout)) continue;
        std::shared_ptr<const ExpandedWeights> weights = entry.weights.lock();
        if (weights == nullptr) {
            weights = ExpandedWeights::expand(model);
            entry.weights = weights;
        }
        return weights;
    }
    std::shared_ptr<const ExpandedWeights> weights = ExpandedWeights::expand(model);
    entries.push_back(Entry{layout, weights});
    return weights;
}

}  // namespace nn
