// The render-thread side of the subject analysis: reduction and read-back,
// hand-over to the worker, take-over of results and the full-resolution mask.
#include <algorithm>
#include <cstring>

#include "analysis/face_detector.h"
#include "analysis/worker_seam.h"
#include "analysis/worker_support.h"
#include "analysis/subject.h"
#include "base/log.h"
#include "gl/gl_state.h"

namespace fx {
namespace {

// The 4 x 4 reduction (reduce4x4) of the part of the picture uRoi picks (the
// whole of it, or the face crop). Alpha stays, for the Auto decision.
const char* const kSubjectDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform vec4 uRoi;
void main() {
    fragColor = reduce4x4( uRoi.xy + vUV * uRoi.zw );
}
)";

// Joint bilateral upsampling of the coarse network mask, guided by the
// full-resolution picture: mask texels whose picture colour matches this
// pixel's count most, so the edge follows the performer's real outline. The
// 0.02 keeps texels of another colour from dropping out entirely. Then a
// soft threshold whose width is Edge Soft. The mask covers uMaskRoi of the
// picture (all of it, or the region a zoomed analysis looked at): texels
// beyond that region but inside the picture are no person; beyond the
// picture's own edge they repeat the edge, as the texture's clamp does.
// uMotion moves the mask to where the performer is in this frame (zero: the
// mask as it came).
const char* const kSubjectRefineBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;
uniform vec4 uMaskRoi;
uniform float uSoft;
uniform sampler2D uMotion;
void main() {
    // Where this pixel's content was in the frame the mask is of: the mask
    // is read there, and its taps' picture colours where they are now.
    vec2 f = texture( uMotion, vUV ).xy;
    vec3 g = texture( uIn, vUV * uMax ).rgb;
    vec2 mp = ( vUV + f - uMaskRoi.xy ) / uMaskRoi.zw * uMaskSize - 0.5;
    vec2 base = floor( mp );
    // Per column and row of the 4 x 4 taps: whether the cell lies beyond the
    // mask, and whether it lies inside the picture. A tap counts as no
    // person when it is beyond the mask one way and inside the picture both
    // ways; with the whole picture covered that never happens. Tested per
    // tap, this cost a software rasteriser a sixth of a large frame.
    vec4 beyondX, beyondY, insideX, insideY;
    for ( int k = 0; k < 4; ++k ) {
        vec2 c = ( base + vec2( float( k - 1 ) ) + 0.5 ) / uMaskSize;
        vec2 pc = uMaskRoi.xy + c * uMaskRoi.zw;
        beyondX[k] = c.x < 0.0 || c.x > 1.0 ? 1.0 : 0.0;
        beyondY[k] = c.y < 0.0 || c.y > 1.0 ? 1.0 : 0.0;
        insideX[k] = pc.x >= 0.0 && pc.x <= 1.0 ? 1.0 : 0.0;
        insideY[k] = pc.y >= 0.0 && pc.y <= 1.0 ? 1.0 : 0.0;
    }
    float sumM = 0.0;
    float sumW = 0.0;
    for ( int j = -1; j <= 2; ++j ) {
        for ( int i = -1; i <= 2; ++i ) {
            vec2 cell = base + vec2( float( i ), float( j ) );
            vec2 c = ( cell + 0.5 ) / uMaskSize;
            vec2 pc = uMaskRoi.xy + c * uMaskRoi.zw;
            float noPerson = max( beyondX[i + 1], beyondY[j + 1] ) * insideX[i + 1] * insideY[j + 1];
            float m = texture( uMask, c ).r * ( 1.0 - noPerson );
            vec3 gc = texture( uIn, clamp( pc - f, vec2( 0.0 ), vec2( 1.0 ) ) * uMax ).rgb;
            vec2 d = cell - mp;
            float ws = exp( -dot( d, d ) * 0.78 );
            vec3 dg = g - gc;
            float wr = exp( -dot( dg, dg ) * 40.0 );
            float w = ws * ( wr + 0.02 );
            sumM += m * w;
            sumW += w;
        }
    }
    float m = sumM / max( sumW, 1e-5 );
    float s = 0.03 + 0.45 * uSoft;
    fragColor = vec4( smoothstep( 0.5 - s, 0.5 + s, m ) );
}
)";

const char* const kSubjectAlphaBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() { fragColor = vec4( texture( uIn, vUV * uMax ).a ); }
)";

}  // namespace

