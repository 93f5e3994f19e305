// The frame pipeline of an instance: GL initialisation and teardown, and the
// processing of every frame (clock, bypass copy or effect, GL state reset).
// Render thread only, with the host's context current; takes no lock and
// never waits for the analysis behind the effect.

#include "gl/gl_state.h"
#include "plugin/fx_plugin.h"
#include "base/log.h"

namespace {

const char* const kCopyBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() { fragColor = texture( uIn, clamp( vUV, vec2( 0.0 ), vec2( 1.0 ) ) * uMax ); }
)";

// Mix at or below this draws the input unchanged and skips the effect.
constexpr float kBypassMix = 0.002f;

bool isUsableFrame(const ffgl::FrameRecord* frame) {
    if (frame == nullptr || frame->inputTextureCount == 0 || frame->inputTextures == nullptr) {
        return false;
    }
    const ffgl::TextureRecord* input = frame->inputTextures[0];
    // A name the host has deleted would make the first bind fail with an
    // error the host then finds in its own flag; glIsTexture raises none.
    return input != nullptr && input->handle != 0 && input->hardwareWidth != 0 &&
           input->hardwareHeight != 0 && glIsTexture(input->handle) == GL_TRUE;
}

// Zero sides are a host's way of hiding the output and pass (frames fail
// while they stand); anything past the context's limits is refused, since
// every target is sized from the viewport.
bool fitsGlLimits(const ffgl::Viewport& viewport) {
    const auto largest = static_cast<uint32_t>(largestFrameSide());
    return viewport.width <= largest && viewport.height <= largest;
}

}  // namespace

const char* FxPlugin::copyPassBody() const { return kCopyBody; }

uint32_t FxPlugin::initGL(const ffgl::Viewport* viewport) {
    fx::flushLog();
    if (viewport != nullptr && !fitsGlLimits(*viewport)) {
        fx::logMessage("%s: viewport %u x %u beyond the GL limits", activeEffect->name, viewport->width,
                       viewport->height);
        return ffgl::kFailure;
    }
    if (viewport != nullptr) currentViewport = *viewport;
    drainGlErrors();

    glReady = ensureVertexArray(vertexArray) &&
              copyProgram.link(kFullscreenVertexShader, passSource(copyPassBody()).c_str(), "copy");
    if (glReady) {
        const unsigned char white = 255;
        glReady = whiteMask.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &white);
    }
    if (glReady && effectObject) glReady = effectObject->initGL();
    if (glReady && (activeEffect->flags & kUsesSubject) != 0) glReady = subject.initGL();
    if (glReady && (activeEffect->flags & kUsesDepth) != 0) glReady = depth.initGL();
    resetGlState();
    if (glReady) return ffgl::kSuccess;
    fx::logMessage("%s: GL init failed", activeEffect->name);
    return ffgl::kFailure;
}

uint32_t FxPlugin::deinitGL() {
    if (effectObject) effectObject->deinitGL();
    subject.deinitGL();  // whatever the flags: harmless when it never ran
    depth.deinitGL();    // joins the worker before its GL objects go
    copyProgram.release();
    releaseVertexArray(vertexArray);
    whiteMask.release();
    glReady = false;
    return ffgl::kSuccess;
}

uint32_t FxPlugin::processOpenGL(const ffgl::FrameRecord* record) {
    fx::flushLog();
    if (!glReady || !effectObject || !isUsableFrame(record)) return ffgl::kFailure;

    const double now = fx::clockNowSeconds();
    const fx::FrameClock::Tick tick = clock.advance(now);
    if (currentViewport.width == 0 || currentViewport.height == 0) return ffgl::kFailure;

    const ffgl::TextureRecord& input = *record->inputTextures[0];
    fx::FrameState frame;
    frame.width = static_cast<int32_t>(currentViewport.width);
    frame.height = static_cast<int32_t>(currentViewport.height);
    frame.time = tick.time;
    frame.frameIndex = frameCounter++;
    frame.barPhase = barPhase;
    frame.inputTexture = input.handle;
    frame.inputMax[0] = static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth);
    frame.inputMax[1] = static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight);
    frame.maskTexture = whiteMask.id;
    frame.maskIsPerson = false;
    frame.geometry = &subject.shownGeometry();
    frame.outputFramebuffer = record->hostFramebuffer;
    frame.paramValues = paramValues.data();
    frame.mix = paramValues[static_cast<size_t>(mixIndex)];

    if (frame.mix <= kBypassMix) {
        drawBypass(frame);
    } else {
        runEffect(frame, now, tick.step);
    }
    resetGlState();
    glBindFramebuffer(GL_FRAMEBUFFER, record->hostFramebuffer);
    return ffgl::kSuccess;
}

uint32_t FxPlugin::resize(const ffgl::Viewport* viewport) {
    if (viewport != nullptr && !fitsGlLimits(*viewport)) {
        fx::logMessage("%s: viewport %u x %u beyond the GL limits", activeEffect->name, viewport->width,
                       viewport->height);
        return ffgl::kFailure;
    }
    return CFFGLPlugin::resize(viewport);
}

void FxPlugin::drawBypass(const fx::FrameState& frame) {
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
    glViewport(0, 0, frame.width, frame.height);
    glDisable(GL_BLEND);
    glUseProgram(copyProgram.id);
    bindTextureUnit(copyProgram, "uIn", 0, frame.inputTexture);
    setUniform2f(copyProgram, "uMax", frame.inputMax[0], frame.inputMax[1]);
    drawFullscreen(vertexArray);
    wasBypassed = true;
}

void FxPlugin::runEffect(fx::FrameState& frame, double now, double step) {
    if (wasBypassed) {
        effectObject->onResume();
        wasBypassed = false;
    }
    runSubjectStep(frame, now, step);
    runDepthStep(frame);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
    glViewport(0, 0, frame.width, frame.height);
    effectObject->render(frame);
}

void FxPlugin::runSubjectStep(fx::FrameState& frame, double now, double step) {
    if ((activeEffect->flags & kUsesSubject) == 0 || !effectObject->wantsSubject(frame.paramValues)) return;
    const fx::PersonMode mode = personModeFromValue(paramValues[static_cast<size_t>(personIndex)]);
    const float edgeSoft = paramValues[static_cast<size_t>(edgeSoftIndex)];
    const bool wantFace = (activeEffect->flags & kWantsFace) != 0;
    subject.update(frame.inputTexture, frame.inputMax[0], frame.inputMax[1], frame.width, frame.height, mode,
                   edgeSoft, wantFace, now, step, frame.outputFramebuffer);
    frame.maskTexture = subject.maskTexture();
    frame.maskIsPerson = mode != fx::PersonMode::WholeFrame;
}

void FxPlugin::runDepthStep(fx::FrameState& frame) {
    if ((activeEffect->flags & kUsesDepth) == 0) return;
    depth.update(frame.inputTexture, frame.inputMax[0], frame.inputMax[1], frame.time, frame.outputFramebuffer);
    frame.depth = &depth;
}
