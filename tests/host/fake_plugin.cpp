// A stand-in plugin for testing the harness itself: it answers every code
// the harness sends with values derived from the request, so a test can
// tell whether records went across the boundary intact. Its frame copies
// the picture part of the input texture onto the whole host framebuffer,
// the way a bypassed effect does.

#include "ffgl/ffgl_abi.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

using ffgl::Mixed;

// Every call enters through plugMain, which sends it to staticQuery when there is no instance and
// to instanceCall when there is one; codes instanceCall does not handle fall through to
// staticQuery. Answers travel back in one Mixed slot as a number, a float or an address.
// instantiate gives the host a FakeInstance pointer that it hands back with later calls until
// deinstantiate frees it. Creating, drawing and destroying need a current GL context. The log
// callback is the one piece of state shared by all instances that the host can set.
constexpr uint32_t kParameterCount = 3;
const char* const kNames[kParameterCount] = {"Alpha", "Beta Two", "Gamma"};
const uint32_t kTypes[kParameterCount] = {ffgl::kTypeStandard, ffgl::kTypeBoolean, ffgl::kTypeOption};
constexpr uint32_t kGammaElements = 4;

// Allocated by instantiate and freed by deinstantiate. The display text lives in here so that its
// address can be returned to the host; it stays valid until the next display request or the end of
// the instance.
struct FakeInstance {
    uint32_t width = 0;
    uint32_t height = 0;
    float values[kParameterCount] = {0.0f, 0.0f, 0.0f};
    float barPhase = 0.0f;
    char display[32] = {};
    GLuint readFramebuffer = 0;
};

ffgl::LogCallback logCallback = nullptr;

void logText(const char* line) {
    if (logCallback != nullptr) logCallback(line);
}

// The format must use exactly two floating-point conversions, since both arguments arrive as
// double; whole numbers are passed that way too, and %g prints them without a fraction. Text
// beyond 127 characters is cut off.
void logLine(const char* format, double a, double b) {
    if (logCallback == nullptr) return;
    char line[128];
    std::snprintf(line, sizeof line, format, a, b);
    logCallback(line);
}

const ffgl::PluginInfo kInfo = {2, 1, {'F', 'a', 'k', 'e'}, {'F', 'a', 'k', 'e', ' ', 'p', 'l', 'u', 'g', 'i', 'n'},
                                ffgl::kPluginTypeEffect};
const ffgl::PluginExtendedInfo kExtendedInfo = {1, 0, "harness stand-in", "tests only", 0, nullptr};

Mixed failure() { return ffgl::mixedFromUint(ffgl::kFailure); }
Mixed success() { return ffgl::mixedFromUint(ffgl::kSuccess); }

// Some plugins fill only the low half of the slot on failure; this one
// leaves the upper half set to exercise the harness's address check.
Mixed failedAddress() {
    Mixed m;
    // The address is not null, so a caller that tests only for null would go on to read from it.
    m.pointerValue = reinterpret_cast<void*>(~uintptr_t{0});
    return m;
}

// Gives 0.25, 0.5 and 0.75 for the three parameters, so a default taken from the wrong index is
// noticed. The 0.5 of parameter 1 is not above the threshold in processFrame, so frames succeed
// until a test raises it.
float defaultOf(uint32_t index) { return 0.25f * static_cast<float>(index + 1); }

Mixed instantiate(const ffgl::Viewport* viewport) {
    if (viewport == nullptr || viewport->width == 0 || viewport->height == 0) return failedAddress();
    // GLEW's entry points are null until glewInit has run with a context current, so the pointer
    // itself tells whether that is still to be done. glewExperimental makes GLEW load entry points
    // that a core context does not announce in its extension list.
    if (glBlitFramebuffer == nullptr) {
        glewExperimental = GL_TRUE;
        glewInit();
    }
    // The nothrow form turns a failed allocation into a null pointer, so no exception crosses the
    // C boundary to the host.
    auto* instance = new (std::nothrow) FakeInstance;
    if (instance == nullptr) return failedAddress();
    instance->width = viewport->width;
    instance->height = viewport->height;
    for (uint32_t i = 0; i < kParameterCount; ++i) instance->values[i] = defaultOf(i);
    // Only the name is made here; the texture to read from is attached anew for each frame.
    glGenFramebuffers(1, &instance->readFramebuffer);
    return ffgl::mixedFromPointer(instance);
}

