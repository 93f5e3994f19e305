// The operating system's part of loading a plugin: map a shared library,
// find an exported function, unmap it. One implementation per platform
// (shared_library_posix.cpp, shared_library_win32.cpp); the harness above
// it is the same everywhere.
#pragma once

#include <string>

namespace host {

// Loads the library with every symbol resolved now and none of them made
// visible to later loads. nullptr and `error` when the system refuses.
void* openSharedLibrary(const std::string& path, std::string& error);
// The address of an exported symbol, nullptr when the library lacks it.
void* findExport(void* library, const char* name);
// Drops the reference openSharedLibrary took; the system unmaps the library
// unless something else (such as the plugin's own pin) still holds it.
void closeSharedLibrary(void* library);

}  // namespace host
