// What the person mask's motion field costs the render thread: one
// estimate (the current picture's pyramid, the tracking, the performer's
// motion) from a kept snapshot to a moved picture, until its result can be
// read, at the frame sizes a host plays; on a frame that is also analysed,
// with the snapshot of its picture as well. On Mesa's llvmpipe the GPU is the CPU, so
// these are the render thread's own milliseconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/motion.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "host/headless_gl.h"

namespace {

host::HeadlessGl* context() {
    static host::HeadlessGl* gl = [] {
        auto* made = new host::HeadlessGl;
        std::string error;
        if (!made->create(error)) {
            std::fprintf(stderr, "no OpenGL context: %s\n", error.c_str());
            std::exit(1);
        }
        return made;
    }();
    return gl;
}

// Rings and stripes, moved by `shift` pixels to the right.
GlTexture picture(int width, int height, int shift) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = x - shift;
            const double v = 0.5 + 0.25 * std::sin(u * 0.05) + 0.2 * std::sin((u + 2.0 * y) * 0.013) +
                             0.05 * std::sin(std::hypot(u - width / 2, y - height / 2) * 0.1);
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(v * 255.0);
        }
    GlTexture t;
    t.create(width, height, GL_RGBA8, Filter::Linear, Wrap::Clamp, rgba.data());
    return t;
}

void BM_MotionEstimate(benchmark::State& state) {
    context();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool analysed = state.range(2) != 0;
    // 0: measured from the reference the last frame was measured from.
    // 1: the first frame from a new reference: the coarse levels are
    // tracked too.
    // 2: a host at 60 fps with analyses every two frames, each one's mask
    // shown two frames on: every other frame analysed, and every other
    // frame the first from a new reference.
    const int kind = static_cast<int>(state.range(3));
    const bool newReference = kind == 1;
    const bool cadence = kind == 2;
    fx::MotionField field;
    if (!field.initGL()) {
        state.SkipWithError("the motion field's programs would not link");
        return;
    }
    GlTexture before = picture(width, height, 0);
    // Three pictures in turn, as a moving performer gives: every estimate
    // measures a picture unlike the last one and unlike its reference.
    GlTexture after[3] = {picture(width, height, width / 40), picture(width, height, width / 40 + 3),
                          picture(width, height, width / 40 + 6)};
    const uint8_t white = 255;
    GlTexture everyone;
    everyone.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &white);
    field.snapshot(before.id, 1.0f, 1.0f, width, height, 1.0, false, 0);
    field.useReference(1.0);
    fx::MaskView view;
    view.texture = everyone.id;
    glFinish();
    // Each estimate from an idle GPU to its result read (one texel, as the
    // mask's refine pass would wait for it): the chain of dependent passes
    // is what the render thread waits through.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    float texel[4] = {};
    int frame = 0;
    double clock = 1.0;  // the time of the latest snapshot
    for (auto _ : state) {
        state.PauseTiming();
        if (newReference) {
            clock += 1.0;
            field.snapshot(before.id, 1.0f, 1.0f, width, height, clock, false, 0);
            field.useReference(clock);
        }
        glFinish();
        state.ResumeTiming();
        const GlTexture& now = after[frame % 3];
        // The mask of the frame analysed two frames ago arrives.
        if (cadence && frame % 2 == 0 && frame >= 2) field.useReference(clock);
        field.estimate(now.id, 1.0f, 1.0f, view, 0);
        // An analysed frame also keeps its picture for the motion to the
        // frames its mask will be shown on.
        if (analysed || (cadence && frame % 2 == 0)) {
            clock += 1.0;
            field.snapshot(now.id, 1.0f, 1.0f, width, height, clock, true, 0);
        }
        ++frame;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, field.personMotion(), 0);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    benchmark::DoNotOptimize(texel);
    glDeleteFramebuffers(1, &framebuffer);
    field.deinitGL();
    before.release();
    for (GlTexture& t : after) t.release();
    everyone.release();
}
// The yardstick: one pass of a constant into a target the field's size,
// from an idle GPU to its result read. A software rasteriser's threads take
// a while to start on a scene, whatever is in it.
void BM_OneTrivialPass(benchmark::State& state) {
    context();
    GlProgram program;
    GLuint vertexArray = 0;
    RenderTarget target;
    const std::string constantPass = passSource("out vec4 fragColor;\nvoid main() { fragColor = vec4( 0.5 ); }\n");
    if (!ensureVertexArray(vertexArray) ||
        !program.link(kFullscreenVertexShader, constantPass.c_str(), "bench-constant") ||
        !target.ensure(fx::kMotionSide, fx::kMotionSide * 9 / 16, GL_RGBA16F, Filter::Linear, Wrap::Clamp)) {
        state.SkipWithError("the yardstick pass could not be made");
        return;
    }
    float texel[4] = {};
    for (auto _ : state) {
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
        glUseProgram(program.id);
        target.bind(0);
        glViewport(0, 0, target.texture.width, target.texture.height);
        drawFullscreen(vertexArray);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel);
    }
    benchmark::DoNotOptimize(texel);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.release();
    program.release();
    releaseVertexArray(vertexArray);
}
BENCHMARK(BM_OneTrivialPass)->Unit(benchmark::kMillisecond);

// Width, height, 1 for a frame that is also analysed, and the kind of
// frame (above); the last of each size is the mean over a 60 fps host's
// frames.
BENCHMARK(BM_MotionEstimate)
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 0, 1})
    ->Args({1280, 720, 1, 0})
    ->Args({1280, 720, 1, 1})
    ->Args({1280, 720, 0, 2})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 0, 1})
    ->Args({1920, 1080, 1, 0})
    ->Args({1920, 1080, 1, 1})
    ->Args({1920, 1080, 0, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
