// A host that unloads the plugin (FreeLibrary) while the plugin's depth
// worker is still at work, without ending the instance first. The worker's
// code must stay mapped: the plugin pins itself in the process before it
// starts a thread, so FreeLibrary only drops the host's reference.
//
// usage: unload_while_working.exe PLUGIN.dll PICTURE
// Exit 0: the worker ran on after FreeLibrary, the process survived it and
// the library is still mapped. Exit 1 otherwise (a crash ends the process
// with Windows' exception code instead).

#include "host/host.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Frames come this far apart until the worker is seen computing; its first
// depth map takes far longer than one such step.
constexpr DWORD kFrameIntervalMs = 5;
constexpr int kFrameLimit = 400;
// The first frame starts a read-back, a later one hands it to the worker:
// after three, the worker has a frame to work on, not only its network.
constexpr int kFramesBeforeUnload = 3;
// CPU time the plugin's threads must have used before the unload, so the
// worker is known to be inside its work rather than just started.
constexpr double kBusyBeforeUnloadMs = 1.0;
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

double fileTimeMs(const FILETIME& time) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 10000.0;  // 100 ns ticks
}

// User and kernel time of the threads that were not there before the
// plugin's first frame: its workers.
double pluginThreadCpuMs(const std::set<DWORD>& before) {
    double total = 0.0;
    for (DWORD id : processThreads()) {
        if (before.count(id) != 0) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (thread == nullptr) continue;
        FILETIME created{}, exited{}, kernel{}, user{};
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) total += fileTimeMs(kernel) + fileTimeMs(user);
        CloseHandle(thread);
    }
    return total;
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

    const std::set<DWORD> threadsBefore = processThreads();
    int frames = 0;
    double busyMs = 0.0;
    while (frames < kFrameLimit && (frames < kFramesBeforeUnload || busyMs < kBusyBeforeUnloadMs)) {
        if (plugin.processFrame(instance, rig.record()) != ffgl::kSuccess) return fail("a frame failed");
        ++frames;
        Sleep(kFrameIntervalMs);
        busyMs = pluginThreadCpuMs(threadsBefore);
    }
    if (busyMs < kBusyBeforeUnloadMs) return fail("the depth worker never started working");
    const bool depthArrived = host::findLabelledTexture("depth-map") != 0;
    rig.release();

    // The instance is deliberately left alive: its worker keeps running.
    plugin.close();
    const double atUnloadMs = pluginThreadCpuMs(threadsBefore);
    Sleep(kSettleMs);
    const double afterMs = pluginThreadCpuMs(threadsBefore);
    const HMODULE stillMapped = GetModuleHandleW(name.c_str());

    std::printf("unloaded after %d frames (depth map %s); plugin threads used %.1f ms of CPU after FreeLibrary; "
                "library %s\n",
                frames, depthArrived ? "already shown" : "not yet shown", afterMs - atUnloadMs,
                stillMapped != nullptr ? "still mapped (pinned)" : "unmapped");
    if (stillMapped == nullptr) return fail("FreeLibrary unmapped the library although its worker was running");
    if (afterMs <= atUnloadMs) return fail("the worker did not run after FreeLibrary; nothing was tested");
    return 0;
}
