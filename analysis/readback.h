// Read-backs of the GPU's pictures that never make the render thread wait,
// for both analyses: a ring of pixel pack buffers, each read into (a
// glReadPixels into a bound pack buffer returns at once, the copy completes
// on the GPU's own time) and fenced; later frames poll the fences with a
// zero timeout, and an arrived read-back's bytes are mapped for the worker's
// hand-over. Nothing is ever left mapped or bound for the host. Render
// thread only, a context current.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gl/gl_api.h"

namespace fx {

class ReadbackRing {
public:
    static constexpr int kMaxSlots = 4;

    // `slots` (at most kMaxSlots) buffers of `capacity` bytes each.
    void initGL(int slots, size_t capacity);
    void deinitGL();

    // A slot with no read-back in flight, or -1.
    int freeSlot() const;
    bool inFlight(int slot) const { return fences[slot] != nullptr; }

    // Binds `slot`'s buffer for the reads of one read-back, rows packed at
    // `alignment` bytes with no skips; the reads name offsets into it.
    void begin(int slot, GLint alignment);
    // After the reads: the pack binding empty and its alignment back at
    // GL's default, the fence set.
    void end(int slot);

    // Whether `slot`'s read-back has arrived. An arrived one's fence is
    // retired: the slot is free again, its bytes there until the next begin.
    bool arrived(int slot);

    // Maps the first `length` bytes of `slot`'s buffer and hands them to
    // `use`; false, with `use` not called, when they cannot be mapped.
    template <typename Use>
    bool read(int slot, size_t length, Use&& use) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[slot]);
        const void* mapped =
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(length), GL_MAP_READ_BIT);
        if (mapped == nullptr) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            return false;
        }
        use(static_cast<const uint8_t*>(mapped));
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return true;
    }

    GLuint buffer(int slot) const { return buffers[slot]; }
    GLsync fence(int slot) const { return fences[slot]; }

private:
    std::array<GLuint, kMaxSlots> buffers{};
    std::array<GLsync, kMaxSlots> fences{};
    int count = 0;
};

}  // namespace fx
