// libFuzzer target: plugMain as a hostile but legal host drives it, inside a
// real headless GL context. Every pointer handed over is valid; everything
// else comes from the input, read as a small bytecode:
//
//   one byte op, then its operands (bytes, sizes and values from tables)
//   op % 13: 0 create, 1 destroy, 2 resize, 3 set parameter, 4 get value and
//   display text, 5 frame, 6 beat and time, 7 static queries, 8 plugin
//   set-up and teardown, 9 connect/disconnect/host info/sample rate,
//   10 log callback, 11 delete or restore the input texture, 12 leave GL
//   state behind as a sloppy host does: a buffer of the host's on the pixel
//   unpack or pack binding, or any legal pixel-store value. It stays for
//   the calls that follow, until the input changes it or ends.
//
// After every call the GL error flag must be clear: an error left behind is
// a fault the host would trip over, so it ends the run like a crash. At the
// end of an input every instance still alive is destroyed.
//
// By default the plugin is linked in and its workers load one-convolution
// stand-ins of the person and depth networks (same shapes): the workers
// start, hand frames over and publish results as always, but an execution
// costs milliseconds instead of a network load, so long runs reach millions.
// QORFX_FUZZ_SHIPPED=1 loads the built library with its real networks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <GL/glew.h>

#include "analysis/worker_seam.h"
#include "ffgl/ffgl_abi.h"
#include "host/host.h"
#include "nn/models.h"
#include "tests/support/stand_in_network.h"

extern "C" ffgl::Mixed plugMain(uint32_t functionCode, ffgl::Mixed input, ffgl::InstanceHandle instance);
extern "C" void SetLogCallback(ffgl::LogCallback callback);

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }
};

host::HeadlessGl* context = nullptr;
host::PluginLibrary* plugin = nullptr;
host::FrameRig* rigs[2] = {nullptr, nullptr};
host::Image* picture = nullptr;
GLuint hostBuffers[2] = {0, 0};  // the host's own: 64 bytes, and 1 MB
GLint largestSide = 0;
constexpr int kSlots = 4;

// Sides: small real sizes (larger legal ones only cost time), the limits
// and past them, and the wraparound values.
uint32_t side(Reader& in) {
    const uint8_t pick = in.byte();
    switch (pick % 12) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 17;
        case 3: return 32;
        case 4: return 71;
        case 5: return static_cast<uint32_t>(largestSide);
        case 6: return static_cast<uint32_t>(largestSide) + 1;
        case 7: return 2147483647u;
        case 8: return 2147483648u;
        case 9: return 4294967295u;
        case 10: return in.byte() % 97;
        default: return in.word();
    }
}

// A side an instance can really be created at without the run spending its
// time on enormous targets: large legal sizes are refused here, not by the
// plugin, so the fuzzer explores calls instead of fill rate.
uint32_t creationSide(Reader& in) {
    const uint32_t value = side(in);
    return value > 256 && value <= static_cast<uint32_t>(largestSide) ? 64 : value;
}

float value(Reader& in) {
    switch (in.byte() % 14) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return 3.0e38f;
        case 4: return -3.0e38f;
        case 5: return -1.0f;
        case 6: return 0.0f;
        case 7: return 0.002f;
        case 8: return 0.5f;
        case 9: return 1.0f;
        case 10: return 2.0f;
        case 11: return 3.0f;
        case 12: return std::numeric_limits<float>::denorm_min();
        default: {
            const uint32_t bits = in.word();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
    }
}

uint32_t parameterIndex(Reader& in) {
    const uint8_t pick = in.byte();
    if (pick == 255) return in.word();
    return pick % 16;  // the table and a little past its end
}

void checkGl(const char* what) {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        std::fprintf(stderr, "GL error 0x%04x left after %s\n", error, what);
        std::abort();
    }
}

void useStandInNetworks() {
    // Person where the picture is green; depth from red.
    using nn::test::kHalfOne;
    static const nn::test::StandInNetwork square(256, 256, 0, kHalfOne, 0);
    static const nn::test::StandInNetwork wide(144, 256, 0, kHalfOne, 0);
    static const nn::test::StandInNetwork depth(224, 224, kHalfOne, 0, 0);
    static const nn::ModelDescriptor models[3] = {square.descriptor(), wide.descriptor(), depth.descriptor()};
    fx::setStandInNetworkForTesting(nn::kModelPersonSquare, &models[0]);
    fx::setStandInNetworkForTesting(nn::kModelPersonWide, &models[1]);
    fx::setStandInNetworkForTesting(nn::kModelDepth, &models[2]);
}

int logLines = 0;
void countingLog(const char*) { ++logLines; }

