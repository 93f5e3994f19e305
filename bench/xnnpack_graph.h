// One embedded model as an XNNPACK subgraph, for the speed comparison only:
// the plugin never links XNNPACK.
#pragma once

#include <xnnpack.h>

#include <string>
#include <vector>

#include "nn/model.h"

namespace bench {

// The subgraph and the single-precision weights it points into (they must
// outlive every runtime made from it). The model's input tensor is external
// value 0's id, its first output that of `outputId`.
struct XnnpackGraph {
    xnn_subgraph_t subgraph = nullptr;
    uint32_t inputId = 0;
    uint32_t outputId = 0;
    std::vector<std::vector<float>> constants;
    std::string unsupported;  // the first op XNNPACK cannot express, when building failed
};

// Builds the graph of `model` op by op; false (with `unsupported` set) when
// an op has no XNNPACK counterpart in this version of the library.
bool buildXnnpackGraph(const nn::ModelDescriptor& model, XnnpackGraph& graph);

void releaseXnnpackGraph(XnnpackGraph& graph);

}  // namespace bench
