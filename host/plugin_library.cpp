/*
 * Drives a plugin through its plugMain entry point, turning each question or command into a
 * function code and unpacking the answer. open or useLinked sets the entry points and close clears
 * them; in between, queries and instance commands go through call, with callForAddress and
 * callForText handling answers that are pointers. Without an entry point call answers kFailure, so
 * a closed library fails its queries instead of jumping through a null pointer. Instance handles
 * belong to the caller: close does not deinstantiate them.
 */
#include "plugin_library.h"

#include "shared_library.h"

#include <cstdint>
#include <mutex>

namespace host {

namespace {

// Shared by all PluginLibrary objects in the process. The callback receives only the text, so
// lines from several plugins end up in one list with nothing to tell them apart.
std::mutex logMutex;
std::vector<std::string> logLines;

void collectLogLine(const char* line) {
    std::lock_guard<std::mutex> lock(logMutex);
    // The text is copied under the lock, so the plugin may reuse its buffer afterwards. A null
    // line is kept as an empty one, because building a string from null is undefined.
    logLines.emplace_back(line != nullptr ? line : "");
}

// Codes that answer with an address report failure as 0xFFFFFFFF in the
// same slot; depending on how the plugin fills the union the upper half is
// zero or all ones.
bool isFailureAddress(const void* address) {
    // On a 64-bit build both 0x00000000FFFFFFFF and 0xFFFFFFFFFFFFFFFF count as failure; on a
    // 32-bit build the two tests are the same.
    const auto bits = reinterpret_cast<uintptr_t>(address);
    return bits == ffgl::kFailure || bits == UINTPTR_MAX;
}

}  // namespace

PluginLibrary::~PluginLibrary() { close(); }

bool PluginLibrary::open(const std::string& path, std::string& error) {
    // Whatever was open goes first, so even a failed open leaves this object closed and the former
    // plugin unloaded.
    close();
    std::string systemError;
    void* handle = openSharedLibrary(path, systemError);
    if (handle == nullptr) {
        error = "cannot load plugin '" + path + "': " + systemError;
        return false;
    }
    auto plugMain = reinterpret_cast<ffgl::PlugMainFn>(findExport(handle, "plugMain"));
    auto setLogCallback = reinterpret_cast<ffgl::SetLogCallbackFn>(findExport(handle, "SetLogCallback"));
    // When both exports are missing, the message names plugMain only.
    if (plugMain == nullptr || setLogCallback == nullptr) {
        error = "plugin '" + path + "' does not export " + (plugMain == nullptr ? "plugMain" : "SetLogCallback");
        closeSharedLibrary(handle);
        return false;
    }
    // The members are set only once both exports are found, so isOpen never reports a
    // half-resolved library.
    handle_ = handle;
    plugMain_ = plugMain;
    setLogCallback_ = setLogCallback;
    path_ = path;
    return true;
}

void PluginLibrary::useLinked(ffgl::PlugMainFn entry, ffgl::SetLogCallbackFn logEntry,
                              const std::string& name) {
    // handle_ stays null after this, which is how close knows that there is a prototype to drop
    // but no library to unload.
    close();
    plugMain_ = entry;
    setLogCallback_ = logEntry;
    path_ = name;
}

// Returns at once when nothing is open, so open, useLinked and the destructor can call it without
// asking. kDeinitialise has to go out while plugMain_ is still set and the library still loaded.
// Strings and structures the plugin handed out by address must not be used after this.
void PluginLibrary::close() {
    if (plugMain_ == nullptr) return;
    // A host lets the plugin destroy its prototype before unloading it.
    call(ffgl::kDeinitialise, ffgl::mixedFromUint(0));
    if (handle_ != nullptr) closeSharedLibrary(handle_);
    handle_ = nullptr;
    plugMain_ = nullptr;
    setLogCallback_ = nullptr;
    path_.clear();
}

ffgl::Mixed PluginLibrary::call(uint32_t code, ffgl::Mixed input, ffgl::InstanceHandle instance) const {
    if (plugMain_ == nullptr) return ffgl::mixedFromUint(ffgl::kFailure);
    return plugMain_(code, input, instance);
}

uint32_t PluginLibrary::callUint(uint32_t code, uint32_t input, ffgl::InstanceHandle instance) const {
    return call(code, ffgl::mixedFromUint(input), instance).uintValue;
}

uint32_t PluginLibrary::callPointer(uint32_t code, const void* input, ffgl::InstanceHandle instance) const {
    return call(code, ffgl::mixedFromPointer(input), instance).uintValue;
}

const void* PluginLibrary::callForAddress(uint32_t code, ffgl::Mixed input, ffgl::InstanceHandle instance) const {
    // Failure and a null answer both come back as nullptr, so callers need a single test.
    if (plugMain_ == nullptr) return nullptr;
    const void* address = call(code, input, instance).pointerValue;
    return isFailureAddress(address) ? nullptr : address;
}

std::string PluginLibrary::callForText(uint32_t code, ffgl::Mixed input, ffgl::InstanceHandle instance) const {
    const auto* text = static_cast<const char*>(callForAddress(code, input, instance));
    // The text is copied into a string here, so a later call that reuses the plugin's buffer
    // cannot change it. An empty result may mean a failure as well as an empty text.
    return text != nullptr ? text : "";
}

void PluginLibrary::captureLog() { setLogCallback(&collectLogLine); }

void PluginLibrary::setLogCallback(ffgl::LogCallback callback) {
    if (setLogCallback_ != nullptr) setLogCallback_(callback);
}

std::vector<std::string> PluginLibrary::takeLogLines() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::vector<std::string> taken;
    // Swapping hands over the lines and empties the shared list in one step under the lock, so a
    // line logged meanwhile lands in the next batch and is neither lost nor given twice.
    taken.swap(logLines);
    return taken;
}

