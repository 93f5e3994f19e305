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
// value `inputId`; `outputIds` are the tensors XNNPACK hands back: the model's
// first output or, where that is a channel Concat (which this version of the
// library lacks), the tensors the Concats join. Those are the same values
// (the Concats only move them), so both engines do the same arithmetic; the
// ids are the model's own tensor indices.
struct XnnpackGraph {
    xnn_subgraph_t subgraph = nullptr;
    uint32_t inputId = 0;
    std::vector<uint32_t> outputIds;
    std::vector<std::vector<float>> constants;
    std::string unsupported;  // the first op XNNPACK cannot express, when building failed
};

// Builds the graph of `model` op by op; false (with `unsupported` set) when
// an op has no XNNPACK counterpart in this version of the library.
bool buildXnnpackGraph(const nn::ModelDescriptor& model, XnnpackGraph& graph);

void releaseXnnpackGraph(XnnpackGraph& graph);

}  // namespace bench
