#include "tests/support/gl_fixture.h"
#include "tests/support/harness.h"

#include <cmath>
#include <cstring>

namespace {

// Stand-in plugin with three parameters "Alpha" (standard), "Beta Two"
// (boolean, makes frames fail when on) and "Gamma" (option, four elements).
const char* const kFakePlugin = QORFX_FAKE_PLUGIN;

TEST(PluginLibraryOpen, MissingPathFailsWithThePathInTheError) {
    host::PluginLibrary plugin;
    std::string error;
    EXPECT_FALSE(plugin.open("/nonexistent/qorfx/plugin.so", error));
    EXPECT_NE(error.find("/nonexistent/qorfx/plugin.so"), std::string::npos) << error;
    EXPECT_FALSE(plugin.isOpen());
}

TEST(PluginLibraryOpen, LibraryWithoutPlugMainIsRefused) {
    host::PluginLibrary plugin;
    std::string error;
    // The C maths library can be loaded but has no plugMain, so opening must fail at the symbol
    // lookup and not at the load.
    EXPECT_FALSE(plugin.open("libm.so.6", error));
    EXPECT_NE(error.find("plugMain"), std::string::npos) << error;
    EXPECT_FALSE(plugin.isOpen());
}

TEST(PluginLibraryOpen, ClosedLibraryAnswersEveryQueryWithFailure) {
    host::PluginLibrary plugin;
    // With no library open, each query has its own empty answer: a failure code, null, 0, an empty
    // string or -1.
    EXPECT_EQ(plugin.callUint(ffgl::kGetNumParameters, 0), ffgl::kFailure);
    EXPECT_EQ(plugin.info(), nullptr);
    EXPECT_EQ(plugin.extendedInfo(), nullptr);
    EXPECT_EQ(plugin.parameterCount(), 0u);
    EXPECT_EQ(plugin.parameterName(0), "");
    EXPECT_EQ(plugin.parameterIndex("Alpha"), -1);
    EXPECT_EQ(plugin.instantiate(4, 4), nullptr);
    plugin.close();  // nothing to close; must not crash
}

class FakePluginQueries : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(plugin.open(kFakePlugin, error)) << error;
    }
    host::PluginLibrary plugin;
};

TEST_F(FakePluginQueries, InformationRecordsComeBackIntact) {
    const ffgl::PluginInfo* info = plugin.info();
    ASSERT_NE(info, nullptr);
    // Reads exactly four characters, so the id needs no terminator. The name below is bounded by
    // its field size for the same reason.
    EXPECT_EQ(std::string(info->uniqueId, 4), "Fake");
    EXPECT_EQ(std::string(info->name, strnlen(info->name, sizeof info->name)), "Fake plugin");
    EXPECT_EQ(info->apiMajorVersion, 2u);
    const ffgl::PluginExtendedInfo* extended = plugin.extendedInfo();
    ASSERT_NE(extended, nullptr);
    EXPECT_STREQ(extended->description, "harness stand-in");
    EXPECT_EQ(plugin.capability(ffgl::kCapProcessOpenGL), 1u);
    EXPECT_EQ(plugin.capability(ffgl::kCapTopLeftTextureOrientation), 0u);
}

TEST_F(FakePluginQueries, ParameterTableQueries) {
    struct Row {
        const char* name;
        float defaultValue;
        uint32_t type;
        const char* group;
        float maximum;
    };
    // These fractions are exact in binary, so the floats can be compared with plain equality
    // below.
    const Row rows[] = {{"Alpha", 0.25f, ffgl::kTypeStandard, "Group 0", 1.0f},
                        {"Beta Two", 0.5f, ffgl::kTypeBoolean, "Group 1", 1.0f},
                        {"Gamma", 0.75f, ffgl::kTypeOption, "Group 2", 3.0f}};
    ASSERT_EQ(plugin.parameterCount(), 3u);
    for (uint32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(plugin.parameterName(index), rows[index].name);
        EXPECT_EQ(plugin.parameterDefault(index), rows[index].defaultValue);
        EXPECT_EQ(plugin.parameterType(index), rows[index].type);
        EXPECT_EQ(plugin.parameterGroup(index), rows[index].group);
        EXPECT_EQ(plugin.parameterIndex(rows[index].name), static_cast<int>(index));
        // Starting at -1 shows a bound that parameterRange reports as found but doesn't write, as
        // no expected bound is negative.
        float minimum = -1.0f;
        float maximum = -1.0f;
        ASSERT_TRUE(plugin.parameterRange(index, minimum, maximum));
        EXPECT_EQ(minimum, 0.0f);
        EXPECT_EQ(maximum, rows[index].maximum);
    }
    // Beyond the table: the plugin's failure address must read as no text.
    EXPECT_EQ(plugin.parameterName(3), "");
    EXPECT_EQ(plugin.parameterGroup(3), "");
    EXPECT_EQ(plugin.parameterIndex("Delta"), -1);
    // The name exists only as "Alpha", so the lookup must respect case.
    EXPECT_EQ(plugin.parameterIndex("alpha"), -1);
}

