// Our host-interface layer as a host sees it: the plugin loaded with dlopen
// and driven through plugMain only, its information, parameter table,
// capabilities and the calls around a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "host/host.h"
#include "tests/support/loaded_plugin.h"

namespace {

using ffgl::kFailure;

// Drives the loaded plugin's query, parameter and frame calls and compares the answers with fixed
// tables, so a changed name, default or limit shows up here. The fixture gives each test its own
// 64 by 48 instance, created before the body and handed back afterwards, so values set in one test
// are not carried into the next through the instance. Parameters are addressed by index alone,
// which makes the row order of the parameter table the numbering that the other tests rely on,
// such as 8 for Person.
class PluginHostTest : public LoadedPluginTest {
protected:
    void SetUp() override {
        instance = plugin->instantiate(64, 48);
        // A fatal failure here makes gtest skip the test body, so the tests use the handle without
        // checking it again.
        ASSERT_NE(instance, nullptr);
    }
    // Destruction is an expectation too: a test whose body passed still fails if the plugin
    // refuses to give up its instance.
    void TearDown() override { EXPECT_TRUE(plugin->deinstantiate(instance)); }

    ffgl::InstanceHandle instance = nullptr;
};

TEST_F(PluginHostTest, PluginInformation) {
    const ffgl::PluginInfo* info = plugin->info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->uniqueId, 4), "Qd01");
    // The length is bounded at 16 because a name that fills the field need not end in a
    // terminator.
    EXPECT_EQ(std::string(info->name, strnlen(info->name, 16)), "Qor FX DepthMap");
    EXPECT_EQ(info->apiMajorVersion, 2u);
    EXPECT_EQ(info->apiMinorVersion, 1u);
    EXPECT_EQ(info->pluginType, ffgl::kPluginTypeEffect);
    const ffgl::PluginExtendedInfo* extended = plugin->extendedInfo();
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->pluginMajorVersion, 1u);
    EXPECT_EQ(extended->pluginMinorVersion, 0u);
    // Searching backwards from position 0 can match only at the start, so this pins the opening
    // words and leaves the rest of the description free to change.
    EXPECT_EQ(std::string(extended->description).rfind("Depth-camera look: AI depth of the whole room", 0), 0u);
    EXPECT_EQ(extended->extendedDataSize, 0u);
}

TEST_F(PluginHostTest, TenParametersWithTheirTypesDefaultsGroupsAndTexts) {
    // A row's position is its parameter index, so inserting or reordering rows renumbers what
    // hosts address. The display column is the text for the default value: 0.6 on Room Detail
    // reads "60 %", while Near and Far carry no unit and the boolean and option rows show two
    // decimals.
    struct Row {
        const char* name;
        uint32_t type;
        float defaultValue;
        const char* group;
        const char* display;
    };
    const Row rows[] = {
        {"Near", ffgl::kTypeStandard, 0.5f, "Look", "50"},
        {"Far", ffgl::kTypeStandard, 0.25f, "Look", "25"},
        {"Room Detail", ffgl::kTypeStandard, 0.6f, "Look", "60 %"},
        {"Smooth", ffgl::kTypeStandard, 0.5f, "Look", "50 %"},
        {"Invert", ffgl::kTypeBoolean, 0.0f, "Look", "0.00"},
        {"Dot Grid", ffgl::kTypeStandard, 0.35f, "Look", "35 %"},
        {"Scanlines", ffgl::kTypeStandard, 0.6f, "Look", "60 %"},
        {"Mix", ffgl::kTypeStandard, 1.0f, "Mix", "100 %"},
        {"Person", ffgl::kTypeOption, 0.0f, "Person", "0.00"},
        {"Edge Soft", ffgl::kTypeStandard, 0.25f, "Person", "25 %"},
    };
    ASSERT_EQ(plugin->parameterCount(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(plugin->parameterName(i), row.name) << "row " << i;
        EXPECT_EQ(plugin->parameterType(i), row.type) << row.name;
        EXPECT_EQ(plugin->parameterDefault(i), row.defaultValue) << row.name;
        EXPECT_EQ(plugin->parameterGroup(i), row.group) << row.name;
        EXPECT_EQ(plugin->getParameter(instance, i), row.defaultValue) << row.name;
        EXPECT_EQ(plugin->parameterDisplay(instance, i), row.display) << row.name;
        // Both start outside the expected range, so a call that reports success without writing
        // them fails the checks below.
        float minimum = -1.0f;
        float maximum = -1.0f;
        EXPECT_TRUE(plugin->parameterRange(i, minimum, maximum)) << row.name;
        EXPECT_EQ(minimum, 0.0f) << row.name;
        // Person reports 0 to 1 like the other rows, although it stores values up to 3.
        EXPECT_EQ(maximum, 1.0f) << row.name;
    }
    // Ten parameters end at index 9, so 10 is the first index past the table.
    EXPECT_EQ(plugin->call(ffgl::kGetParameterName, ffgl::mixedFromUint(10)).uintValue, kFailure);
}

TEST_F(PluginHostTest, PersonListsItsFourElements) {
    const char* names[] = {"Auto", "AI Person", "Input Alpha", "Whole Frame"};
    // The element list must be the same with no instance as with one. The cast gives both entries
    // one type, which the braced list needs.
    for (ffgl::InstanceHandle handle : {static_cast<ffgl::InstanceHandle>(nullptr), instance}) {
        ASSERT_EQ(plugin->elementCount(8, handle), 4u);
        for (uint32_t e = 0; e < 4; ++e) {
            EXPECT_EQ(plugin->elementName(8, e, handle), names[e]);
            // An element's value is its position, so setting Person to 2.0 picks "Input Alpha".
            EXPECT_EQ(plugin->elementValue(8, e, handle), static_cast<float>(e));
        }
    }
    EXPECT_EQ(plugin->elementCount(0), 0u);
    ffgl::ElementRecord beyond = {8, 4};
    EXPECT_EQ(plugin->call(ffgl::kGetParameterElementName, ffgl::mixedFromPointer(&beyond)).uintValue, kFailure);
}

TEST_F(PluginHostTest, SettingLimitsValuesAndRefusesNonFiniteOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        uint32_t index;
        float value;
        bool accepted;
        // The cases run in order on one instance, so a refused value must leave the earlier one
        // standing: -0.2 is limited to 0, and the NaN after it is refused and still reads 0.
        // Person keeps 2.7 unrounded and limits 5 to 3. An index past the table refuses the set
        // and reads 0.
        float stored;  // what a get returns afterwards
    };
    const Case cases[] = {
        {0, 1.5f, true, 1.0f},   {0, -0.2f, true, 0.0f},  {0, nan, false, 0.0f},  {0, inf, false, 0.0f},
        {0, -inf, false, 0.0f},  {0, 0.7f, true, 0.7f},   {8, 2.7f, true, 2.7f},  {8, 5.0f, true, 3.0f},
        {8, -1.0f, true, 0.0f},  {4, 0.3f, true, 0.3f},   {10, 0.5f, false, 0.0f}, {1000, 0.5f, false, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin->setParameter(instance, c.index, c.value), c.accepted) << "row " << c.index << " = " << c.value;
        EXPECT_EQ(plugin->getParameter(instance, c.index), c.stored) << "row " << c.index << " after " << c.value;
    }
}

