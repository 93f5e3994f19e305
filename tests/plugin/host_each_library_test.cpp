// What a host relies on from every library built from the tree, whatever its
// effect: the codes refused without an instance or with a bad frame record,
// the host's GL state and error flag left as the host had them, every GL
// object given back, a parameter table of the shape hosts expect, and only
// the workers of the library's own analyses started. The framework is shared,
// so one suite runs over all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/harness_contract.h"
#include "gl/gl_api.h"
#include "host/host.h"
#include "host/threads.h"
#include "tests/support/gl_debug_failures.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/worker_threads.h"

namespace {

using ffgl::kFailure;
using ffgl::kSuccess;

// A host presenting at 30 frames a second.
constexpr auto kFrameInterval = std::chrono::milliseconds(33);

class EachLibraryHostTest : public EachLibraryTest {
protected:
    void SetUp() override {
        EachLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        instance = plugin->instantiate(64, 48);
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        if (instance != nullptr) {
            EXPECT_TRUE(plugin->deinstantiate(instance));
        }
    }

    ffgl::InstanceHandle instance = nullptr;
};

TEST_P(EachLibraryHostTest, CodesThatNeedAnInstanceFailWithoutOne) {
    const uint32_t codes[] = {7, 8, 9, 16, 17, 19, 20, 21, 22, 23, 38, 39, 40};
    for (uint32_t code : codes) {
        EXPECT_EQ(plugin->callUint(code, 0, nullptr), kFailure) << "code " << code;
    }
    const uint32_t unsupported[] = {1, 3, 11, 12, 14, 24, 25, 26, 27, 28, 29, 30, 52, 1000};
    for (uint32_t code : unsupported) {
        EXPECT_EQ(plugin->callUint(code, 0, instance), kFailure) << "code " << code;
    }
    // Records the instance codes dereference: null is refused, not followed.
    const uint32_t recordCodes[] = {8, 20, 23, 38, 39};
    for (uint32_t code : recordCodes) {
        EXPECT_EQ(plugin->callPointer(code, nullptr, instance), kFailure) << "code " << code;
    }
    EXPECT_EQ(plugin->callPointer(ffgl::kInstantiateGL, nullptr), kFailure);
}

TEST_P(EachLibraryHostTest, BadFrameRecordsFailWithoutTouchingGl) {
    host::FrameRig rig;
    std::string error;
    ASSERT_TRUE(rig.create(uniformPicture(4, 4, 200), 4, 4, 64, 48, error)) << error;

    ffgl::TextureRecord good = rig.record()->inputTextures[0][0];
    ffgl::TextureRecord noName = good;
    noName.handle = 0;
    ffgl::TextureRecord noWidth = good;
    noWidth.hardwareWidth = 0;
    ffgl::TextureRecord noHeight = good;
    noHeight.hardwareHeight = 0;
    ffgl::TextureRecord* nullList[1] = {nullptr};
    ffgl::TextureRecord* noNameList[1] = {&noName};
    ffgl::TextureRecord* noWidthList[1] = {&noWidth};
    ffgl::TextureRecord* noHeightList[1] = {&noHeight};
    const uint32_t fbo = rig.framebuffer();
    ffgl::FrameRecord zeroInputs = {0, rig.record()->inputTextures, fbo};
    ffgl::FrameRecord nullTexture = {1, nullList, fbo};
    ffgl::FrameRecord nameZero = {1, noNameList, fbo};
    ffgl::FrameRecord widthZero = {1, noWidthList, fbo};
    ffgl::FrameRecord heightZero = {1, noHeightList, fbo};
    const ffgl::FrameRecord* records[] = {nullptr, &zeroInputs, &nullTexture, &nameZero, &widthZero, &heightZero};

    // State the pipeline would change on any real frame.
    glActiveTexture(GL_TEXTURE3);
    glEnable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (size_t i = 0; i < sizeof records / sizeof records[0]; ++i) {
        EXPECT_EQ(plugin->processFrame(instance, records[i]), kFailure) << "record " << i;
        GLint activeUnit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        EXPECT_EQ(activeUnit, GL_TEXTURE3) << "record " << i;
        EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "record " << i;
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "record " << i;
    }
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);

    EXPECT_EQ(plugin->processFrame(instance, rig.record()), kSuccess) << "a good record after bad ones";
    rig.release();
}

// A host that deletes its texture and still names it in the frame record:
// the frame fails before any GL call could raise an error, and the error
// flag is left exactly as the host had it.
TEST_P(EachLibraryHostTest, AFrameOnADeletedInputTextureFailsAndLeavesTheErrorFlagAlone) {
    const int mixIndex = plugin->parameterIndex("Mix");
    ASSERT_GE(mixIndex, 0);
    for (float mix : {1.0f, 0.0f}) {  // the effect and the bypass copy
        SCOPED_TRACE(mix);
        host::FrameRig rig;
        std::string error;
        ASSERT_TRUE(rig.create(uniformPicture(8, 8, 120), 8, 8, 64, 48, error)) << error;
        ASSERT_TRUE(plugin->setParameter(instance, static_cast<uint32_t>(mixIndex), mix));
        ASSERT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
        const ffgl::FrameRecord* record = rig.record();
        const GLuint deleted = record->inputTextures[0]->handle;
        glDeleteTextures(1, &deleted);
        ASSERT_FALSE(glIsTexture(deleted));

        EXPECT_EQ(plugin->processFrame(instance, record), kFailure);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "no error of the plugin's own";

        {
            const gltest::ExpectGlDebugMessage hostError(GL_DEBUG_TYPE_ERROR, "glEnable(0x7fff)");
            glEnable(0x7FFF);  // the host's own error, raised before the frame
        }
        EXPECT_EQ(plugin->processFrame(instance, record), kFailure);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM)) << "the host's error stays its own";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        rig.release();
    }
}

