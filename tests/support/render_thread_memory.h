// Memory running out on the render thread where an analysis's frame needs
// it, checked the same way for every analysis: the frame calls return
// normally, nothing is left bound or mapped for the host, and the analysis
// comes back once memory does, logging what the case says and nothing else.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "gl/gl_api.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/log_capture.h"

namespace testsupport {

// One allocation an analysis makes on the render thread, failed once.
struct RenderThreadAllocation {
    const char* name;
    std::size_t size;  // the allocation that fails: the next of this size (0: the next of any)
    const char* line;  // what the log says, if anything
};

// Runs `frame` (one frame call, finished) until `allocation` has failed
// once, at most `attempts` times; checks that no call let the failure out,
// that the pack binding is empty and none of `packBuffers()` is mapped, and
// that no GL error is left; then that `comesBack()` (frames until the
// analysis delivers again) holds and the log said exactly the case's line.
inline void expectOnlyFramesLost(const RenderThreadAllocation& allocation, int attempts,
                                 const std::function<void()>& frame,
                                 const std::function<std::vector<GLuint>()>& packBuffers,
                                 const std::function<bool()>& comesBack) {
    SCOPED_TRACE(allocation.name);
    fx::setHostLogCallback(log_capture::collect);
    fx::flushLog();
    log_capture::take();
    int escaped = 0;
    ASSERT_TRUE(nn::test::failOneAllocationAcross(allocation.size, attempts, frame, escaped))
        << "the frames never made that allocation";
    EXPECT_EQ(escaped, 0) << "frame calls that let the exception out";
    GLint bound = -1;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    for (GLuint buffer : packBuffers()) {
        GLint mapped = GL_TRUE;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_MAPPED, &mapped);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        EXPECT_EQ(mapped, GL_FALSE) << "pack buffer " << buffer;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_TRUE(comesBack()) << "the analysis comes back once memory does";
    fx::flushLog();
    const std::vector<std::string> lines = log_capture::take();
    if (allocation.line != nullptr) {
        EXPECT_EQ(lines, std::vector<std::string>{allocation.line});
    } else {
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
}

}  // namespace testsupport