const ffgl::PluginInfo* PluginLibrary::info() const {
    return static_cast<const ffgl::PluginInfo*>(callForAddress(ffgl::kGetInfo, ffgl::mixedFromUint(0), nullptr));
}

contract::LibraryAnalyses PluginLibrary::analyses() const {
    const ffgl::PluginInfo* information = info();
    // A library without information is passed on under a placeholder ID, which leaves the decision
    // to analysesOf.
    return contract::analysesOf(information != nullptr ? information->uniqueId : "????");
}

const ffgl::PluginExtendedInfo* PluginLibrary::extendedInfo() const {
    return static_cast<const ffgl::PluginExtendedInfo*>(
        callForAddress(ffgl::kGetExtendedInfo, ffgl::mixedFromUint(0), nullptr));
}

uint32_t PluginLibrary::capability(uint32_t capabilityNumber) const {
    return callUint(ffgl::kGetPluginCaps, capabilityNumber);
}

uint32_t PluginLibrary::parameterCount() const {
    const uint32_t count = callUint(ffgl::kGetNumParameters, 0);
    // Failure is 0xFFFFFFFF; turning it into 0 keeps loops over the parameters, such as the one in
    // parameterIndex, from running some four billion times.
    return count == ffgl::kFailure ? 0 : count;
}

std::string PluginLibrary::parameterName(uint32_t index) const {
    return callForText(ffgl::kGetParameterName, ffgl::mixedFromUint(index), nullptr);
}

float PluginLibrary::parameterDefault(uint32_t index) const {
    return ffgl::floatFromMixed(call(ffgl::kGetParameterDefault, ffgl::mixedFromUint(index)));
}

uint32_t PluginLibrary::parameterType(uint32_t index) const {
    return callUint(ffgl::kGetParameterType, index);
}

