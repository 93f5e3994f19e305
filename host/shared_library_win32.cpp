#include "shared_library.h"

#include <windows.h>

#include <cstdio>

namespace host {

namespace {

// Paths reach the harness as UTF-8; LoadLibraryW wants UTF-16.
std::wstring widened(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string systemErrorText(DWORD code) {
    char buffer[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    char number[32];
    std::snprintf(number, sizeof number, "Windows error %lu", static_cast<unsigned long>(code));
    return text.empty() ? std::string(number) : text + " (" + number + ")";
}

}  // namespace

// Windows resolves every import at load time and keeps each library's
// symbols to itself, which is what RTLD_NOW | RTLD_LOCAL asks for elsewhere.
void* openSharedLibrary(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryW(widened(path).c_str());
    if (library == nullptr) error = systemErrorText(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* findExport(void* library, const char* name) {
    // Through a function type of no arguments: the one cast GCC accepts
    // between unrelated function types without a warning.
    const auto address = reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(library), name));
    return reinterpret_cast<void*>(address);
}

void closeSharedLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace host