void personMaskSize(int32_t width, int32_t height, int32_t& maskWidth, int32_t& maskHeight) {
    int64_t mw = 0;
    if (height > width) {
        mw = std::min<int64_t>(width, static_cast<int64_t>(width) * kMaskSideLimit / std::max(1, height));
    } else {
        mw = std::min(width, kMaskSideLimit);
    }
    mw = std::max<int64_t>(1, mw);
    const int64_t mh = std::max<int64_t>(1, static_cast<int64_t>(height) * mw / std::max(1, width));
    maskWidth = static_cast<int32_t>(mw);
    maskHeight = static_cast<int32_t>(mh);
}

int32_t analysisHeightFor(int32_t width, int32_t height) {
    const double aspect = static_cast<double>(width) / std::max(1, height);
    return aspect >= 1.3 ? kWideGridRows : kSquareGridRows;
}

bool Subject::initGL() {
    glReady = false;
    if (!ensureVertexArray(vertexArray)) return false;
    if (!downProgram.link(kFullscreenVertexShader, reductionPassSource(kSubjectDownBody).c_str(), "subject-down"))
        return false;
    if (!refineProgram.link(kFullscreenVertexShader, passSource(kSubjectRefineBody).c_str(), "subject-refine"))
        return false;
    if (!alphaProgram.link(kFullscreenVertexShader, passSource(kSubjectAlphaBody).c_str(), "subject-alpha"))
        return false;
    if (!motion.initGL()) return false;
    const uint8_t white = 255;
    if (!fullMask.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &white)) return false;
    if (!networkMask.create(kAnalysisWidth, kWideGridRows, GL_R8, Filter::Linear, Wrap::Clamp, nullptr)) return false;
    objectLabels = contextHasObjectLabels();
    maskLabelled = false;
    readbacks.initGL(kReadbackRing, kReadbackBytes);
    glReady = true;
    lastSubmitTime = -1.0;
    return true;
}

void Subject::deinitGL() {
    stop();
    readbacks.deinitGL();
    analysisTarget.release();
    detectTarget.release();
    faceTarget.release();
    maskTarget.release();
    networkMask.release();
    motion.deinitGL();
    fullMask.release();
    downProgram.release();
    refineProgram.release();
    alphaProgram.release();
    releaseVertexArray(vertexArray);
    glReady = false;
    geometry.hasShown = false;
    maskSettled = false;
    maskRegion = PictureRegion{0.0f, 0.0f, 1.0f, 1.0f};
}

void Subject::update(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, PersonMode mode,
                     float edgeSoft, bool wantFace, double now, double deltaTime, uint32_t outputFramebuffer) {
    if (!glReady) return;
    int32_t maskWidth = 0;
    int32_t maskHeight = 0;
    personMaskSize(width, height, maskWidth, maskHeight);
    if (mode == PersonMode::WholeFrame) {
        maskTarget.release();
        geometry.shown.hasPerson = false;
        return;
    }
    keepWorkerRunning();
    analysisWidth = kAnalysisWidth;
    analysisHeight = analysisHeightFor(width, height);

    collectReadbacks();

    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        idle = !framePending && !busy;
        frameAspect = static_cast<float>(width) / static_cast<float>(std::max(1, height));
    }
    const bool crop = wantFace && geometry.hasShown && geometry.shown.hasPerson;
    // The shown mask and its motion to this frame first: an analysis frame
    // submitted now carries that motion to the worker, whose filter history
    // is that mask.
    const bool taken = takeOverResult();
    if (geometry.hasShown) geometry.lead(now);
    if (taken || geometry.hasShown) geometry.ease(deltaTime);
    bool alphaPass = mode == PersonMode::InputAlpha;
    if (mode == PersonMode::Auto && geometry.hasShown) alphaPass = geometry.shown.inputHasAlpha;
    const GLuint motionTexture = maskMotion(!alphaPass, inputTexture, maxU, maxV, outputFramebuffer);

    const int freeBuffer = readbacks.freeSlot();
    const bool due =
        lastSubmitTime < 0.0 || now - lastSubmitTime >= kSubmitInterval - kSubmitSlack || now < lastSubmitTime;
    const bool submitting = freeBuffer >= 0 && mode != PersonMode::InputAlpha && idle && due;
    if (submitting) {
        // A real motion texture: this very picture's pyramid was drawn just now.
        const bool measured = motionTexture != motion.zero();
        submitFrame(freeBuffer, inputTexture, maxU, maxV, width, height, crop, measured, outputFramebuffer, now);
    } else if (crop) {
        // Keep the face target alive between submissions.
        faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, Filter::Linear, Wrap::Clamp);
    }

    drawMask(!alphaPass, inputTexture, maxU, maxV, edgeSoft, maskWidth, maskHeight, outputFramebuffer, motionTexture);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
}