// After every frame the state the plugin may touch is at GL's defaults,
// whatever the host left before it: a host that set its own clear colour,
// blending, scissor, colour mask or pixel store and then called the plugin
// (a frame after the first, when nothing is created and cleared any more)
// gets the defaults back, and its framebuffer bound.
TEST_P(EachLibraryHostTest, FramesLeaveTheHostsGlStateAsItExpects) {
    host::FrameRig rig;
    std::string error;
    ASSERT_TRUE(rig.create(uniformPicture(8, 8, 90), 8, 8, 64, 48, error)) << error;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        if (frame > 0) {
            glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glEnable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ROW_LENGTH, 7);
            glActiveTexture(GL_TEXTURE3);
        }
        ASSERT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
        struct Expected {
            GLenum name;
            GLint value;
        };
        const Expected integers[] = {
            {GL_CURRENT_PROGRAM, 0},
            {GL_ACTIVE_TEXTURE, GL_TEXTURE0},
            {GL_FRAMEBUFFER_BINDING, static_cast<GLint>(rig.framebuffer())},
            {GL_VERTEX_ARRAY_BINDING, 0},
            {GL_TEXTURE_BINDING_2D, 0},
            {GL_UNPACK_ALIGNMENT, 4},
            {GL_PACK_ROW_LENGTH, 0},
            {GL_PIXEL_PACK_BUFFER_BINDING, 0},
            {GL_PIXEL_UNPACK_BUFFER_BINDING, 0},
            {GL_ARRAY_BUFFER_BINDING, 0},
            {GL_BLEND_SRC_RGB, GL_ONE},
            {GL_BLEND_DST_RGB, GL_ZERO},
        };
        for (const Expected& e : integers) {
            GLint value = -12345;
            glGetIntegerv(e.name, &value);
            EXPECT_EQ(value, e.value) << "state 0x" << std::hex << e.name;
        }
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        GLfloat clear[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
        GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(clear[c], 0.0f) << "clear colour " << c;
            EXPECT_EQ(mask[c], GL_TRUE) << "colour mask " << c;
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    rig.release();
}

TEST_P(EachLibraryHostTest, AnInstanceReleasesEveryGlObjectItMade) {
    host::FrameRig rig;
    std::string error;
    ASSERT_TRUE(rig.create(uniformPicture(8, 8, 90), 8, 8, 64, 48, error)) << error;
    const int before = liveGlNames();
    ffgl::InstanceHandle another = plugin->instantiate(64, 48);
    ASSERT_NE(another, nullptr);
    EXPECT_GT(liveGlNames(), before);
    for (float mix : {1.0f, 0.0f, 1.0f}) {
        ASSERT_TRUE(plugin->setParameter(another, static_cast<uint32_t>(plugin->parameterIndex("Mix")), mix));
        ASSERT_EQ(plugin->processFrame(another, rig.record()), kSuccess);
    }
    EXPECT_TRUE(plugin->deinstantiate(another));
    EXPECT_EQ(liveGlNames(), before);
    rig.release();
}

