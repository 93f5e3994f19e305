#include "base/module_pin.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fx {
namespace {

// Any function of ours names the module that holds it.
void moduleAnchor() {}

bool pinOnce() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN;
    return GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&moduleAnchor), &module) != 0;
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr) return false;
    // NOLOAD: take a reference to the image already mapped, never load a
    // second copy. NODELETE: the reference outlives every dlclose. The
    // handle is deliberately never closed.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
    return handle != nullptr;
#endif
}

}  // namespace

bool pinLibraryInProcess() {
    static std::once_flag once;
    static bool pinned = false;
    std::call_once(once, [] { pinned = pinOnce(); });
    return pinned;
}

}  // namespace fx
