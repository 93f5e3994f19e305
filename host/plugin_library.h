// The plugin as a host sees it: a shared library with two exports, driven
// only through plugMain's function codes.
#pragma once

#include "base/harness_contract.h"
#include "ffgl/ffgl_abi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // Load the library (shared_library.h: dlopen or LoadLibraryW) and resolve plugMain and
    // SetLogCallback; both must be exported.
    bool open(const std::string& path, std::string& error);
    // The plugin linked into this very process (benchmarks that reach its
    // internal seams); driven through the same two entry points.
    void useLinked(ffgl::PlugMainFn plugMain, ffgl::SetLogCallbackFn setLogCallback, const std::string& name);
    // Lets the plugin drop its prototype (code 2), then unloads the library.
    void close();
    bool isOpen() const { return plugMain_ != nullptr; }
    const std::string& path() const { return path_; }

    ffgl::Mixed call(uint32_t code, ffgl::Mixed input, ffgl::InstanceHandle instance = nullptr) const;
    uint32_t callUint(uint32_t code, uint32_t input, ffgl::InstanceHandle instance = nullptr) const;
    uint32_t callPointer(uint32_t code, const void* input, ffgl::InstanceHandle instance = nullptr) const;

    // Installs the harness's own callback, which collects every line in a
    // process-wide list (mutex-guarded: the plugin may call from any thread).
    void captureLog();
    // Installs `callback` as is; nullptr removes the current one.
    void setLogCallback(ffgl::LogCallback callback);
    static std::vector<std::string> takeLogLines();

    // Static queries, answered without an instance.
    const ffgl::PluginInfo* info() const;                  // code 0
    // The analyses the library runs, by its unique ID; a library that is not
    // one of ours, or gives no information, counts as running both.
    contract::LibraryAnalyses analyses() const;
    const ffgl::PluginExtendedInfo* extendedInfo() const;  // code 13
    uint32_t capability(uint32_t capabilityNumber) const;  // code 10
    uint32_t parameterCount() const;                       // code 4
    std::string parameterName(uint32_t index) const;       // code 5
    float parameterDefault(uint32_t index) const;          // code 6
    uint32_t parameterType(uint32_t index) const;          // code 15
    std::string parameterGroup(uint32_t index) const;      // code 50
    bool parameterRange(uint32_t index, float& minimum, float& maximum) const;  // code 41
    int parameterIndex(const std::string& name) const;     // -1 when absent
    uint32_t elementCount(uint32_t index, ffgl::InstanceHandle instance = nullptr) const;  // code 31
    std::string elementName(uint32_t index, uint32_t element, ffgl::InstanceHandle instance = nullptr) const;  // 35
    float elementValue(uint32_t index, uint32_t element, ffgl::InstanceHandle instance = nullptr) const;       // 36

    // Instances. instantiate needs the GL context current; nullptr on failure.
    ffgl::InstanceHandle instantiate(uint32_t width, uint32_t height) const;  // code 18
    bool deinstantiate(ffgl::InstanceHandle instance) const;                  // code 19
    bool resize(ffgl::InstanceHandle instance, uint32_t width, uint32_t height) const;  // code 23
    bool setParameter(ffgl::InstanceHandle instance, uint32_t index, float value) const;  // code 8
    float getParameter(ffgl::InstanceHandle instance, uint32_t index) const;               // code 9
    std::string parameterDisplay(ffgl::InstanceHandle instance, uint32_t index) const;     // code 7
    bool setBeatInfo(ffgl::InstanceHandle instance, float bpm, float barPhase) const;      // code 38
    uint32_t processFrame(ffgl::InstanceHandle instance, const ffgl::FrameRecord* record) const;  // code 17

private:
    const void* callForAddress(uint32_t code, ffgl::Mixed input, ffgl::InstanceHandle instance) const;
    std::string callForText(uint32_t code, ffgl::Mixed input, ffgl::InstanceHandle instance) const;

    void* handle_ = nullptr;
    ffgl::PlugMainFn plugMain_ = nullptr;
    ffgl::SetLogCallbackFn setLogCallback_ = nullptr;
    std::string path_;
};

}  // namespace host