// Names a host can show whole and tell apart, every row in a group, option
// rows whose elements are stored as their numbers 0 .. N-1, and display
// texts that follow the stored value.
TEST_P(EachLibraryHostTest, TheParameterTableHasTheShapeHostsExpect) {
    const uint32_t count = plugin->parameterCount();
    ASSERT_GT(count, 0u);
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = plugin->parameterName(i);
        SCOPED_TRACE("row " + std::to_string(i) + " '" + name + "'");
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), 16u) << "longer names are cut by hosts";
        EXPECT_TRUE(names.insert(name).second) << "named twice";
        EXPECT_FALSE(plugin->parameterGroup(i).empty());
        EXPECT_EQ(plugin->getParameter(instance, i), plugin->parameterDefault(i));

        const uint32_t type = plugin->parameterType(i);
        float top = 1.0f;
        if (type == ffgl::kTypeOption) {
            const uint32_t elements = plugin->elementCount(i, instance);
            ASSERT_GE(elements, 2u) << "a choice of one";
            EXPECT_EQ(plugin->elementCount(i, nullptr), elements) << "with and without an instance";
            std::set<std::string> elementNames;
            for (uint32_t e = 0; e < elements; ++e) {
                const std::string elementName = plugin->elementName(i, e, instance);
                EXPECT_FALSE(elementName.empty()) << "element " << e;
                EXPECT_TRUE(elementNames.insert(elementName).second) << "element " << e << " named twice";
                EXPECT_EQ(plugin->elementValue(i, e, instance), static_cast<float>(e)) << elementName;
            }
            ffgl::ElementRecord beyond = {i, elements};
            EXPECT_EQ(plugin->call(ffgl::kGetParameterElementName, ffgl::mixedFromPointer(&beyond)).uintValue,
                      kFailure);
            top = static_cast<float>(elements - 1);
            // The last element is the top of the stored range.
            ASSERT_TRUE(plugin->setParameter(instance, i, top + 1.0f));
            EXPECT_EQ(plugin->getParameter(instance, i), top);
        } else {
            EXPECT_EQ(plugin->elementCount(i, instance), 0u);
            EXPECT_TRUE(type == ffgl::kTypeStandard || type == ffgl::kTypeBoolean) << "type " << type;
            float minimum = -1.0f;
            float maximum = -1.0f;
            EXPECT_TRUE(plugin->parameterRange(i, minimum, maximum));
            EXPECT_EQ(minimum, 0.0f);
            EXPECT_EQ(maximum, 1.0f);
            EXPECT_GE(plugin->parameterDefault(i), minimum);
            EXPECT_LE(plugin->parameterDefault(i), maximum);
        }

        ASSERT_TRUE(plugin->setParameter(instance, i, 0.0f));
        const std::string atBottom = plugin->parameterDisplay(instance, i);
        ASSERT_TRUE(plugin->setParameter(instance, i, top));
        const std::string atTop = plugin->parameterDisplay(instance, i);
        EXPECT_FALSE(atBottom.empty());
        EXPECT_NE(atBottom, atTop) << "the display text does not follow the value";
        ASSERT_TRUE(plugin->setParameter(instance, i, plugin->parameterDefault(i)));
    }
    EXPECT_EQ(plugin->parameterGroup(static_cast<uint32_t>(plugin->parameterIndex("Mix"))), "Mix");
    EXPECT_EQ(plugin->call(ffgl::kGetParameterName, ffgl::mixedFromUint(count)).uintValue, kFailure);
    EXPECT_EQ(plugin->parameterDisplay(instance, count), "");
}

// The plugin's workers among the threads in `now` that were not in `before`,
// by name, sorted. A GL driver may start threads of its own on the way (zink
// does); those carry no name of ours.
std::vector<std::string> workerNames(const std::set<int>& now, const std::set<int>& before) {
    std::vector<std::string> names;
    for (int id : now) {
        if (before.count(id) != 0) continue;
        const std::string name = host::threadName(id);
        if (name == contract::kPersonWorkerThreadName || name == contract::kDepthWorkerThreadName)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

// A layer that never uses an analysis should not pay for its thread, and the
// render command waits only for the analyses the contract says the library
// runs: both must agree with the workers an instance really starts.
TEST_P(EachLibraryHostTest, StartsTheWorkersOfItsOwnAnalysesOnly) {
    const BuiltLibrary& library = GetParam();
    std::vector<std::string> expected;
    if (library.personWorker) expected.push_back(contract::kPersonWorkerThreadName);
    if (library.depthWorker) expected.push_back(contract::kDepthWorkerThreadName);
    std::sort(expected.begin(), expected.end());

    const ffgl::PluginInfo* info = plugin->info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->uniqueId, 4), library.code) << "the effect list's code is the descriptor's";
    const contract::LibraryAnalyses analyses = contract::analysesOf(info->uniqueId);
    EXPECT_EQ(analyses.person, library.personWorker) << "the contract's person analysis";
    EXPECT_EQ(analyses.depth, library.depthWorker) << "the contract's depth analysis";

    const std::set<int> before = testsupport::settledThreadIds();
    host::FrameRig rig;
    std::string error;
    ASSERT_TRUE(rig.create(uniformPicture(64, 36, 120), 64, 36, 64, 48, error)) << error;
    // A worker names itself a moment after the frame that starts it; frames
    // go on until the expected names show, then ten more, in which a worker
    // the library should not start would show too.
    std::vector<std::string> workers;
    int framesWithTheExpected = 0;
    for (int frame = 0; frame < 300 && framesWithTheExpected < 10; ++frame) {
        ASSERT_EQ(plugin->processFrame(instance, rig.record()), kSuccess);
        std::this_thread::sleep_for(kFrameInterval);
        workers = workerNames(host::threadIds(), before);
        framesWithTheExpected = workers == expected ? framesWithTheExpected + 1 : 0;
    }
    std::printf("[ figures  ] %s (%.4s) starts: %s\n", library.name, info->uniqueId, joined(workers).c_str());
    EXPECT_EQ(joined(workers), joined(expected));

    EXPECT_TRUE(plugin->deinstantiate(instance));
    instance = nullptr;
    rig.release();
    EXPECT_EQ(joined(workerNames(testsupport::settledThreadIds(), before)), "none")
        << "the workers end with the instance";
}

INSTANTIATE_TEST_SUITE_P(Libraries, EachLibraryHostTest, ::testing::ValuesIn(kBuiltLibraries), builtLibraryName);

}  // namespace
