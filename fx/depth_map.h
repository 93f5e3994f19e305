// The depth-camera look: performer near and bright, the room receding into
// darkness, a floor ramp, a faint dot grid and vertical scan stripes.
#pragma once

#include <string>

#include "analysis/depth.h"
#include "fx/depth_map_params.h"
#include "fx/effect.h"
#include "fx/effect_descriptor.h"
#include "fx/low_blur.h"

namespace fx {

// The look's GLSL body, led by one `#define` per parameter row naming its
// place in uP (fx/depth_map_params.h).
std::string depthMapLookSource();

class DepthMap : public PassEffect {
public:
    DepthMap();
    ~DepthMap() override;

protected:
    bool onInitGL() override;
    void onDeinitGL() override;
    void prepare(const FrameState& frame) override;
    void setUniforms(const FrameState& frame, GlProgram& program) override;

private:
    friend struct DepthMapTestAccess;

    LowBlur lowLayer;   // strongly blurred: the room's large planes, the silhouette's mass
    LowBlur fineLayer;  // lightly blurred: the performer's own shading
    GLuint lowTexture = 0;
    GLuint fineTexture = 0;
};

}  // namespace fx

// Factory named by the effect descriptor; no GL call, no thread.
fx::Effect* createDepthMap();
// What a host is told about it.
extern const EffectDescriptor kDepthMapDescriptor;
