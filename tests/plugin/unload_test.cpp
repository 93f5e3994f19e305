// A host that unloads the plugin (dlclose) while one of its worker threads is
// computing, without ending the instance first. The plugin pins itself in the
// process before it starts a thread, so dlclose only drops the host's
// reference: the code under the worker stays mapped. A binary of its own,
// since the library cannot be unloaded under the other suites.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "gl/gl_api.h"
#include "host/host.h"
#include "host/threads.h"
#include "tests/support/built_libraries.h"
#include "tests/support/loaded_plugin.h"

namespace {

bool isMapped(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= std::strlen(resolved) && line.rfind(resolved) == line.size() - std::strlen(resolved)) {
            return true;
        }
    }
    return false;
}

// A thread the plugin started that is computing at this instant, or 0.
int runningWorker(const std::set<int>& hostThreads) {
    for (int id : host::threadIds()) {
        if (hostThreads.count(id) == 0 && host::threadStat(id).state == 'R') return id;
    }
    return 0;
}

template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PluginUnload : public ::testing::TestWithParam<BuiltLibrary> {};

TEST_P(PluginUnload, ALibraryClosedWhileAWorkerComputesStaysMappedAndLetsTheWorkerFinish) {
    const char* path = GetParam().path;
    std::string error;
    host::HeadlessGl context;
    ASSERT_TRUE(context.create(error)) << error;
    host::FrameRig rig;
    ASSERT_TRUE(rig.create(uniformPicture(32, 18, 140), 32, 18, 32, 18, error)) << error;
    const std::set<int> hostThreads = host::threadIds();

    host::PluginLibrary plugin;
    ASSERT_TRUE(plugin.open(path, error)) << error;
    ffgl::InstanceHandle instance = plugin.instantiate(32, 18);
    ASSERT_NE(instance, nullptr);

    // Frames at a host's pace, the plugin's threads looked at between them.
    int worker = 0;
    for (int frame = 0; frame < 600 && worker == 0; ++frame) {
        ASSERT_EQ(plugin.processFrame(instance, rig.record()), ffgl::kSuccess);
        for (int look = 0; look < 8 && worker == 0; ++look) {
            worker = runningWorker(hostThreads);
            if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_NE(worker, 0) << "no worker of the plugin was ever seen computing";

    plugin.close();  // the instance stays alive, its worker mid-computation
    EXPECT_TRUE(isMapped(path)) << "dlclose unmapped the library under a running worker";
    // Long enough for the worker to finish its network and go back to
    // waiting; an unmapped library would have ended the process by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(host::threadIds().count(worker), 1u) << "the worker is still there, waiting for a frame";

    // A host that loads the plugin again finds the same library and can end
    // the instance it left behind, workers and all.
    ASSERT_TRUE(plugin.open(path, error)) << error;
    EXPECT_TRUE(plugin.deinstantiate(instance));
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return host::threadIds() == hostThreads; }))
        << "worker threads left after the instance ended";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    plugin.close();
    rig.release();
}

// Each library starts the workers of its own analyses (the keys one each):
// whichever runs, it must survive the unload. A library without any has no
// worker to unload under.
INSTANTIATE_TEST_SUITE_P(Libraries, PluginUnload, ::testing::ValuesIn(librariesWithWorkers()), builtLibraryName);

}  // namespace