// The context that created the framebuffer must be current. The host's pointer is dead after this
// call.
Mixed deinstantiate(FakeInstance* instance) {
    glDeleteFramebuffers(1, &instance->readFramebuffer);
    delete instance;
    return success();
}

Mixed setParameter(FakeInstance* instance, const ffgl::SetParameterRecord* record) {
    // The record is checked before anything is stored, so a bad index changes no value. The value
    // itself is kept as it came, with no clamping to the range rangeOf reports.
    if (record == nullptr || record->index >= kParameterCount) return failure();
    const float value = ffgl::floatFromMixed(record->value);
    instance->values[record->index] = value;
    logLine("set %g to %g", record->index, static_cast<double>(value));
    return success();
}

Mixed parameterDisplay(FakeInstance* instance, uint32_t index) {
    if (index >= kParameterCount) return failedAddress();
    // All parameters share this one buffer, so asking for a second text overwrites the first: the
    // default of parameter 0 reads "0.25" until then.
    std::snprintf(instance->display, sizeof instance->display, "%.2f", static_cast<double>(instance->values[index]));
    return ffgl::mixedFromPointer(instance->display);
}

// Accepts a frame only if its first texture exists and the picture is no larger than the storage
// around it. Each null test comes before the pointer is followed, and further textures are not
// looked at.
bool isUsableRecord(const ffgl::FrameRecord* record) {
    if (record == nullptr || record->inputTextureCount < 1 || record->inputTextures == nullptr) return false;
    const ffgl::TextureRecord* texture = record->inputTextures[0];
    return texture != nullptr && texture->handle != 0 && texture->width <= texture->hardwareWidth &&
           texture->height <= texture->hardwareHeight;
}

// The "Beta Two" switch makes frames fail, so the harness's error path can
// be driven from a parameter.
Mixed processFrame(FakeInstance* instance, const ffgl::FrameRecord* record) {
    if (!isUsableRecord(record) || instance->values[1] > 0.5f) return failure();
    const ffgl::TextureRecord* texture = record->inputTextures[0];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, instance->readFramebuffer);
    // Attached on every frame because the host may pass a different texture each time.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->handle, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, record->hostFramebuffer);
    // The source is the picture size, not the storage size: a 100x60 picture in a 128x64 texture
    // is read without its padding. It is stretched to the size from instantiate or the last
    // resize; with equal sizes the pixels are copied one to one.
    glBlitFramebuffer(0, 0, static_cast<GLint>(texture->width), static_cast<GLint>(texture->height), 0, 0,
                      static_cast<GLint>(instance->width), static_cast<GLint>(instance->height), GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL_FRAMEBUFFER sets the read and the draw binding together, so the host finds its own
    // framebuffer bound for both.
    glBindFramebuffer(GL_FRAMEBUFFER, record->hostFramebuffer);
    return success();
}

Mixed groupOf(const ffgl::GroupRecord* record) {
    if (record == nullptr || record->parameterIndex >= kParameterCount || record->buffer == nullptr) return failure();
    // The text goes into the host's own buffer, cut to bufferSize with its terminator included.
    std::snprintf(record->buffer, record->bufferSize, "Group %u", record->parameterIndex);
    return success();
}

Mixed rangeOf(ffgl::RangeRecord* record) {
    if (record == nullptr || record->parameterIndex >= kParameterCount) return failure();
    record->minimum = 0.0f;
    // The option parameter has four elements, so its range is 0 to 3; the others use 0 to 1.
    record->maximum = record->parameterIndex == 2 ? static_cast<float>(kGammaElements - 1) : 1.0f;
    return success();
}

Mixed elementName(const ffgl::ElementRecord* record) {
    // The buffer is static and shared by all callers, so a name must be copied before the next one
    // is asked for.
    static char name[16];
    if (record == nullptr || record->parameterIndex != 2 || record->elementIndex >= kGammaElements)
        return failedAddress();
    std::snprintf(name, sizeof name, "Element %u", record->elementIndex);
    return ffgl::mixedFromPointer(name);
}

Mixed elementValue(const ffgl::ElementRecord* record) {
    if (record == nullptr || record->parameterIndex != 2 || record->elementIndex >= kGammaElements) return failure();
    // Gives 0, 1.5, 3 and 4.5, so from element 1 on the value differs from the index and the two
    // cannot be mixed up unnoticed.
    return ffgl::mixedFromFloat(1.5f * static_cast<float>(record->elementIndex));
}

