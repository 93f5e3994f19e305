/*
 * Builds GL programs from shader texts, then sets their uniforms and draws with them. Linking
 * compiles both stages and reads the uniform locations into a sorted table, which the setters
 * search by name. The glUniform calls act on the program in use, so glUseProgram with the same
 * program's id has to come before any setter or bindTextureUnit. A failed compile or link is
 * logged and leaves id at 0.
 */
#include "gl/program.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"

// Vertex ids 0, 1 and 2 give p = (0, 0), (2, 0) and (0, 2), hence clip positions (-1, -1), (3, -1)
// and (-1, 3). The triangle overshoots the viewport, and clipping leaves exactly the part where
// vUV runs from 0 to 1.
const char* const kFullscreenVertexShader = R"(#version 410 core
out vec2 vUV;
void main() {
    vec2 p = vec2( float( ( gl_VertexID << 1 ) & 2 ), float( gl_VertexID & 2 ) );
    vUV = p;
    gl_Position = vec4( p * 2.0 - 1.0, 0.0, 1.0 );
}
)";

// These helpers read no uniforms, so they can stand before any body. fxNoise blends the hashes of
// a cell's four corners with a smooth weight, which keeps it continuous from cell to cell.
// fxUnpremul gives black at very low alpha instead of dividing by almost zero. fxStripe is 1 in
// the first `duty` part of a period: with period 10 and duty 0.3, coord 12 gives 1 and coord 14
// gives 0.
const char* const kShaderPrelude = R"(
float fxHash12( vec2 p ) {
    vec3 p3 = fract( vec3( p.xyx ) * 0.1031 );
    p3 += dot( p3, p3.yzx + 33.33 );
    return fract( ( p3.x + p3.y ) * p3.z );
}
vec2 fxHash22( vec2 p ) {
    vec3 p3 = fract( vec3( p.xyx ) * vec3( 0.1031, 0.1030, 0.0973 ) );
    p3 += dot( p3, p3.yzx + 33.33 );
    return fract( ( p3.xx + p3.yz ) * p3.zy );
}
float fxHash11( float p ) {
    p = fract( p * 0.1031 );
    p *= p + 33.33;
    p *= p + p;
    return fract( p );
}
float fxNoise( vec2 p ) {
    vec2 i = floor( p );
    vec2 f = fract( p );
    vec2 u = f * f * ( 3.0 - 2.0 * f );
    float a = fxHash12( i );
    float b = fxHash12( i + vec2( 1.0, 0.0 ) );
    float c = fxHash12( i + vec2( 0.0, 1.0 ) );
    float d = fxHash12( i + vec2( 1.0, 1.0 ) );
    return mix( mix( a, b, u.x ), mix( c, d, u.x ), u.y );
}
float fxLuma( vec3 c ) { return dot( c, vec3( 0.2126, 0.7152, 0.0722 ) ); }
vec3 fxUnpremul( vec4 c ) { return c.a > 0.0001 ? c.rgb / c.a : vec3( 0.0 ); }
float fxStripe( float coord, float period, float duty ) { return step( fract( coord / period ), duty ); }
)";

// GLSL wants the version line ahead of any code, so a body must not bring its own.
std::string passSource(const char* body) {
    std::string text = "#version 410 core\n";
    text += kShaderPrelude;
    text += body;
    return text;
}

// The sample offsets are -0.375, -0.125, 0.125 and 0.375 of a step, centred on p. Positions are
// clamped to the picture before uMax scales them to texture coordinates, so no sample is centred
// past the picture's edge. Dividing by alpha only after averaging weights each colour by its
// coverage; at an average alpha of 0.002 or less the colour is black, as the quotient would be
// mostly rounding error.
const char* const kReduce4x4Source = R"(
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uStep;
vec4 reduce4x4( vec2 p, vec2 step ) {
    vec4 acc = vec4( 0.0 );
    for ( int j = 0; j < 4; ++j ) {
        for ( int i = 0; i < 4; ++i ) {
            vec2 q = clamp( p + ( vec2( float( i ), float( j ) ) - 1.5 ) * 0.25 * step, vec2( 0.0 ), vec2( 1.0 ) );
            acc += texture( uIn, q * uMax );
        }
    }
    acc /= 16.0;
    vec3 c = acc.a > 0.002 ? acc.rgb / acc.a : vec3( 0.0 );
    return vec4( clamp( c, vec3( 0.0 ), vec3( 1.0 ) ), acc.a );
}
vec4 reduce4x4( vec2 p ) { return reduce4x4( p, uStep ); }
)";

// The body must not declare uIn, uMax or uStep again, since the reduction text in front already
// does.
std::string reductionPassSource(const char* body) {
    const std::string withReduction = std::string(kReduce4x4Source) + body;
    return passSource(withReduction.c_str());
}

namespace {

constexpr GLsizei kInfoLogSize = 4096;

}  // namespace

