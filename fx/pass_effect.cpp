/*
 * Assembles and runs effects that consist of one fullscreen fragment pass. A derived effect
 * supplies a GLSL body with an effect() function; effectSource wraps it in shared uniforms,
 * helpers and a main, and initGL links the result. Each render call then runs prepare, binds the
 * output, uploads the shared uniforms, calls setUniforms and draws one triangle. The parameter
 * table's order ties the GLSL names to the slots of uP, so the table, frame.paramValues and the
 * shader must agree on it.
 */
#include <algorithm>
#include <utility>

#include "fx/effect.h"
#include "fx/effect_params.h"

namespace fx {

// uIn holds premultiplied colour, and uMax scales 0..1 picture coordinates to the part of the
// texture in use. autoLevel keeps its divisor at 0.08 or more, so a flat luminance range cannot
// divide by zero. In scanV, 1920 rows give a period of 3 pixels, while 1280 rows or fewer give 2.
const char* const kEffectPrelude = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform sampler2D uMask;
uniform vec2 uMax;
uniform vec2 uRes;
uniform float uTime;
uniform float uMix;
uniform float uP[32];
uniform vec4 uBox;
uniform vec3 uHead;
uniform vec4 uFace;
uniform float uHasFace;
uniform float uHasPerson;
uniform float uPerson;
uniform float uBeat;
uniform float uFrame;
uniform vec3 uPLum;
uniform vec3 uFLum;
float autoLevel( float l, vec3 r ) { return clamp( ( l - r.x ) / max( r.z - r.x, 0.08 ), 0.0, 1.0 ); }
vec4 srcPM( vec2 uv ) { return texture( uIn, clamp( uv, vec2( 0.0 ), vec2( 1.0 ) ) * uMax ); }
vec3 srcRGB( vec2 uv ) { vec4 c = srcPM( uv ); return c.a > 0.0001 ? c.rgb / c.a : vec3( 0.0 ); }
float srcA( vec2 uv ) { return srcPM( uv ).a; }
float person( vec2 uv ) { return texture( uMask, clamp( uv, vec2( 0.0 ), vec2( 1.0 ) ) ).r; }
// The phase is taken from the pixel's left edge: at the 2-pixel period of
// frames up to 1280 rows every pixel centre would sit on a zero crossing of
// the cosine and the stripes would vanish.
float scanV( vec2 px, float amount ) {
    float per = max( 2.0, uRes.y / 640.0 );
    float s = 0.5 + 0.5 * cos( 6.2831853 * ( px.x - 0.5 ) / per );
    return 1.0 - amount * 0.22 * s;
}
)";

// Only the effect's result is clamped before the blend; a uMix of 0 returns the input unchanged.
const char* const kEffectMain = R"(
void main() {
    vec4 o = effect( vUV );
    vec4 s = srcPM( vUV );
    fragColor = mix( s, clamp( o, vec4( 0.0 ), vec4( 1.0 ) ), clamp( uMix, 0.0, 1.0 ) );
}
)";

// The order is fixed by GLSL: #version must come first, helpers must precede the body that calls
// them, and main must follow the effect() it calls.
std::string effectSource(const char* body) {
    std::string text = "#version 410 core\n";
    text += kShaderPrelude;
    text += kEffectPrelude;
    text += body;
    text += kEffectMain;
    return text;
}

// The row index becomes the array slot: P_GROW, third in the person key's table, yields "#define
// P_GROW uP[2]". Reordering a table therefore also changes which value each name reads.
std::string paramDefines(const EffectParam* params, size_t count) {
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += "#define " + std::string(params[index].shaderName) + " uP[" + std::to_string(index) + "]\n";
    return text;
}

bool Effect::wantsSubject(const float*) { return true; }

void Effect::onResume() {}

PassEffect::PassEffect(std::string effectBody, const char* effectName, int ownParamCount)
    : source(std::move(effectBody)), programName(effectName), paramCount(ownParamCount) {}

PassEffect::~PassEffect() = default;

