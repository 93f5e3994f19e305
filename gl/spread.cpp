/*
 * Lays a field out as blocks in separate 64 x 64 tiles, draws it there and reads it back. ensure
 * works out the layout, draw turns it into one instanced quad a block, and gather and bindBlocks
 * pass the same sizes to shaders that undo the mapping. ensure therefore has to succeed before any
 * of these, and the 64 written in the shader texts has to stay equal to kTile.
 */
#include "gl/spread.h"

#include <algorithm>
#include <string>

namespace {

// llvmpipe's tile side, the pitch at which blocks are placed.
constexpr GLint kTile = 64;
// Blocks a side: up to 16 threads busy.
constexpr GLint kBlocksASide = 4;

const char* const kGatherBody = R"(
out vec4 fragColor;
uniform sampler2D uBlocks;
uniform vec2 uBlock;
uniform vec2 uField;
void main() { fragColor = spreadTexel( uBlocks, uBlock, ivec2( gl_FragCoord.xy ) ); }
)";

}  // namespace

// With blocks of 16 x 9, field texel (37, 20) is in cell (2, 2) and is fetched from (128 + 5, 128
// + 2) = (133, 130). spreadSample fetches its four neighbours one by one and blends them itself,
// because texels adjacent in the field can lie in different tiles, where the sampler's own
// filtering would mix in the gap.
const char* const kSpreadSampleSource = R"(
vec4 spreadTexel( sampler2D blocks, vec2 block, ivec2 t ) {
    ivec2 size = ivec2( block );
    ivec2 cell = t / size;
    return texelFetch( blocks, cell * 64 + ( t - cell * size ), 0 );
}
vec4 spreadSample( sampler2D blocks, vec2 block, vec2 field, vec2 p ) {
    vec2 t = p * field - 0.5;
    vec2 low = floor( t );
    vec2 w = t - low;
    ivec2 a = ivec2( clamp( low, vec2( 0.0 ), field - 1.0 ) );
    ivec2 b = ivec2( clamp( low + 1.0, vec2( 0.0 ), field - 1.0 ) );
    vec4 bottom = mix( spreadTexel( blocks, block, a ), spreadTexel( blocks, block, ivec2( b.x, a.y ) ), w.x );
    vec4 top = mix( spreadTexel( blocks, block, ivec2( a.x, b.y ) ), spreadTexel( blocks, block, b ), w.x );
    return mix( bottom, top, w.y );
}
)";

// One quad a block (gl_InstanceID), from its texels' place in the field to
// its tile in the target.
const char* const kSpreadVertexShader = R"(#version 410 core
uniform vec2 uSpreadField;
uniform vec2 uSpreadBlock;
uniform float uSpreadAcross;
uniform vec2 uSpreadTarget;
out vec2 vUV;
void main() {
    float b = float( gl_InstanceID );
    vec2 cell = vec2( mod( b, uSpreadAcross ), floor( b / uSpreadAcross ) );
    vec2 low = cell * uSpreadBlock;
    vec2 high = min( low + uSpreadBlock, uSpreadField );
    vec2 corner = vec2( float( gl_VertexID & 1 ), float( gl_VertexID >> 1 ) );
    vec2 texel = mix( low, high, corner );
    vUV = texel / uSpreadField;
    vec2 pixel = cell * 64.0 + ( texel - low );
    gl_Position = vec4( pixel / uSpreadTarget * 2.0 - 1.0, 0.0, 1.0 );
}
)";

bool SpreadTarget::initGL() {
    const std::string body = std::string(kSpreadSampleSource) + kGatherBody;
    return gatherProgram.link(kFullscreenVertexShader, passSource(body.c_str()).c_str(), "spread-gather");
}

// ensure never asks for a side below 1, so the zeroed field size makes its next call work out the
// layout again.
void SpreadTarget::deinitGL() {
    blocks.release();
    gatherProgram.release();
    fieldColumns = fieldRows = 0;
}

bool SpreadTarget::ensure(GLint columns, GLint rows, GLenum internalFormat) {
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    if (columns != fieldColumns || rows != fieldRows) {
        // Rounding up keeps a side to four blocks until the 64-texel cap takes over: 64 x 36 gives
        // 4 x 4 blocks of 16 x 9, while 300 columns give blocks of 64 and five across.
        blockColumns = std::min(kTile, (columns + kBlocksASide - 1) / kBlocksASide);
        blockRows = std::min(kTile, (rows + kBlocksASide - 1) / kBlocksASide);
        across = (columns + blockColumns - 1) / blockColumns;
        down = (rows + blockRows - 1) / blockRows;
        fieldColumns = columns;
        fieldRows = rows;
    }
    // The last tile needs only a block's width and height, so a 64 x 36 field takes a target of
    // 208 x 201. The call is made even for an unchanged field, so that a new format still gets
    // through.
    return blocks.ensure(kTile * (across - 1) + blockColumns, kTile * (down - 1) + blockRows, internalFormat,
                         Filter::Nearest, Wrap::Clamp);
}

void SpreadTarget::draw(GlProgram& program, GLuint vertexArray, uint32_t fallbackFramebuffer) {
    setUniform2f(program, "uSpreadField", static_cast<float>(fieldColumns), static_cast<float>(fieldRows));
    setUniform2f(program, "uSpreadBlock", static_cast<float>(blockColumns), static_cast<float>(blockRows));
    setUniform1f(program, "uSpreadAcross", static_cast<float>(across));
    setUniform2f(program, "uSpreadTarget", static_cast<float>(blocks.texture.width),
                 static_cast<float>(blocks.texture.height));
    blocks.bind(fallbackFramebuffer);
    glViewport(0, 0, blocks.texture.width, blocks.texture.height);
    glBindVertexArray(vertexArray);
    // The vertex shader cuts the last blocks at the field's edge: 10 columns are drawn as 3, 3, 3
    // and 1. Pixels between the blocks are not covered by any quad.
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, across * down);
    glBindVertexArray(0);
}

void SpreadTarget::gather(RenderTarget& into, GLuint vertexArray, uint32_t fallbackFramebuffer) {
    // Has to come before bindBlocks, which sets uniforms on the program in use. The gather program
    // is still in use on return, so a caller that goes on drawing selects its own again.
    glUseProgram(gatherProgram.id);
    bindBlocks(gatherProgram, "uBlocks", 0, "uBlock", "uField");
    into.bind(fallbackFramebuffer);
    glViewport(0, 0, into.texture.width, into.texture.height);
    drawFullscreen(vertexArray);
}

void SpreadTarget::bindBlocks(GlProgram& program, const char* sampler, int unit, const char* blockUniform,
                              const char* fieldUniform) const {
    bindTextureUnit(program, sampler, unit, blocks.texture.id);
    setUniform2f(program, blockUniform, static_cast<float>(blockColumns), static_cast<float>(blockRows));
    setUniform2f(program, fieldUniform, static_cast<float>(fieldColumns), static_cast<float>(fieldRows));
}
