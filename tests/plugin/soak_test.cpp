// A few create -> frames -> destroy cycles and three instances at once, each
// instance running until it has taken over an analysis result: every worker
// thread and GL object comes back (LeakSanitizer checks the memory in the
// asan build). The full thousand cycles with their figures: qorfx-soak.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "host/soak.h"

namespace {

TEST(PluginSoak, CyclesAndThreeInstancesGiveBackEveryThreadAndGlObject) {
    std::string error;
    host::HeadlessGl context;
    ASSERT_TRUE(context.create(error)) << error;
    host::PluginLibrary plugin;
    ASSERT_TRUE(plugin.open(QORFX_PLUGIN_PATH, error)) << error;

    host::SoakOptions options;
    options.cycles = 4;
    options.sampleEvery = 2;
    host::SoakFigures figures;
    EXPECT_TRUE(host::runSoak(plugin, options, figures)) << figures.failure;
    EXPECT_EQ(figures.cyclesDone, options.cycles);
    EXPECT_EQ(figures.threadsAfter, figures.threadsBefore);
    EXPECT_EQ(figures.glNamesAfter, figures.glNamesBefore);
    plugin.close();
}

}  // namespace