void Subject::collectReadbacks() {
    for (int i = 0; i < kReadbackRing; ++i) {
        if (!readbacks.arrived(i)) continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (framePending || busy) continue;  // occupied: dropped, never queued
        }
        const RequestReadback& of = readbackOf[i];
        const size_t length = of.bytes();
        {
            // Sized before the buffer is mapped: running out of memory drops
            // this frame and leaves nothing mapped or bound.
            std::lock_guard<std::mutex> lock(mutex);
            if (!resizeOrDrop(pendingPixels, length)) continue;
        }
        const bool read = readbacks.read(i, length, [&](const uint8_t* bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            std::memcpy(pendingPixels.data(), bytes, length);
            pending = of;
            framePending = true;
        });
        if (read) wake.notify_one();
    }
}

size_t Subject::RequestReadback::motionOffset() const { return faceOffset() + (hasFace ? kFaceCropBytes : 0); }

bool Subject::submitFrame(int buffer, uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height,
                          bool crop, bool measured, uint32_t outputFramebuffer, double now) {
    PictureRegion region;
    AnalysisRequest request;
    {
        std::lock_guard<std::mutex> lock(mutex);
        region = faceRoi;
        request = nextRequest;
    }
    // The detector's image is larger than the person networks' and never
    // carries a face crop; it has a target of its own, sized to it.
    const bool detect = request.kind == AnalysisKind::Detect;
    const int32_t columns = detect ? request.gridColumns : analysisWidth;
    const int32_t rows = request.gridRows != 0 ? request.gridRows : analysisHeight;
    if (columns <= 0 || rows <= 0 || int64_t{columns} * rows > kDetectorImagePixels) return false;
    crop = crop && !detect;
    if (crop && !faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, Filter::Linear, Wrap::Clamp)) return false;
    // Room for either network's image: a zoom may ask for the other shape
    // than the frame's, and a target re-made at every change would churn.
    RenderTarget& target = detect ? detectTarget : analysisTarget;
    if (detect ? !detectTarget.ensure(columns, rows, GL_RGBA8, Filter::Linear, Wrap::Clamp)
               : !analysisTarget.ensure(kGridColumns, kSquareGridRows, GL_RGBA8, Filter::Linear, Wrap::Clamp))
        return false;
    lastSubmitTime = now;
    request.time = now;

    glDisable(GL_BLEND);
    glUseProgram(downProgram.id);
    bindTextureUnit(downProgram, "uIn", 0, inputTexture);
    setUniform2f(downProgram, "uMax", maxU, maxV);
    target.bind(outputFramebuffer);
    glViewport(0, 0, columns, rows);
    const PictureRegion& look = request.region;
    const float lookRoi[4] = {look.x, look.y, look.w, look.h};
    setUniform4f(downProgram, "uRoi", lookRoi);
    setUniform2f(downProgram, "uStep", look.w / static_cast<float>(columns), look.h / static_cast<float>(rows));
    drawFullscreen(vertexArray);

    if (crop) {
        faceTarget.bind(outputFramebuffer);
        glViewport(0, 0, kFaceCropSize, kFaceCropSize);
        const float roi[4] = {region.x, region.y, region.w, region.h};
        setUniform4f(downProgram, "uRoi", roi);
        setUniform2f(downProgram, "uStep", region.w / kFaceCropSize, region.h / kFaceCropSize);
        drawFullscreen(vertexArray);
    }

    // Into a pack buffer, not client memory: the calls return at once and
    // the copy completes on the GPU's own time; a later frame collects it.
    RequestReadback& of = readbackOf[buffer];
    of = {};
    of.width = columns;
    of.height = rows;
    of.hasFace = crop;
    of.faceRoi = region;
    of.request = request;
    readbacks.begin(buffer, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    glReadPixels(0, 0, columns, rows, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (crop) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.framebuffer);
        glReadPixels(0, 0, kFaceCropSize, kFaceCropSize, GL_RGBA, GL_UNSIGNED_BYTE,
                     reinterpret_cast<void*>(of.faceOffset()));
    }
    if (!detect) readBackMotion(of, width, height);
    readbacks.end(buffer);
    // The picture the mask of this request will be of, for its motion to
    // the frames it is shown on. The detector publishes no mask.
    if (!detect && motionCompensationOn()) motion.snapshot(inputTexture, maxU, maxV, width, height, now, measured, outputFramebuffer);
    return true;
}

void Subject::readBackMotion(RequestReadback& into, int32_t width, int32_t height) {
    MotionCells cells;
    MotionField::personMotionSize(width, height, cells.columns, cells.rows);
    motionFieldSize(width, height, cells.fieldColumns, cells.fieldRows);
    cells.fromTime = motion.estimatedFrom();
    if (cells.fromTime < 0.0 || !motion.readPersonMotion(into.motionOffset())) return;
    into.motion = cells;
}

