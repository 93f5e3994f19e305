#include "fx/depth_map.h"

#include "fx/depth_input.h"

namespace fx {

// Texture units of the look's own inputs (0 and 1 carry input and mask).
constexpr int kLowUnit = 4;
constexpr int kFineUnit = 5;
constexpr int kDepthUnit = 6;

DepthMap::DepthMap() : PassEffect(depthMapLookSource(), kDepthMapName, kDepthMapParamCount) {}

DepthMap::~DepthMap() {
    // Only the uniform caches go; GL objects were released by deinitGL.
}

bool DepthMap::onInitGL() {
    if (!lowLayer.init()) return false;
    return fineLayer.init();
}

void DepthMap::onDeinitGL() {
    lowLayer.release();
    fineLayer.release();
}

void DepthMap::prepare(const FrameState& frame) {
    const float smooth = frame.paramValues != nullptr ? frame.paramValues[kSmooth] : 0.5f;
    lowTexture = lowLayer.run(frame, 8, 8.0f * smooth + 2.0f, 3);
    fineTexture = fineLayer.run(frame, 4, 2.0f, 1);
}

void DepthMap::setUniforms(const FrameState& frame, GlProgram& shader) {
    bindTextureUnit(shader, "uLow", kLowUnit, lowTexture);
    bindTextureUnit(shader, "uFine", kFineUnit, fineTexture);
    // Until a map exists the fine layer stands in as the sampler's texture.
    bindDepthInput(shader, frame.depth, kDepthUnit, fineTexture);
}

}  // namespace fx

fx::Effect* createDepthMap() { return new fx::DepthMap(); }

namespace {

constexpr auto kDepthMapRows = fx::hostRows(fx::kDepthMapParams, "Look");

}  // namespace

const EffectDescriptor kDepthMapDescriptor = {
    "Qd01",
    fx::kDepthMapName,
    "qor-fx-depthmap",
    "Depth-camera look: AI depth of the whole room, the performer near and bright, the back wall "
    "dark (https://qorfx.example/depthmap)",
    kUsesSubject | kUsesDepth,
    kDepthMapRows.data(),
    static_cast<int32_t>(kDepthMapRows.size()),
    createDepthMap,
};
