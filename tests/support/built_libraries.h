// The libraries built from the tree, for suites that run over each of them.
// The including target names their paths (qorfx_name_built_libraries in
// tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// One library built from the tree, as a suite over several names it.
struct BuiltLibrary {
    const char* name;  // letters and digits: it ends the test's name
    const char* path;
    // The analysis workers its instances start, by what the library is for.
    bool personWorker;
    bool depthWorker;
};

// Printed by its name: test names stay the same from build to build.
inline void PrintTo(const BuiltLibrary& library, std::ostream* out) { *out << library.name; }

inline std::string builtLibraryName(const ::testing::TestParamInfo<BuiltLibrary>& info) { return info.param.name; }

#if defined(QORFX_PLUGIN_PATH) && defined(QORFX_PERSON_KEY_PATH) && defined(QORFX_DEPTH_KEY_PATH)
inline const BuiltLibrary kBuiltLibraries[] = {
    {"DepthMap", QORFX_PLUGIN_PATH, true, true},
    {"PersonKey", QORFX_PERSON_KEY_PATH, true, false},
    {"DepthKey", QORFX_DEPTH_KEY_PATH, false, true},
};
#endif
