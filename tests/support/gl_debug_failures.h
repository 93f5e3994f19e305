// Every GL context a test program makes is a debug context, and every debug
// message of type error or undefined behaviour fails the test that was
// running when the offending call was made, with the message's source, type,
// id and text (Mesa's text names the GL function). Linking
// gl_debug_failures.cpp into a test program switches this on before main;
// fixtures call installGlDebugFailures() as well, so a static library that
// holds it is pulled in by them.
#pragma once

#include <cstdint>
#include <string>

namespace gltest {

void installGlDebugFailures();

// The one narrow exception: a test that raises a GL error on purpose (as the
// host's own, say) expects exactly `count` messages of `type` whose text
// contains `textPart` while the guard lives. Those messages do not fail the
// test; any other still does, and so does a count other than the expected
// one when the guard ends (a message that never came means the debug output
// is not watching, or the call no longer does what the test thinks).
class ExpectGlDebugMessage {
public:
    ExpectGlDebugMessage(uint32_t type, std::string textPart, int count = 1);
    ~ExpectGlDebugMessage();
    ExpectGlDebugMessage(const ExpectGlDebugMessage&) = delete;
    ExpectGlDebugMessage& operator=(const ExpectGlDebugMessage&) = delete;

private:
    uint32_t type_;
    std::string textPart_;
    int expected_;
};

// "source API, type error, id 1, severity high: GL_INVALID_ENUM in glEnable(0x7fff)"
std::string describeGlDebugMessage(uint32_t source, uint32_t type, uint32_t id, uint32_t severity,
                                   const std::string& text);

}  // namespace gltest