struct Session {
    ffgl::InstanceHandle slots[kSlots] = {};
    GLuint deletedInput = 0;  // rig 0's texture while deleted
    char text[64] = {};
    char group[64] = {};
};

ffgl::InstanceHandle& slot(Session& s, Reader& in) { return s.slots[in.byte() % kSlots]; }

// The pixel-store names a host may leave set, each with values it may
// legally hold (alignment: 1, 2, 4 or 8; the rest any non-negative count).
constexpr GLenum kPixelStoreNames[] = {
    GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT,
    GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,
    GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_IMAGE_HEIGHT,
    GL_PACK_SKIP_IMAGES, GL_PACK_ALIGNMENT, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST,
};

void leaveGlState(Reader& in) {
    const uint8_t what = in.byte();
    if ((what & 1) != 0) {
        const GLenum target = (what & 2) != 0 ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER;
        const uint8_t which = in.byte() % 3;
        glBindBuffer(target, which == 2 ? 0 : hostBuffers[which]);
        return;
    }
    const GLenum name = kPixelStoreNames[in.byte() % (sizeof kPixelStoreNames / sizeof kPixelStoreNames[0])];
    const uint8_t pick = in.byte();
    GLint value = 0;
    if (name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT) {
        value = 1 << (pick % 4);
    } else {
        const GLint counts[] = {0, 1, 3, 7, 255, 256, 257, 300, 4096};
        value = pick < 200 ? counts[pick % 9] : static_cast<GLint>(in.word() & 0xFFFFF);
    }
    glPixelStorei(name, value);
}

// What the host itself sets before its own uploads and read-backs, and
// what each input starts from.
void defaultPixelStore() {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    for (GLenum name : kPixelStoreNames) {
        glPixelStorei(name, name == GL_UNPACK_ALIGNMENT || name == GL_PACK_ALIGNMENT ? 4 : 0);
    }
}

void frame(Reader& in, ffgl::InstanceHandle instance) {
    host::FrameRig& rig = *rigs[in.byte() % 2];
    ffgl::FrameRecord record = *rig.record();
    ffgl::TextureRecord texture = *record.inputTextures[0];
    ffgl::TextureRecord* list[2] = {&texture, &texture};
    const uint8_t shape = in.byte();
    record.inputTextureCount = shape % 3;
    record.inputTextures = (shape & 4) != 0 ? nullptr : list;
    if ((shape & 8) != 0) list[0] = nullptr;
    if ((shape & 16) != 0) {
        texture.width = side(in);
        texture.height = side(in);
        texture.hardwareWidth = side(in);
        texture.hardwareHeight = side(in);
    }
    if ((shape & 32) != 0) texture.handle = (shape & 64) != 0 ? in.word() : 0;
    plugin->processFrame(instance, &record);
}

