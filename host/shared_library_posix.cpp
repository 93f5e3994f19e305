/*
 * Implements the library calls on top of dlopen, dlsym and dlclose.
 */
#include "shared_library.h"

#include <dlfcn.h>

namespace host {

void* openSharedLibrary(const std::string& path, std::string& error) {
    // Clears any older error, so the text read below belongs to this dlopen.
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "unknown error";
    }
    return library;
}

void* findExport(void* library, const char* name) { return dlsym(library, name); }

void closeSharedLibrary(void* library) { dlclose(library); }

}  // namespace host
