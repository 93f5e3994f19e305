// The GL state the plugin sets and puts back, in one place: a host hands
// over its context with whatever state it left, and expects it back at GL's
// defaults after every call. Render thread only, a context current.
#pragma once

#include "gl/gl_api.h"

// Puts back every piece of GL state the plugin touches (programs, vertex
// arrays, buffers, pixel store, texture units, blending, scissor, colour
// mask, clear colour) at GL's defaults. Leaves framebuffer and viewport to
// the caller, who binds the host's.
void resetGlState();

// Clears the bound framebuffer's colour to transparent black, whatever
// clear colour the host left (resetGlState puts the default back).
void clearToTransparent();

// Reads and discards pending GL errors (at most 16); returns the last one read.
GLenum drainGlErrors();

// The pixel-store state a transfer depends on, set right before it: a host
// may have left a buffer on the binding or its own row length, skips or
// alignment, which would make the driver read or write elsewhere. Rows are
// then tightly packed at `alignment` bytes, with no skips.
// Uploads from client memory (nothing on the unpack binding):
void prepareUnpack(GLint alignment);
// Read-backs into `packBuffer` (0: client memory):
void preparePack(GLuint packBuffer, GLint alignment);
// Both bindings empty and every pixel-store value at GL's default.
void restorePixelStoreDefaults();

// Largest side a frame-sized target and the viewport may have in the
// current context: the smaller of the texture and viewport limits. A host
// can ask for any size; sizes past this abort some drivers outright.
GLint largestFrameSide();