Mixed staticQuery(uint32_t code, Mixed input) {
    // Holds an index only for codes that pass one; those that pass a record read pointerValue from
    // the same slot instead.
    const uint32_t index = input.uintValue;
    switch (code) {
        case ffgl::kGetInfo: return ffgl::mixedFromPointer(&kInfo);
        case ffgl::kGetExtendedInfo: return ffgl::mixedFromPointer(&kExtendedInfo);
        case ffgl::kDeinitialise: logText("deinitialise"); return success();
        case ffgl::kGetPluginCaps: return ffgl::mixedFromUint(index == ffgl::kCapProcessOpenGL ? 1u : 0u);
        case ffgl::kGetNumParameters: return ffgl::mixedFromUint(kParameterCount);
        case ffgl::kGetParameterName:
            return index < kParameterCount ? ffgl::mixedFromPointer(kNames[index]) : failedAddress();
        case ffgl::kGetParameterDefault: return index < kParameterCount ? ffgl::mixedFromFloat(defaultOf(index)) : failure();
        case ffgl::kGetParameterType: return index < kParameterCount ? ffgl::mixedFromUint(kTypes[index]) : failure();
        case ffgl::kGetParameterGroup: return groupOf(static_cast<const ffgl::GroupRecord*>(input.pointerValue));
        case ffgl::kGetRange: return rangeOf(static_cast<ffgl::RangeRecord*>(input.pointerValue));
        // Parameters without elements answer 0, which is a valid count and not a failure.
        case ffgl::kGetNumParameterElements: return ffgl::mixedFromUint(index == 2 ? kGammaElements : 0u);
        case ffgl::kGetParameterElementName: return elementName(static_cast<const ffgl::ElementRecord*>(input.pointerValue));
        case ffgl::kGetParameterElementValue: return elementValue(static_cast<const ffgl::ElementRecord*>(input.pointerValue));
        case ffgl::kInstantiateGL: return instantiate(static_cast<const ffgl::Viewport*>(input.pointerValue));
        default: return failure();
    }
}

Mixed instanceCall(uint32_t code, Mixed input, FakeInstance* instance) {
    switch (code) {
        case ffgl::kDeinstantiateGL: return deinstantiate(instance);
        case ffgl::kSetParameter: return setParameter(instance, static_cast<const ffgl::SetParameterRecord*>(input.pointerValue));
        case ffgl::kGetParameter:
            return input.uintValue < kParameterCount ? ffgl::mixedFromFloat(instance->values[input.uintValue]) : failure();
        case ffgl::kGetParameterDisplay: return parameterDisplay(instance, input.uintValue);
        case ffgl::kProcessOpenGL: return processFrame(instance, static_cast<const ffgl::FrameRecord*>(input.pointerValue));
        // Only the numbers change, and the next frame's blit uses them; the read framebuffer has
        // no storage of its own to resize.
        case ffgl::kResize: {
            const auto* viewport = static_cast<const ffgl::Viewport*>(input.pointerValue);
            if (viewport == nullptr) return failure();
            instance->width = viewport->width;
            instance->height = viewport->height;
            return success();
        }
        case ffgl::kSetBeatInfo: {
            const auto* beat = static_cast<const ffgl::BeatInfo*>(input.pointerValue);
            if (beat == nullptr) return failure();
            instance->barPhase = beat->barPhase;
            // The log line shows a test what arrived, for example "beat 120 0.25".
            logLine("beat %g %g", static_cast<double>(beat->bpm), static_cast<double>(beat->barPhase));
            return success();
        }
        default: return staticQuery(code, input);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Mixed plugMain(uint32_t code, Mixed input, void* instance) {
    // A code that needs an instance but comes without one ends in staticQuery's default branch and
    // returns failure, so no null instance is ever followed.
    if (instance == nullptr) return staticQuery(code, input);
    return instanceCall(code, input, static_cast<FakeInstance*>(instance));
}

// Exported unmangled so it can be found by name. Passing null turns logging off, since both log
// helpers test the pointer first.
extern "C" __attribute__((visibility("default"))) void SetLogCallback(ffgl::LogCallback callback) {
    logCallback = callback;
}
