// Binary interface between an FFGL 2.x host and a plugin on x86-64.
//
// Only layouts and numbers live here: the records a host passes through
// plugMain, the function codes and the result values. Both the plugin's
// entry layer and our host harness include it, so a layout mistake shows
// up as a failing harness test rather than as a crash in a real host.
#pragma once

#include <cstdint>

namespace ffgl {

// plugMain's argument and result: one 64-bit slot that carries either a
// 32-bit integer (in the low half) or an address.
union Mixed {
    uint32_t uintValue;
    void* pointerValue;
};
static_assert(sizeof(Mixed) == sizeof(void*), "Mixed must be pointer sized");

using InstanceHandle = void*;
using PlugMainFn = Mixed (*)(uint32_t functionCode, Mixed input, InstanceHandle instance);
using LogCallback = void (*)(const char* line);
using SetLogCallbackFn = void (*)(LogCallback callback);

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFailure = 0xFFFFFFFFu;

// Function codes of plugMain.
enum Code : uint32_t {
    kGetInfo = 0,
    kInitialise = 1,
    kDeinitialise = 2,
    kProcessFrame = 3,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kInstantiate = 11,
    kDeinstantiate = 12,
    kGetExtendedInfo = 13,
    kProcessFrameCopy = 14,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumParameterElements = 31,
    kDefaultedQuery32 = 32,
    kGetPluginShortName = 33,
    kInitialiseV2 = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kDefaultedQuery37 = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kDefaultedQuery42 = 42,
    kDefaultedQuery43 = 43,
    kDefaultedQuery44 = 44,
    kDefaultedQuery45 = 45,
    kDefaultedQuery46 = 46,
    kDefaultedQuery47 = 47,
    kDefaultedQuery48 = 48,
    kEnablePluginCap = 49,
    kGetParameterGroup = 50,
    kLastCode = 51,
};
// The kDefaultedQuery codes and kLastCode are the remaining queries of the
// 2.x set. The plugin answers each of them with 0, from registry fields it
// leaves at their defaults (empty texts, no file extensions, no thumbnail,
// no pending parameter events), and relies on nothing else about them, so
// their names say only that. Codes 24 to 30 and above kLastCode are not
// named: they are refused.

// Capability numbers of codes 10 and 49.
enum Capability : uint32_t {
    kCapProcessOpenGL = 5,
    kCapMinimumInputFrames = 10,
    kCapMaximumInputFrames = 11,
    kCapTopLeftTextureOrientation = 16,
};

// FFGL parameter types.
enum ParamKind : uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeStandard = 10,
    kTypeOption = 11,
    kTypeText = 100,
    kTypeFile = 14,
};

constexpr uint32_t kPluginTypeEffect = 0;

struct PluginInfo {
    uint32_t apiMajorVersion;
    uint32_t apiMinorVersion;
    char uniqueId[4];
    char name[16];
    uint32_t pluginType;
};

struct PluginExtendedInfo {
    uint32_t pluginMajorVersion;
    uint32_t pluginMinorVersion;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    void* extendedData;
};

struct Viewport {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// The picture occupies the lower-left width x height of a possibly larger
// hardwareWidth x hardwareHeight texture.
struct TextureRecord {
    uint32_t width;
    uint32_t height;
    uint32_t hardwareWidth;
    uint32_t hardwareHeight;
    uint32_t handle;
};

struct FrameRecord {
    uint32_t inputTextureCount;
    TextureRecord** inputTextures;
    uint32_t hostFramebuffer;
};

struct SetParameterRecord {
    uint32_t index;
    Mixed value;  // a float in the low 32 bits, or a text address
};

struct ElementRecord {
    uint32_t parameterIndex;
    uint32_t elementIndex;
};

struct BeatInfo {
    float bpm;
    float barPhase;
};

struct HostInfo {
    const char* name;
    const char* version;
};

struct RangeRecord {
    uint32_t parameterIndex;
    float minimum;
    float maximum;
};

struct GroupRecord {
    uint32_t parameterIndex;
    char* buffer;
    uint32_t bufferSize;
};

static_assert(sizeof(PluginInfo) == 32, "PluginInfo layout");
static_assert(sizeof(PluginExtendedInfo) == 40, "PluginExtendedInfo layout");
static_assert(sizeof(TextureRecord) == 20, "TextureRecord layout");
static_assert(sizeof(FrameRecord) == 24, "FrameRecord layout");
static_assert(sizeof(SetParameterRecord) == 16, "SetParameterRecord layout");
static_assert(sizeof(GroupRecord) == 24, "GroupRecord layout");

inline Mixed mixedFromUint(uint32_t value) {
    Mixed m;
    m.pointerValue = nullptr;
    m.uintValue = value;
    return m;
}

inline Mixed mixedFromPointer(const void* pointer) {
    Mixed m;
    m.pointerValue = const_cast<void*>(pointer);
    return m;
}

inline Mixed mixedFromFloat(float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value, "float is 32 bits");
    __builtin_memcpy(&bits, &value, sizeof bits);
    return mixedFromUint(bits);
}

inline float floatFromMixed(Mixed m) {
    float value;
    __builtin_memcpy(&value, &m.uintValue, sizeof value);
    return value;
}

}  // namespace ffgl