bool Subject::takeOverResult() {
    SubjectGeometry result;
    double time = -1.0;
    float velocity[2] = {0.0f, 0.0f};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (resultSerial == takenSerial || resultMask.empty()) return false;
        takenSerial = resultSerial;
        // A result whose texture cannot be made or filled (out of memory) is
        // dropped; the next one tries again.
        if (networkMask.id == 0 || networkMask.width != resultWidth || networkMask.height != resultHeight) {
            if (!networkMask.create(resultWidth, resultHeight, GL_R8, Filter::Linear, Wrap::Clamp, nullptr)) return false;
        }
        // Uploaded under the lock, so the worker cannot swap the bytes away mid-copy.
        if (!uploadTexturePixels(networkMask, resultMask.data())) return false;
        result = latest;
        shownPerformers = resultPerformers;
        maskRegion = resultRegion;
        maskSettled = maskSettled || resultSettled;
        time = resultTime;
        std::copy(resultVelocity, resultVelocity + 2, velocity);
    }
    motion.useReference(time);
    geometry.takeOver(result);
    geometry.takenTime = time;
    // Without motion compensation the geometry stays where its frame saw it.
    const bool moving = motionCompensationOn();
    geometry.velocity[0] = moving ? velocity[0] : 0.0f;
    geometry.velocity[1] = moving ? velocity[1] : 0.0f;
    return true;
}

GLuint Subject::maskMotion(bool refine, uint32_t inputTexture, float maxU, float maxV, uint32_t outputFramebuffer) {
    if (!refine || !geometry.hasShown || networkMask.id == 0 || !motionCompensationOn()) return motion.zero();
    MaskView view;
    view.texture = networkMask.id;
    view.roi[0] = maskRegion.x;
    view.roi[1] = maskRegion.y;
    view.roi[2] = maskRegion.w;
    view.roi[3] = maskRegion.h;
    motion.estimate(inputTexture, maxU, maxV, view, outputFramebuffer);
    return motion.personMotion();
}

void Subject::drawMask(bool refine, uint32_t inputTexture, float maxU, float maxV, float edgeSoft,
                       int32_t maskWidth, int32_t maskHeight, uint32_t outputFramebuffer, GLuint motionTexture) {
    const bool sameTarget = maskTarget.framebuffer != 0 && maskTarget.texture.width == maskWidth &&
                            maskTarget.texture.height == maskHeight;
    if (!maskTarget.ensure(maskWidth, maskHeight, GL_R8, Filter::Linear, Wrap::Clamp)) {
        glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
        return;
    }
    if (!sameTarget) maskLabelled = false;  // a new texture starts unlabelled
    const float maskRoi[4] = {maskRegion.x, maskRegion.y, maskRegion.w, maskRegion.h};
    maskTarget.bind(outputFramebuffer);
    glViewport(0, 0, maskWidth, maskHeight);
    glDisable(GL_BLEND);
    bool realMask = false;
    if (!refine) {
        glUseProgram(alphaProgram.id);
        bindTextureUnit(alphaProgram, "uIn", 0, inputTexture);
        setUniform2f(alphaProgram, "uMax", maxU, maxV);
        drawFullscreen(vertexArray);
        realMask = true;
    } else if (geometry.hasShown && networkMask.id != 0) {
        glUseProgram(refineProgram.id);
        bindTextureUnit(refineProgram, "uMask", 0, networkMask.id);
        bindTextureUnit(refineProgram, "uIn", 1, inputTexture);
        setUniform2f(refineProgram, "uMax", maxU, maxV);
        setUniform2f(refineProgram, "uMaskSize", static_cast<float>(networkMask.width),
                     static_cast<float>(networkMask.height));
        setUniform4f(refineProgram, "uMaskRoi", maskRoi);
        setUniform1f(refineProgram, "uSoft", edgeSoft);
        bindTextureUnit(refineProgram, "uMotion", 2, motionTexture);
        drawFullscreen(vertexArray);
        // Labelled once the analysis has settled (a zoom onto a small
        // performer, or a search that found nobody), so a host that waits
        // for the label sees what the analysis found.
        realMask = maskSettled;
    } else {
        // No result yet: no person anywhere rather than a guess.
        clearToTransparent();
        realMask = false;
    }
    for (int unit = 2; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    // Labelled once it holds a real mask, and again whenever the target is
    // re-created for a new frame size.
    if (realMask && objectLabels && !maskLabelled) {
        labelGlObject(GL_TEXTURE, maskTarget.texture.id, contract::kPersonMaskLabel);
        maskLabelled = true;
    }
}

}  // namespace fx