// These empty hooks let an effect that is only a shader body, such as PersonKey, work without
// overriding anything.
bool PassEffect::onInitGL() { return true; }
void PassEffect::onDeinitGL() {}
void PassEffect::prepare(const FrameState&) {}
void PassEffect::setUniforms(const FrameState&, GlProgram&) {}

// onInitGL runs last, so it can rely on a linked program. A failed step leaves earlier objects in
// place until deinitGL, whose releases accept handles that are still 0.
bool PassEffect::initGL() {
    if (!ensureVertexArray(vertexArray)) return false;
    const std::string fragment = effectSource(source.c_str());
    if (!program.link(kFullscreenVertexShader, fragment.c_str(), programName)) return false;
    return onInitGL();
}

void PassEffect::deinitGL() {
    onDeinitGL();
    program.release();
    releaseVertexArray(vertexArray);
}

void PassEffect::render(const FrameState& frame) {
    // Runs before the output is bound, so an effect may draw into targets of its own here;
    // framebuffer, viewport and blending are set afterwards.
    prepare(frame);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
    glViewport(0, 0, frame.width, frame.height);
    glDisable(GL_BLEND);
    uploadSharedUniforms(program, frame, paramCount);
    // Comes after the shared upload, which has made the program current and would otherwise
    // overwrite any shared uniform set here.
    setUniforms(frame, program);
    drawFullscreen(vertexArray);
}

namespace {

// Must equal the size of uP in kEffectPrelude.
constexpr int kUploadedParams = 32;

float flag(bool value) { return value ? 1.0f : 0.0f; }

void uploadParams(GlProgram& program, const float* values, int n) {
    // Slots past n stay 0. With n at 0 the values pointer is never read, which is what lets the
    // caller pass null.
    float params[kUploadedParams] = {};
    const int count = std::min(n, kUploadedParams);
    for (int i = 0; i < count; ++i) params[i] = values[i];
    // Drivers name an array's location either way.
    GLint location = program.uniformLocation("uP[0]");
    if (location < 0) location = program.uniformLocation("uP");
    // The whole array is sent, so unused slots do not keep values from an earlier upload.
    if (location >= 0) glUniform1fv(location, kUploadedParams, params);
}

}  // namespace

void uploadSharedUniforms(GlProgram& program, const FrameState& frame, int n) {
    // glUniform calls act on the program in use, so this must precede every setter below.
    glUseProgram(program.id);
    bindTextureUnit(program, "uIn", 0, frame.inputTexture);
    bindTextureUnit(program, "uMask", 1, frame.maskTexture);
    setUniform2f(program, "uMax", frame.inputMax[0], frame.inputMax[1]);
    setUniform2f(program, "uRes", static_cast<float>(frame.width), static_cast<float>(frame.height));
    setUniform1f(program, "uTime", static_cast<float>(frame.time));
    setUniform1f(program, "uMix", frame.mix);
    if (frame.paramValues != nullptr) {
        uploadParams(program, frame.paramValues, n);
    } else {
        uploadParams(program, nullptr, 0);
    }

    static const SubjectGeometry kDefaultGeometry;
    const SubjectGeometry& geometry = frame.geometry != nullptr ? *frame.geometry : kDefaultGeometry;
    setUniform4f(program, "uBox", geometry.box);
    setUniform3f(program, "uHead", geometry.head);
    setUniform4f(program, "uFace", geometry.face);
    setUniform1f(program, "uHasFace", flag(geometry.hasFace));
    setUniform1f(program, "uHasPerson", flag(geometry.hasPerson));
    setUniform1f(program, "uPerson", flag(frame.maskIsPerson));
    setUniform1f(program, "uBeat", frame.barPhase);
    // The wrap keeps the number small enough for a float to hold exactly: frame 100003 is sent as
    // 3.
    setUniform1f(program, "uFrame", static_cast<float>(frame.frameIndex % 100000));
    setUniform3f(program, "uPLum", geometry.personLuma);
    setUniform3f(program, "uFLum", geometry.frameLuma);
}

}  // namespace fx
