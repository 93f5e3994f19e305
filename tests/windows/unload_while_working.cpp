// A host that unloads the plugin (FreeLibrary) while one of the plugin's
// workers is still at work, without ending the instance first. The worker's
// code must stay mapped: the plugin pins itself in the process before it
// starts a thread, so FreeLibrary only drops the host's reference.
//
// usage: unload_while_working.exe PLUGIN.dll PICTURE
// Exit 0: a worker was executing the library's code when FreeLibrary came,
// the process survived it and the library is still mapped. Exit 1 otherwise (a crash ends the process
// with Windows' exception code instead).

#include "base/harness_contract.h"
#include "host/host.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Frames come about as often as a host's; between two of them the worker
// threads are looked at a few times.
constexpr DWORD kFrameIntervalMs = 16;
constexpr int kFrameLimit = 400;
constexpr int kLooksPerFrame = 8;
// Long enough for the worker to finish its inference and publish.
constexpr DWORD kSettleMs = 3000;

std::set<DWORD> processThreads() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

struct AddressRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

// The library's mapped image, from its own PE headers.
AddressRange imageRange(HMODULE module) {
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<uintptr_t>(dos->e_lfanew));
    return {base, base + headers->OptionalHeader.SizeOfImage};
}

// Whether the thread is executing the library's code at this instant. A
// thread that sleeps in a wait sits in the system's code instead; only one
// inside the image would run into unmapped memory after an unpinned unload.
bool isExecutingIn(DWORD threadId, AddressRange image) {
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, threadId);
    if (thread == nullptr) return false;
    bool inside = false;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(thread, &context)) inside = context.Rip >= image.begin && context.Rip < image.end;
        ResumeThread(thread);
    }
    CloseHandle(thread);
    return inside;
}

// Threads that were not there before the plugin's first frame (its
// workers), looked at until one of them executes the library's code.
bool aWorkerExecutesIn(const std::set<DWORD>& before, AddressRange image) {
    for (int look = 0; look < kLooksPerFrame; ++look) {
        for (DWORD id : processThreads())
            if (before.count(id) == 0 && isExecutingIn(id, image)) return true;
        Sleep(1);
    }
    return false;
}

std::wstring moduleName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return std::wstring(name.begin(), name.end());
}

int fail(const std::string& message) {
    std::fprintf(stderr, "unload_while_working: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: unload_while_working.exe PLUGIN.dll PICTURE");
    const std::string pluginPath = argv[1];
    std::string error;
    host::Image picture;
    if (!host::loadImage(argv[2], picture, error)) return fail(error);
    host::premultiply(picture);
    host::HeadlessGl gl;
    if (!gl.create(error)) return fail("no OpenGL context: " + error);
    host::PluginLibrary plugin;
    if (!plugin.open(pluginPath, error)) return fail(error);
    const std::wstring name = moduleName(pluginPath);

    host::FrameRig rig;
    if (!rig.create(picture, picture.width, picture.height, picture.width, picture.height, error)) return fail(error);
    ffgl::InstanceHandle instance = plugin.instantiate(static_cast<uint32_t>(picture.width),
                                                       static_cast<uint32_t>(picture.height));
    if (instance == nullptr) return fail("instantiation failed");

    const HMODULE module = GetModuleHandleW(name.c_str());
    if (module == nullptr) return fail("the loaded library has no module handle");
    const AddressRange image = imageRange(module);
    const std::set<DWORD> threadsBefore = processThreads();
    int frames = 0;
    bool workerInside = false;
    while (frames < kFrameLimit && !workerInside) {
        if (plugin.processFrame(instance, rig.record()) != ffgl::kSuccess) return fail("a frame failed");
        ++frames;
        workerInside = aWorkerExecutesIn(threadsBefore, image);
        if (!workerInside) Sleep(kFrameIntervalMs);
    }
    if (!workerInside) return fail("no worker was ever seen executing the library's code");
    // The keys run one analysis each: whichever this library runs may have
    // shown its first result already.
    const bool resultShown = host::findLabelledTexture(contract::kDepthMapLabel) != 0 ||
                             host::findLabelledTexture(contract::kPersonMaskLabel) != 0;
    rig.release();

    // The instance is deliberately left alive: its worker keeps running.
    plugin.close();
    Sleep(kSettleMs);
    const HMODULE stillMapped = GetModuleHandleW(name.c_str());

    std::printf("unloaded after %d frames while a worker executed the library's code (first result %s); "
                "after %lu ms the process lives and the library is %s\n",
                frames, resultShown ? "already shown" : "not yet shown", static_cast<unsigned long>(kSettleMs),
                stillMapped != nullptr ? "still mapped (pinned)" : "unmapped");
    if (stillMapped == nullptr) return fail("FreeLibrary unmapped the library although its worker was running");
    return 0;
}
