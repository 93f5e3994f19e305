/*
 * Takes a slot through begin, the caller's reads, end and then polling with arrived, its fence
 * being the record of where it stands: null is free, set is in flight. Between begin and end a
 * slot still counts as free, so finish one read-back before asking freeSlot again.
 */
#include "analysis/readback.h"

#include <algorithm>

#include "gl/gl_state.h"

namespace fx {

void ReadbackRing::initGL(int slots, size_t capacity) {
    deinitGL();
    // Asking for 0 slots gives 1, asking for 9 gives 4.
    count = std::clamp(slots, 1, kMaxSlots);
    glGenBuffers(count, buffers.data());
    for (int i = 0; i < count; ++i) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[i]);
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_READ);
        fences[i] = nullptr;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void ReadbackRing::deinitGL() {
    for (GLsync& fence : fences) {
        if (fence != nullptr) glDeleteSync(fence);
        fence = nullptr;
    }
    if (count > 0 && buffers[0] != 0) glDeleteBuffers(count, buffers.data());
    buffers.fill(0);
    count = 0;
}

int ReadbackRing::freeSlot() const {
    // Stops at count because slots past it have null fences too, but no buffer.
    for (int i = 0; i < count; ++i)
        if (fences[i] == nullptr) return i;
    return -1;
}

void ReadbackRing::begin(int slot, GLint alignment) { preparePack(buffers[slot], alignment); }

void ReadbackRing::end(int slot) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Set after the reads, so its signal covers them.
    fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool ReadbackRing::arrived(int slot) {
    if (fences[slot] == nullptr) return false;
    const GLenum status = glClientWaitSync(fences[slot], 0, 0);
    // On a timeout the fence stays, so a later call polls it again.
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) return false;
    glDeleteSync(fences[slot]);
    fences[slot] = nullptr;
    return true;
}

}  // namespace fx