TEST_F(FakePluginQueries, OptionElementsByRecord) {
    EXPECT_EQ(plugin.elementCount(2), 4u);
    // Parameter 0 isn't an option, so it has no elements.
    EXPECT_EQ(plugin.elementCount(0), 0u);
    for (uint32_t element = 0; element < 4; ++element) {
        EXPECT_EQ(plugin.elementName(2, element), "Element " + std::to_string(element));
        // Values run 0, 1.5, 3, 4.5 and so differ from the element index after the first, which
        // exposes a mix-up of the two.
        EXPECT_EQ(plugin.elementValue(2, element), 1.5f * static_cast<float>(element));
    }
    EXPECT_EQ(plugin.elementName(2, 4), "");
}

TEST_F(FakePluginQueries, CapturedLogCollectsLinesUntilRemoved) {
    // Drops lines left by earlier tests, which would break the exact comparison below.
    host::PluginLibrary::takeLogLines();
    plugin.captureLog();
    plugin.call(ffgl::kDeinitialise, ffgl::mixedFromUint(0));
    EXPECT_EQ(host::PluginLibrary::takeLogLines(), std::vector<std::string>{"deinitialise"});
    EXPECT_TRUE(host::PluginLibrary::takeLogLines().empty());
    // The library stays open, so the same call still reaches the plugin, but its line must no
    // longer be collected.
    plugin.setLogCallback(nullptr);
    plugin.call(ffgl::kDeinitialise, ffgl::mixedFromUint(0));
    EXPECT_TRUE(host::PluginLibrary::takeLogLines().empty());
}

// A host lets the plugin drop its prototype before unloading it.
TEST_F(FakePluginQueries, CloseSendsDeinitialiseFirst) {
    host::PluginLibrary::takeLogLines();
    plugin.captureLog();
    plugin.close();
    EXPECT_FALSE(plugin.isOpen());
    // The lines are read after the library has been closed, so the host must keep its own copies
    // of the text.
    EXPECT_EQ(host::PluginLibrary::takeLogLines(), std::vector<std::string>{"deinitialise"});
}

class FakePluginInstance : public testsupport::GlTest {
protected:
    void SetUp() override {
        // The base class comes first, so that its GL set-up has run before the plugin makes an
        // instance.
        testsupport::GlTest::SetUp();
        std::string error;
        ASSERT_TRUE(plugin.open(kFakePlugin, error)) << error;
        instance = plugin.instantiate(32, 16);
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp failed, so there may be no instance to give back.
        if (instance != nullptr) {
            EXPECT_TRUE(plugin.deinstantiate(instance));
        }
        plugin.setLogCallback(nullptr);
        host::PluginLibrary::takeLogLines();
    }
    host::PluginLibrary plugin;
    ffgl::InstanceHandle instance = nullptr;
};

TEST_F(FakePluginInstance, ParameterValuesCrossTheBoundaryBitExact) {
    // 0.7 has no exact binary form, 1.0e-7 would vanish in a coarse conversion, and -0.0 equals
    // 0.0 under ==, which is why the bytes are compared.
    const float values[] = {0.0f, 0.7f, 1.0f, 1.0e-7f, -0.0f};
    for (float value : values) {
        ASSERT_TRUE(plugin.setParameter(instance, 0, value));
        const float got = plugin.getParameter(instance, 0);
        EXPECT_EQ(std::memcmp(&got, &value, sizeof value), 0) << value;
    }
    ASSERT_TRUE(plugin.setParameter(instance, 2, 2.0f));
    EXPECT_EQ(plugin.parameterDisplay(instance, 2), "2.00");
    // Index 3 is the first beyond the three parameters, so setting it must fail and its display
    // text must be empty.
    EXPECT_FALSE(plugin.setParameter(instance, 3, 0.5f));
    EXPECT_EQ(plugin.parameterDisplay(instance, 3), "");
}

TEST_F(FakePluginInstance, InstanceCallsReachThePluginWithTheirRecords) {
    plugin.captureLog();
    ASSERT_TRUE(plugin.setParameter(instance, 1, 0.25f));
    ASSERT_TRUE(plugin.setBeatInfo(instance, 120.0f, 0.5f));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(host::PluginLibrary::takeLogLines(), (std::vector<std::string>{"set 1 to 0.25", "beat 120 0.5"}));
    EXPECT_TRUE(plugin.resize(instance, 8, 8));
}

TEST_F(FakePluginInstance, EmptyViewportInstantiationFails) {
    // One zero dimension is enough for a refusal, whichever it is.
    EXPECT_EQ(plugin.instantiate(0, 16), nullptr);
    EXPECT_EQ(plugin.instantiate(16, 0), nullptr);
}

TEST_F(FakePluginInstance, FrameReachesThePluginAndDrawsIntoTheHostFramebuffer) {
    host::FrameRig rig;
    std::string error;
    ASSERT_TRUE(rig.create(hosttest::makePattern(32, 16), 32, 16, 32, 16, error)) << error;
    EXPECT_EQ(plugin.processFrame(instance, rig.record()), ffgl::kSuccess);
    const host::Image output = rig.readOutput();
    EXPECT_EQ(output.rgba, hosttest::makePattern(32, 16).rgba);
    // A missing frame record must come back as a failure code, not a crash.
    EXPECT_EQ(plugin.processFrame(instance, nullptr), ffgl::kFailure);
    rig.release();
}

}  // namespace
