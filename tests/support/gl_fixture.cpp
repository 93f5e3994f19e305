/*
 * Shares one headless context across a suite; if creation fails the pointer goes back to null, so
 * each test stops in SetUp with the stored error.
 */
#include "tests/support/gl_fixture.h"

#include "tests/support/gl_debug_failures.h"

namespace testsupport {

host::HeadlessGl* GlTest::gl = nullptr;
std::string GlTest::glError;

void GlTest::SetUpTestSuite() {
    gltest::installGlDebugFailures();
    gl = new host::HeadlessGl;
    if (!gl->create(glError)) {
        delete gl;
        gl = nullptr;
    }
}

void GlTest::TearDownTestSuite() {
    delete gl;
    gl = nullptr;
}

void GlTest::SetUp() { ASSERT_NE(gl, nullptr) << "headless GL context: " << glError; }

}  // namespace testsupport