// The caller owns the returned shader and has to delete it.
GLuint compileShader(GLenum stage, const char* source, const char* programName) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0) return shader;

    char infoLog[kInfoLogSize] = {};
    glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, infoLog);
    fx::logMessage("shader '%s' (%s) failed: %s", programName,
                   stage == GL_VERTEX_SHADER ? "vs" : "fs", infoLog);
    glDeleteShader(shader);
    return 0;
}

// The old program goes first, so a failed link leaves the object empty rather than holding the
// earlier program.
bool GlProgram::link(const char* vertexSource, const char* fragmentSource, const char* name) {
    release();
    // Both stages are always compiled so one attempt reports every broken stage.
    GLuint vertexShader = compileShader(GL_VERTEX_SHADER, vertexSource, name);
    GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, fragmentSource, name);
    if (vertexShader == 0 || fragmentShader == 0) {
        if (vertexShader != 0) glDeleteShader(vertexShader);
        if (fragmentShader != 0) glDeleteShader(fragmentShader);
        return false;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    // Attached shaders live on until the program is deleted.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);

    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 0) {
        // readUniforms queries the driver through id, so id has to be set before the call.
        id = program;
        readUniforms();
        return true;
    }
    char infoLog[kInfoLogSize] = {};
    glGetProgramInfoLog(program, kInfoLogSize - 1, nullptr, infoLog);
    fx::logMessage("program '%s' link failed: %s", name, infoLog);
    glDeleteProgram(program);
    id = 0;
    return false;
}

void GlProgram::readUniforms() {
    uniforms.clear();
    GLint count = 0;
    GLint longest = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(id, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // At least two bytes even for a program without uniforms, so the buffer handed to GL is never
    // empty.
    std::vector<char> text(static_cast<size_t>(std::max(longest, 1)) + 1, '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(id, static_cast<GLuint>(i), static_cast<GLsizei>(text.size()), &length, &size, &type,
                           text.data());
        std::string name(text.data(), static_cast<size_t>(std::max<GLsizei>(length, 0)));
        // An array is reported as its first element, "name[0]": each
        // element by its own name, and the bare name for the first.
        const size_t bracket = name.rfind("[0]");
        // Only a name that ends in "[0]" is expanded. An array "w" of size 3 adds "w", "w[0]",
        // "w[1]" and "w[2]", the first two with the same location, while "lights[0].color" goes in
        // once as it stands.
        if (bracket != std::string::npos && bracket + 3 == name.size()) {
            const std::string base = name.substr(0, bracket);
            uniforms.push_back({base, glGetUniformLocation(id, base.c_str())});
            for (GLint element = 0; element < size; ++element) {
                const std::string one = base + "[" + std::to_string(element) + "]";
                uniforms.push_back({one, glGetUniformLocation(id, one.c_str())});
            }
        } else {
            uniforms.push_back({name, glGetUniformLocation(id, name.c_str())});
        }
    }
    // std::string's order and the strcmp in uniformLocation both compare bytes as unsigned, which
    // the binary search there depends on. Anything that adds to the table has to keep it sorted.
    std::sort(uniforms.begin(), uniforms.end(), [](const Uniform& a, const Uniform& b) { return a.name < b.name; });
}

// The search yields the first name not less than the wanted one, which may be a different name,
// hence the equality test before its location is used.
GLint GlProgram::uniformLocation(const char* name) const {
    const auto found = std::lower_bound(uniforms.begin(), uniforms.end(), name,
                                        [](const Uniform& u, const char* n) { return std::strcmp(u.name.c_str(), n) < 0; });
    return found != uniforms.end() && found->name == name ? found->location : -1;
}

// Zeroing id makes a repeated call harmless, and link relies on that when nothing was linked
// before.
void GlProgram::release() {
    if (id != 0) glDeleteProgram(id);
    id = 0;
    uniforms.clear();
}

void setUniform1f(const GlProgram& program, const char* name, float x) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform1f(location, x);
}

void setUniform1i(const GlProgram& program, const char* name, GLint x) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform1i(location, x);
}

void setUniform2f(const GlProgram& program, const char* name, float x, float y) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform2f(location, x, y);
}

// v has to point to at least three floats.
void setUniform3f(const GlProgram& program, const char* name, const float* v) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform3f(location, v[0], v[1], v[2]);
}

void setUniform4f(const GlProgram& program, const char* name, const float* v) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform4f(location, v[0], v[1], v[2], v[3]);
}

// The texture is bound even when the program lacks the sampler, and `unit` stays the active one,
// so a later glBindTexture lands there.
void bindTextureUnit(const GlProgram& program, const char* sampler, int unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint location = program.uniformLocation(sampler);
    if (location >= 0) glUniform1i(location, unit);
}

// A core profile refuses to draw without a vertex array bound, even when the shader reads no
// attributes, so passes need this empty one.
bool ensureVertexArray(GLuint& handle) {
    if (handle == 0) glGenVertexArrays(1, &handle);
    return handle != 0;
}

void releaseVertexArray(GLuint& handle) {
    if (handle != 0) glDeleteVertexArrays(1, &handle);
    handle = 0;
}

// The program, framebuffer and viewport are the caller's to set beforehand.
void drawFullscreen(GLuint vertexArray) {
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

