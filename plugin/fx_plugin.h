// One effect instance as the host drives it: the parameter table and values,
// the frame pipeline (GL initialisation, teardown, frames) and the effect.
// Host thread only; the constructor makes no GL call and starts no thread.
#pragma once

#include <memory>
#include <vector>

#include "ffgl/plugin_base.h"
#include "analysis/depth.h"
#include "analysis/subject.h"
#include "fx/effect.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "plugin/descriptor.h"
#include "plugin/frame_clock.h"

class FxPlugin : public CFFGLPlugin {
public:
    FxPlugin();
    ~FxPlugin() override;

    uint32_t initGL(const ffgl::Viewport* viewport) override;
    uint32_t deinitGL() override;
    const char* parameterDisplay(uint32_t index) override;
    uint32_t setFloatParameter(uint32_t index, float value) override;
    uint32_t setTextParameter(uint32_t index, const char* value) override;
    float floatParameter(uint32_t index) override;
    const char* textParameter(uint32_t index) override;
    uint32_t processOpenGL(const ffgl::FrameRecord* frame) override;
    uint32_t resize(const ffgl::Viewport* viewport) override;
    void setBeatInfo(float bpm, float barPhase) override;

    float storedBarPhase() const { return barPhase; }

protected:
    // Fragment body of the bypass copy; a subclass may replace it to exercise
    // the failure path of GL initialisation.
    virtual const char* copyPassBody() const;

private:
    // The analyses, owned here for every effect alike: the person analysis
    // for an effect with kUsesSubject, the room's depth for one with
    // kUsesDepth. Constructed before the parameter table and destroyed after
    // the effect; their destruction joins their workers.
    fx::Subject subject{activePersonNetworks};
    fx::Depth depth{activeDepthNetwork};

    void registerParameter(uint32_t index, const ParamDescriptor& row);
    void drawBypass(const fx::FrameState& frame);
    void runEffect(fx::FrameState& frame, double now, double step);
    void runSubjectStep(fx::FrameState& frame, double now, double step);
    void runDepthStep(fx::FrameState& frame);

    int32_t mixIndex = -1;
    int32_t personIndex = -1;
    int32_t edgeSoftIndex = -1;
    std::vector<float> paramValues;
    std::vector<ParamDescriptor> paramTable;
    char displayText[128] = {};
    std::unique_ptr<fx::Effect> effectObject;

    // Frame pipeline.
    GlProgram copyProgram;
    GLuint vertexArray = 0;
    bool wasBypassed = false;
    GlTexture whiteMask;
    bool glReady = false;
    fx::FrameClock clock;
    int64_t frameCounter = 0;
};

// Splits "a|b|c" into element names; empty pieces are kept.
std::vector<std::string> splitOptions(const char* options);

// Host display text of a Float row, following its "min|max|format" display text.
void formatParamDisplay(const ParamDescriptor& row, float value, char* out, size_t outSize);

// The Person value as a mode, as the harness reads it too.
using contract::personModeFromValue;

// Fractional bar phase, or keep when the host's value is unusable.
float barPhaseFraction(float phase, float previous);
