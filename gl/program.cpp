#include "gl/program.h"

#include <cstring>

#include "base/log.h"

const char* const kFullscreenVertexShader = R"(#version 410 core
out vec2 vUV;
void main() {
    vec2 p = vec2( float( ( gl_VertexID << 1 ) & 2 ), float( gl_VertexID & 2 ) );
    vUV = p;
    gl_Position = vec4( p * 2.0 - 1.0, 0.0, 1.0 );
}
)";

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

std::string passSource(const char* body) {
    std::string text = "#version 410 core\n";
    text += kShaderPrelude;
    text += body;
    return text;
}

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

std::string reductionPassSource(const char* body) {
    const std::string withReduction = std::string(kReduce4x4Source) + body;
    return passSource(withReduction.c_str());
}

namespace {

constexpr GLsizei kInfoLogSize = 4096;

}  // namespace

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
        id = program;
        uniformCache.clear();
        return true;
    }
    char infoLog[kInfoLogSize] = {};
    glGetProgramInfoLog(program, kInfoLogSize - 1, nullptr, infoLog);
    fx::logMessage("program '%s' link failed: %s", name, infoLog);
    glDeleteProgram(program);
    id = 0;
    return false;
}

GLint GlProgram::uniformLocation(const char* name) {
    const size_t length = std::strlen(name);
    for (const CachedUniform& entry : uniformCache) {
        if (entry.name.size() == length && std::memcmp(entry.name.data(), name, length) == 0) {
            return entry.location;
        }
    }
    // Misses are cached too: a uniform the program lacks costs one query per link.
    const GLint location = id != 0 ? glGetUniformLocation(id, name) : -1;
    uniformCache.push_back({std::string(name, length), location});
    return location;
}

void GlProgram::release() {
    if (id != 0) glDeleteProgram(id);
    id = 0;
    uniformCache.clear();
}

void setUniform1f(GlProgram& program, const char* name, float x) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform1f(location, x);
}

void setUniform1i(GlProgram& program, const char* name, GLint x) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform1i(location, x);
}

void setUniform2f(GlProgram& program, const char* name, float x, float y) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform2f(location, x, y);
}

void setUniform3f(GlProgram& program, const char* name, const float* v) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform3f(location, v[0], v[1], v[2]);
}

void setUniform4f(GlProgram& program, const char* name, const float* v) {
    const GLint location = program.uniformLocation(name);
    if (location >= 0) glUniform4f(location, v[0], v[1], v[2], v[3]);
}

void bindTextureUnit(GlProgram& program, const char* sampler, int unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint location = program.uniformLocation(sampler);
    if (location >= 0) glUniform1i(location, unit);
}

bool ensureVertexArray(GLuint& handle) {
    if (handle == 0) glGenVertexArrays(1, &handle);
    return handle != 0;
}

void releaseVertexArray(GLuint& handle) {
    if (handle != 0) glDeleteVertexArrays(1, &handle);
    handle = 0;
}

void drawFullscreen(GLuint vertexArray) {
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

