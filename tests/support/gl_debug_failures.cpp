/*
 * Turns the headless contexts' debug messages into GoogleTest failures. One handler filters
 * messages by type, then checks the single active expectation: a match is only counted, anything
 * else fails the running test. The guard's constructor arms that expectation and its destructor
 * checks the count and disarms it, so handler and guard meet only in the mutex-protected optional.
 */
#include "tests/support/gl_debug_failures.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <mutex>
#include <optional>
#include <utility>

#include "host/headless_gl.h"

namespace gltest {

namespace {

struct Expectation {
    uint32_t type;
    // Matched as a plain case-sensitive substring, so an empty string accepts every message of the
    // type.
    std::string textPart;
    int seen = 0;
};

// Messages come on the thread whose GL call raised them; the expectation is
// set and read on the test's thread too, the mutex only keeps it honest if a
// test ever lets another thread make a context current.
std::mutex expectationMutex;
std::optional<Expectation> activeExpectation;

const char* sourceName(uint32_t source) {
    switch (source) {
        case GL_DEBUG_SOURCE_API: return "API";
        case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "window system";
        case GL_DEBUG_SOURCE_SHADER_COMPILER: return "shader compiler";
        case GL_DEBUG_SOURCE_THIRD_PARTY: return "third party";
        case GL_DEBUG_SOURCE_APPLICATION: return "application";
        default: return "other";
    }
}

const char* typeName(uint32_t type) {
    switch (type) {
        case GL_DEBUG_TYPE_ERROR: return "error";
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "undefined behaviour";
        case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "deprecated behaviour";
        case GL_DEBUG_TYPE_PORTABILITY: return "portability";
        case GL_DEBUG_TYPE_PERFORMANCE: return "performance";
        default: return "other";
    }
}

const char* severityName(uint32_t severity) {
    switch (severity) {
        case GL_DEBUG_SEVERITY_HIGH: return "high";
        case GL_DEBUG_SEVERITY_MEDIUM: return "medium";
        case GL_DEBUG_SEVERITY_LOW: return "low";
        // Covers the notification severity and also any value not listed above.
        default: return "notification";
    }
}

void onGlDebugMessage(const host::GlDebugMessage& message) {
    // Other types leave before the expectation is looked at, so a guard for performance messages,
    // say, would end with seen still 0.
    if (message.type != GL_DEBUG_TYPE_ERROR && message.type != GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR) return;
    {
        // The inner block frees the mutex before the failure below is reported.
        std::lock_guard<std::mutex> lock(expectationMutex);
        if (activeExpectation && activeExpectation->type == message.type &&
            message.text.find(activeExpectation->textPart) != std::string::npos) {
            // Counting goes on past the expected number, so a surplus match fails when the guard
            // ends, not here: with a count of 1, two matches leave seen at 2.
            ++activeExpectation->seen;
            return;
        }
    }
    ADD_FAILURE() << "GL debug message: "
                  << describeGlDebugMessage(message.source, message.type, message.id, message.severity, message.text);
}

// Before main: contexts made by fixtures, by test bodies and by suites'
// own set-up are all debug contexts.
[[maybe_unused]] const bool installedBeforeMain = (installGlDebugFailures(), true);

}  // namespace

// Passes the same function each time, so the call before main and the later ones from fixtures
// agree.
void installGlDebugFailures() { host::HeadlessGl::setDebugHandler(onGlDebugMessage); }

ExpectGlDebugMessage::ExpectGlDebugMessage(uint32_t type, std::string textPart, int count)
    : type_(type), textPart_(std::move(textPart)), expected_(count) {
    std::lock_guard<std::mutex> lock(expectationMutex);
    EXPECT_FALSE(activeExpectation.has_value()) << "one expected GL debug message at a time";
    activeExpectation = Expectation{type_, textPart_};
}

ExpectGlDebugMessage::~ExpectGlDebugMessage() {
    std::lock_guard<std::mutex> lock(expectationMutex);
    EXPECT_EQ(activeExpectation->seen, expected_)
        << "GL debug messages of type " << typeName(type_) << " containing \"" << textPart_ << "\"";
    // From here on a matching message fails the test again.
    activeExpectation.reset();
}

std::string describeGlDebugMessage(uint32_t source, uint32_t type, uint32_t id, uint32_t severity,
                                   const std::string& text) {
    return std::string("source ") + sourceName(source) + ", type " + typeName(type) + ", id " + std::to_string(id) +
           ", severity " + severityName(severity) + ": " + text;
}

}  // namespace gltest