std::string PluginLibrary::parameterGroup(uint32_t index) const {
    char buffer[256] = {};
    // The plugin writes the name into this buffer during the call. The last byte is then set to
    // zero, so a name that fills the buffer is cut to 255 characters.
    ffgl::GroupRecord record{index, buffer, sizeof buffer};
    if (callPointer(ffgl::kGetParameterGroup, &record) != ffgl::kSuccess) return "";
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

bool PluginLibrary::parameterRange(uint32_t index, float& minimum, float& maximum) const {
    ffgl::RangeRecord record{index, 0.0f, 0.0f};
    // On failure the caller's minimum and maximum keep their former values.
    if (callPointer(ffgl::kGetRange, &record) != ffgl::kSuccess) return false;
    minimum = record.minimum;
    maximum = record.maximum;
    return true;
}

int PluginLibrary::parameterIndex(const std::string& name) const {
    const uint32_t count = parameterCount();
    // Asks the plugin for one name after another; if two parameters share a name, the lower index
    // wins. A closed library counts 0 parameters and gives -1.
    for (uint32_t index = 0; index < count; ++index)
        if (parameterName(index) == name) return static_cast<int>(index);
    return -1;
}

uint32_t PluginLibrary::elementCount(uint32_t index, ffgl::InstanceHandle instance) const {
    // Passed on unchanged, so a failure arrives as kFailure and not as 0, unlike in
    // parameterCount.
    return callUint(ffgl::kGetNumParameterElements, index, instance);
}

std::string PluginLibrary::elementName(uint32_t index, uint32_t element, ffgl::InstanceHandle instance) const {
    ffgl::ElementRecord record{index, element};
    return callForText(ffgl::kGetParameterElementName, ffgl::mixedFromPointer(&record), instance);
}

float PluginLibrary::elementValue(uint32_t index, uint32_t element, ffgl::InstanceHandle instance) const {
    ffgl::ElementRecord record{index, element};
    return ffgl::floatFromMixed(call(ffgl::kGetParameterElementValue, ffgl::mixedFromPointer(&record), instance));
}

ffgl::InstanceHandle PluginLibrary::instantiate(uint32_t width, uint32_t height) const {
    // The viewport lives on this stack frame, so the pointer is good only for the length of the
    // call.
    const ffgl::Viewport viewport{0, 0, width, height};
    return const_cast<void*>(callForAddress(ffgl::kInstantiateGL, ffgl::mixedFromPointer(&viewport), nullptr));
}

bool PluginLibrary::deinstantiate(ffgl::InstanceHandle instance) const {
    return callUint(ffgl::kDeinstantiateGL, 0, instance) == ffgl::kSuccess;
}

bool PluginLibrary::resize(ffgl::InstanceHandle instance, uint32_t width, uint32_t height) const {
    const ffgl::Viewport viewport{0, 0, width, height};
    return callPointer(ffgl::kResize, &viewport, instance) == ffgl::kSuccess;
}

bool PluginLibrary::setParameter(ffgl::InstanceHandle instance, uint32_t index, float value) const {
    // The record carries index and value together, because plugMain takes a single input besides
    // the code and the instance.
    const ffgl::SetParameterRecord record{index, ffgl::mixedFromFloat(value)};
    return callPointer(ffgl::kSetParameter, &record, instance) == ffgl::kSuccess;
}

float PluginLibrary::getParameter(ffgl::InstanceHandle instance, uint32_t index) const {
    return ffgl::floatFromMixed(call(ffgl::kGetParameter, ffgl::mixedFromUint(index), instance));
}

std::string PluginLibrary::parameterDisplay(ffgl::InstanceHandle instance, uint32_t index) const {
    return callForText(ffgl::kGetParameterDisplay, ffgl::mixedFromUint(index), instance);
}

bool PluginLibrary::setBeatInfo(ffgl::InstanceHandle instance, float bpm, float barPhase) const {
    const ffgl::BeatInfo beat{bpm, barPhase};
    return callPointer(ffgl::kSetBeatInfo, &beat, instance) == ffgl::kSuccess;
}

uint32_t PluginLibrary::processFrame(ffgl::InstanceHandle instance, const ffgl::FrameRecord* record) const {
    // Returns the plugin's raw answer, not a bool, so the caller compares it with kSuccess itself.
    return callPointer(ffgl::kProcessOpenGL, record, instance);
}

}  // namespace host
