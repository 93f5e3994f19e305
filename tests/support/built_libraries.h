// The libraries built from the tree, for suites that run over each of them.
// The including target names their rows (qorfx_name_built_libraries in
// tests/CMakeLists.txt, from the effect list).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// One library built from the tree, as a suite over several names it.
struct BuiltLibrary {
    const char* name;  // letters and digits: it ends the test's name
    const char* path;
    const char* code;  // the unique ID its descriptor gives the host
    // The analysis workers its instances start, by what the library is for.
    bool personWorker;
    bool depthWorker;
};

// Printed by its name: test names stay the same from build to build.
inline void PrintTo(const BuiltLibrary& library, std::ostream* out) { *out << library.name; }

inline std::string builtLibraryName(const ::testing::TestParamInfo<BuiltLibrary>& info) { return info.param.name; }

#if defined(QORFX_BUILT_LIBRARY_ROWS)
// One row per effect of fx/effects.list.
inline const BuiltLibrary kBuiltLibraries[] = {
#include QORFX_BUILT_LIBRARY_ROWS
};

// The libraries whose instances start at least one analysis worker, for the
// suites about what happens to the workers.
inline std::vector<BuiltLibrary> librariesWithWorkers() {
    std::vector<BuiltLibrary> with;
    for (const BuiltLibrary& library : kBuiltLibraries)
        if (library.personWorker || library.depthWorker) with.push_back(library);
    return with;
}
#endif