void step(Session& s, Reader& in) {
    const uint8_t op = in.byte();
    switch (op % 13) {
        case 0: {
            ffgl::InstanceHandle& target = slot(s, in);
            const uint32_t width = creationSide(in);
            const uint32_t height = creationSide(in);
            if (target == nullptr) target = plugin->instantiate(width, height);
            break;
        }
        case 1: {
            ffgl::InstanceHandle& target = slot(s, in);
            if (target != nullptr) plugin->deinstantiate(target);
            target = nullptr;
            break;
        }
        case 2: {
            ffgl::InstanceHandle target = slot(s, in);
            const uint32_t width = creationSide(in);
            plugin->resize(target, width, creationSide(in));
            break;
        }
        case 3: {
            ffgl::InstanceHandle target = slot(s, in);
            const uint32_t index = parameterIndex(in);
            const uint32_t type = plugin->callUint(ffgl::kGetParameterType, index);
            ffgl::SetParameterRecord record{index, ffgl::mixedFromFloat(value(in))};
            if (type == ffgl::kTypeText || type == ffgl::kTypeFile) {
                const size_t length = in.byte() % sizeof s.text;
                for (size_t i = 0; i < length; ++i) s.text[i] = static_cast<char>(in.byte() | 1);
                s.text[length] = '\0';
                record.value = ffgl::mixedFromPointer((in.byte() & 1) != 0 ? s.text : nullptr);
            }
            plugin->callPointer(ffgl::kSetParameter, &record, target);
            break;
        }
        case 4: {
            ffgl::InstanceHandle target = slot(s, in);
            const uint32_t index = parameterIndex(in);
            plugin->getParameter(target, index);
            (void)plugin->parameterDisplay(target, index).size();
            break;
        }
        case 5: {
            ffgl::InstanceHandle target = slot(s, in);
            frame(in, target);
            break;
        }
        case 6: {
            ffgl::InstanceHandle target = slot(s, in);
            const float bpm = value(in);
            plugin->setBeatInfo(target, bpm, value(in));
            const double time = value(in);
            plugin->callPointer(ffgl::kSetTime, &time, target);
            break;
        }
        case 7: {
            const uint32_t index = parameterIndex(in);
            float minimum = 0, maximum = 0;
            plugin->parameterRange(index, minimum, maximum);
            ffgl::GroupRecord record{index, s.group, in.byte() % static_cast<uint32_t>(sizeof s.group)};
            plugin->callPointer(ffgl::kGetParameterGroup, &record);
            (void)plugin->parameterName(index).size();
            plugin->parameterDefault(index);
            const uint32_t element = in.byte() % 8;
            (void)plugin->elementName(index, element, s.slots[in.byte() % kSlots]).size();
            plugin->elementValue(index, element);
            plugin->elementCount(index);
            plugin->capability(in.byte());
            break;
        }
        case 8: {
            const uint8_t which = in.byte();
            plugin->callUint((which & 1) != 0 ? ffgl::kDeinitialise : ffgl::kInitialiseV2, 0);
            break;
        }
        case 9: {
            ffgl::InstanceHandle target = slot(s, in);
            const uint8_t which = in.byte() % 5;
            if (which == 0) plugin->callUint(ffgl::kConnect, 0, target);
            if (which == 1) plugin->callUint(ffgl::kDisconnect, 0, target);
            if (which == 2) plugin->callUint(ffgl::kSetSampleRate, in.word(), target);
            if (which == 3) plugin->callUint(ffgl::kGetInputStatus, in.word(), target);
            if (which == 4) {
                const ffgl::HostInfo info{"fuzz host", s.text};
                plugin->callPointer(ffgl::kSetHostInfo, &info, target);
            }
            break;
        }
        case 10:
            plugin->setLogCallback((in.byte() & 1) != 0 ? countingLog : nullptr);
            break;
        case 12:
            leaveGlState(in);
            break;
        default: {
            // The host deletes rig 0's input texture (frames must fail
            // cleanly) or makes it anew.
            std::string error;
            const uint32_t input = rigs[0]->inputTexture();
            if (glIsTexture(input)) {
                glDeleteTextures(1, &input);
            } else {
                defaultPixelStore();  // the host's own upload
                rigs[0]->release();
                if (!rigs[0]->create(*picture, 32, 18, 32, 18, error)) std::abort();
            }
            break;
        }
    }
    char what[32];
    std::snprintf(what, sizeof what, "op %u", op % 13);
    checkGl(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string error;
    context = new host::HeadlessGl;
    plugin = new host::PluginLibrary;
    if (!context->create(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    const char* shipped = std::getenv("QORFX_FUZZ_SHIPPED");
    if (shipped != nullptr && std::strcmp(shipped, "1") == 0) {
        if (!plugin->open(QORFX_PLUGIN_PATH, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    } else {
        useStandInNetworks();
        plugin->useLinked(plugMain, SetLogCallback, "linked plugin");
    }
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largestSide);
    picture = new host::Image;
    picture->width = 32;
    picture->height = 18;
    picture->rgba.assign(picture->pixelCount() * 4, 255);
    // Red across, green down: the stand-ins find a person and a slope.
    for (int y = 0; y < picture->height; ++y) {
        for (int x = 0; x < picture->width; ++x) {
            uint8_t* pixel = &picture->rgba[(static_cast<size_t>(y) * picture->width + x) * 4];
            pixel[0] = static_cast<uint8_t>(x * 8);
            pixel[1] = static_cast<uint8_t>(y * 14);
            pixel[2] = 100;
        }
    }
    glGenBuffers(2, hostBuffers);
    const GLsizeiptr bufferSizes[2] = {64, 1 << 20};
    for (int b = 0; b < 2; ++b) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, hostBuffers[b]);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, bufferSizes[b], nullptr, GL_STREAM_DRAW);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (int r = 0; r < 2; ++r) {
        rigs[r] = new host::FrameRig;
        if (!rigs[r]->create(*picture, 32, 18, r == 0 ? 32 : 7, r == 0 ? 18 : 5, error)) std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    Session session;
    defaultPixelStore();
    for (int steps = 0; steps < 64 && !in.done(); ++steps) step(session, in);
    for (ffgl::InstanceHandle& instance : session.slots) {
        if (instance != nullptr) plugin->deinstantiate(instance);
        instance = nullptr;
    }
    plugin->setLogCallback(nullptr);
    checkGl("the end of the input");
    defaultPixelStore();
    return 0;
}