TEST_F(PluginHostTest, DisplayTextsFollowTheStoredValue) {
    struct Case {
        uint32_t index;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0, 0.5f, "50"},  {2, 0.6f, "60 %"}, {7, 1.0f, "100 %"}, {4, 1.0f, "1.00"},
        {8, 2.0f, "2.00"}, {9, 0.25f, "25 %"}, {1, 0.0f, "0"},
    };
    for (const Case& c : cases) {
        // Fatal, because a display text says nothing about the value if the set was refused.
        ASSERT_TRUE(plugin->setParameter(instance, c.index, c.value));
        EXPECT_EQ(plugin->parameterDisplay(instance, c.index), c.text) << "row " << c.index;
    }
    EXPECT_EQ(plugin->parameterDisplay(instance, 10), "");
}

TEST_F(PluginHostTest, CapabilitiesAndInputStatus) {
    EXPECT_EQ(plugin->capability(ffgl::kCapProcessOpenGL), 1u);
    EXPECT_EQ(plugin->capability(ffgl::kCapMinimumInputFrames), 1u);
    EXPECT_EQ(plugin->capability(ffgl::kCapMaximumInputFrames), 1u);
    EXPECT_EQ(plugin->capability(ffgl::kCapTopLeftTextureOrientation), 0u);
    EXPECT_EQ(plugin->capability(3), 0u);
    // Matches the 0 reported for this capability above: the plugin doesn't offer it, so asking to
    // enable it must fail.
    EXPECT_EQ(plugin->callUint(ffgl::kEnablePluginCap, ffgl::kCapTopLeftTextureOrientation), kFailure);
    EXPECT_EQ(plugin->callUint(ffgl::kGetInputStatus, 0, instance), 1u);
    // One input frame is the maximum, so input 0 is the only valid index and 1 is already past the
    // end.
    EXPECT_EQ(plugin->callUint(ffgl::kGetInputStatus, 1, instance), kFailure);
}

TEST_F(PluginHostTest, BeatInformationIsAcceptedAndANullRecordRefused) {
    EXPECT_TRUE(plugin->setBeatInfo(instance, 120.0f, 2.25f));
    // Unlike a parameter, beat information is accepted with a NaN in it, and with a tempo of zero.
    EXPECT_TRUE(plugin->setBeatInfo(instance, 0.0f, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(plugin->callPointer(ffgl::kSetBeatInfo, nullptr, instance), kFailure);
}

// The remaining queries up to 51 are answered from registry fields the
// plugin leaves at their defaults: 0, whether or not the host names an
// instance (none of them may need one).
TEST_F(PluginHostTest, DefaultedQueriesAnswerZeroWithOrWithoutAnInstance) {
    const uint32_t codes[] = {32, 37, 42, 43, 44, 45, 46, 47, 48, 51};
    for (uint32_t code : codes) {
        EXPECT_EQ(plugin->callUint(code, 0, nullptr), 0u) << "code " << code << " without an instance";
        EXPECT_EQ(plugin->callUint(code, 0, instance), 0u) << "code " << code << " with an instance";
    }
}

TEST_F(PluginHostTest, AZeroSizedViewportFailsTheFrame) {
    host::FrameRig rig;
    std::string error;
    ASSERT_TRUE(rig.create(uniformPicture(2, 2, 100), 2, 2, 64, 48, error)) << error;
    // The resize to zero height is itself accepted; the refusal comes only when a frame is drawn.
    ASSERT_TRUE(plugin->resize(instance, 64, 0));
    EXPECT_EQ(plugin->processFrame(instance, rig.record()), kFailure);
    // The same instance must draw again once its size is valid, so a failed frame may not leave it
    // unusable.
    ASSERT_TRUE(plugin->resize(instance, 64, 48));
    EXPECT_EQ(plugin->processFrame(instance, rig.record()), 0u);
    rig.release();
}

}  // namespace
