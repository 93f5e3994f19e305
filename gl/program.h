// Shader programs, the shared shader texts and the fullscreen triangle.
// Render thread only, with the host's GL context current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl_api.h"

// A complete vertex stage: one triangle over the viewport, vUV 0..1 with
// (0, 0) at the lower-left corner. Drawn with no attributes.
extern const char* const kFullscreenVertexShader;

// GLSL helpers placed in front of every pass body.
extern const char* const kShaderPrelude;

// "#version 410 core", the prelude, then the pass body.
std::string passSource(const char* body);

// GLSL `vec4 reduce4x4( vec2 p )` and the uniforms it reads (uIn, uMax,
// uStep): the premultiplied input around picture position p (0..1) averaged
// over 4 x 4 samples a quarter of uStep apart, i.e. over three quarters of
// one target texel when uStep is a target texel's size in the picture: enough
// to average away the input's fine texture without a mip chain. Colour comes
// out plain, as the networks want it, alpha as the average coverage.
// `vec4 reduce4x4( vec2 p, vec2 step )` is the same with a step of its own.
extern const char* const kReduce4x4Source;

// passSource of a body that calls reduce4x4: kReduce4x4Source goes in front.
std::string reductionPassSource(const char* body);

// A GL program and its uniforms' locations, every active uniform's (each
// element of an array by its own name) read once after linking, so setting
// one by name on every frame asks the driver nothing. Holds plain names
// only: destroying it makes no GL call; the owner calls release() from its
// GL teardown while the context is current.
struct GlProgram {
    struct Uniform {
        std::string name;
        GLint location;
    };

    GLuint id = 0;
    std::vector<Uniform> uniforms;  // sorted by name

    bool link(const char* vertexSource, const char* fragmentSource, const char* name);
    // -1 for a name the linked program has no active uniform of (the driver
    // dropped it, or it never was), as GL itself would answer.
    GLint uniformLocation(const char* name) const;
    void release();

private:
    void readUniforms();
};

// Uniform setters that follow the one convention of every pass: look the
// location up when setting it and skip the call when the program lacks it.
void setUniform1f(const GlProgram& program, const char* name, float x);
void setUniform1i(const GlProgram& program, const char* name, GLint x);
void setUniform2f(const GlProgram& program, const char* name, float x, float y);
void setUniform3f(const GlProgram& program, const char* name, const float* v);
void setUniform4f(const GlProgram& program, const char* name, const float* v);
// Binds a texture to a unit and points the sampler uniform at it.
void bindTextureUnit(const GlProgram& program, const char* sampler, int unit, GLuint texture);

// Compiles one stage; logs and returns 0 on failure.
GLuint compileShader(GLenum stage, const char* source, const char* programName);

bool ensureVertexArray(GLuint& handle);
void releaseVertexArray(GLuint& handle);
void drawFullscreen(GLuint vertexArray);

