// A few create -> frames -> destroy cycles and three instances at once, each
// instance running until it has taken over an analysis result: every worker
// thread and GL object comes back (LeakSanitizer checks the memory in the
// asan build). Over every library: each starts and ends its own workers.
// The full thousand cycles with their figures: qorfx-soak.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "host/soak.h"
#include "tests/support/built_libraries.h"

namespace {

class PluginSoak : public ::testing::TestWithParam<BuiltLibrary> {};

TEST_P(PluginSoak, CyclesAndThreeInstancesGiveBackEveryThreadAndGlObject) {
    std::string error;
    host::HeadlessGl context;
    ASSERT_TRUE(context.create(error)) << error;
    host::PluginLibrary plugin;
    ASSERT_TRUE(plugin.open(GetParam().path, error)) << error;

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

INSTANTIATE_TEST_SUITE_P(Libraries, PluginSoak, ::testing::ValuesIn(kBuiltLibraries), builtLibraryName);

}  // namespace
