// The effect interface the plugin drives, and the records it hands over.
// Effects see FrameState and parameter values, nothing of the host.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/subject_geometry.h"
#include "gl/program.h"

namespace fx {

class Depth;

// Everything an effect learns about one frame; valid during render only.
struct FrameState {
    int32_t width = 0;
    int32_t height = 0;
    double time = 0.0;
    int64_t frameIndex = 0;
    float barPhase = 0.0f;
    uint32_t inputTexture = 0;     // premultiplied colour
    float inputMax[2] = {1.0f, 1.0f};  // used part of the input texture
    uint32_t maskTexture = 0;
    bool maskIsPerson = false;
    const SubjectGeometry* geometry = nullptr;
    // The room's depth, for an effect that runs the depth analysis
    // (kUsesDepth); null otherwise.
    const Depth* depth = nullptr;
    uint32_t outputFramebuffer = 0;
    const float* paramValues = nullptr;
    float mix = 1.0f;
};

// Render thread only, with the host's context current. Constructors and
// destructors make no GL call.
class Effect {
public:
    virtual ~Effect() = default;
    virtual bool initGL() = 0;
    virtual void deinitGL() = 0;
    virtual void render(const FrameState& frame) = 0;
    virtual bool wantsSubject(const float* paramValues);
    virtual void onResume();
};

// An effect made of one fullscreen pass: the subclass gives the GLSL body
// (`vec4 effect( vec2 uv )`), this class composes the program, uploads the
// shared uniforms and mixes the result over the input by Mix. The subclass
// also names the program (its display name, so that a failed link says which
// effect failed) and says how many of the parameter values are its own.
class PassEffect : public Effect {
public:
    PassEffect(std::string effectBody, const char* effectName, int ownParamCount);
    ~PassEffect() override;

    bool initGL() override;
    void deinitGL() override;
    void render(const FrameState& frame) override;

protected:
    virtual bool onInitGL();
    virtual void onDeinitGL();
    virtual void prepare(const FrameState& frame);
    virtual void setUniforms(const FrameState& frame, GlProgram& program);

    std::string source;
    const char* programName;
    int paramCount;
    GlProgram program;
    GLuint vertexArray = 0;
};

extern const char* const kEffectPrelude;
extern const char* const kEffectMain;

// The complete fragment stage of an effect body.
std::string effectSource(const char* body);

// Makes the program current, binds input and mask and sets every shared
// uniform; n is the number of effect parameters to upload (at most 32).
void uploadSharedUniforms(GlProgram& program, const FrameState& frame, int n);

}  // namespace fx
