// The person analysis seen through plugMain alone: the mask the look used
// (found by its debug label, as the render command finds it) against the
// alpha cut-outs, what each Person mode does, and the worker threads an
// instance starts and ends, counted in /proc/self/task.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/harness_contract.h"
#include "base/thread_priority.h"
#include "host/host.h"
#include "host/performer_composite.h"
#include "host/threads.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/image_metrics.h"
#include "tests/support/worker_threads.h"

namespace {

using Params = std::vector<std::pair<std::string, float>>;
using contract::kDepthMapLabel;
using contract::kPersonMaskLabel;
using contract::personOptionName;
using contract::personValue;
using contract::PersonMode;

const std::string kSharedDir = QORFX_SHARED_DIR;
// A host presenting at 30 frames a second.
constexpr auto kFrameInterval = std::chrono::milliseconds(33);

// A test photo from ../shared, or false when the shared data is absent.
bool loadShared(const std::string& relativePath, host::Image& out, std::string& error) {
    return host::loadImage(kSharedDir + "/testdata/" + relativePath, out, error);
}

#define LOAD_SHARED_OR_SKIP(path, image)                                                     \
    do {                                                                                     \
        std::string loadError;                                                               \
        if (!loadShared(path, image, loadError)) GTEST_SKIP() << "no test data: " << loadError; \
    } while (0)

using testsupport::intersectionOverUnion;

// The picture's alpha as the mask pass samples it into a width x height mask:
// each mask pixel centre mapped onto the picture, bilinear between its pixels.
std::vector<double> alphaAtMaskSize(const host::Image& picture, int width, int height) {
    auto alphaAt = [&](int x, int y) {
        x = std::clamp(x, 0, picture.width - 1);
        y = std::clamp(y, 0, picture.height - 1);
        return static_cast<double>(picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4 + 3]);
    };
    std::vector<double> alpha(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        const double y = (row + 0.5) * picture.height / height - 0.5;
        const int y0 = static_cast<int>(std::floor(y));
        const double fy = y - y0;
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) * picture.width / width - 0.5;
            const int x0 = static_cast<int>(std::floor(u));
            const double fx = u - x0;
            const double top = alphaAt(x0, y0) * (1.0 - fx) + alphaAt(x0 + 1, y0) * fx;
            const double bottom = alphaAt(x0, y0 + 1) * (1.0 - fx) + alphaAt(x0 + 1, y0 + 1) * fx;
            alpha[static_cast<size_t>(row) * width + x] = top * (1.0 - fy) + bottom * fy;
        }
    }
    return alpha;
}

// The plugin's workers are the thread ids that appear after an instance's
// first frame.
using host::threadIds;

int threadCount() { return static_cast<int>(threadIds().size()); }

using testsupport::settledThreadIds;

// A joined thread leaves /proc a moment after join returns; wait that moment.
int threadCountSettledAt(int expected) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = threadCount();
    }
    return count;
}

// Whether thread `id` is on a CPU or waiting for one (state R), i.e. computing
// rather than asleep on its condition variable.
bool isRunning(int id) { return host::threadStat(id).state == 'R'; }

// Whether `id` is running now and still a moment later: a worker inside a
// network, not one merely waking up.
bool isComputing(int id) {
    if (!isRunning(id)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return isRunning(id);
}

// Keeps thread `id` runnable but slow while it lives: pinned to one CPU beside
// a busy thread of ours, at the lowest priority. A person-network run takes a
// few milliseconds, so a frame call seldom starts and ends inside one; only
// the first run, which also loads the network, is sometimes long enough.
// Slowed, every run outlasts a frame call many times over.
class SlowedThread {
public:
    explicit SlowedThread(int id) : threadId(id) {
        CPU_ZERO(&allowed);
        int cpu = 0;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &allowed)) ++cpu;
        }
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(id, sizeof one, &one) != 0 || setpriority(PRIO_PROCESS, static_cast<id_t>(id), 19) != 0)
            failure = std::strerror(errno);
        busy = std::thread([this] {
            sched_setaffinity(0, sizeof one, &one);
            while (!done.load(std::memory_order_relaxed)) {
            }
        });
    }
    // The thread gets its CPUs back; its priority only where this process may
    // raise one again.
    ~SlowedThread() {
        done.store(true);
        busy.join();
        sched_setaffinity(threadId, sizeof allowed, &allowed);
        setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), 0);
    }
    SlowedThread(const SlowedThread&) = delete;
    SlowedThread& operator=(const SlowedThread&) = delete;

    std::string failure;  // empty once the thread is slowed

private:
    int threadId;
    cpu_set_t allowed;
    cpu_set_t one;
    std::atomic<bool> done{false};
    std::thread busy;
};

using host::threadName;

// The one thread in `after` that is not in `before` and carries `name`, or
// -1. A GL driver may start threads of its own on the way (zink does); the
// plugin names its workers.
int newThread(const std::set<int>& after, const std::set<int>& before, const std::string& name) {
    int found = -1;
    for (int id : after) {
        if (before.count(id) != 0 || threadName(id) != name) continue;
        if (found >= 0) return -1;
        found = id;
    }
    return found;
}

// newThread once the thread has taken its name: a worker names itself as it
// starts, a moment after the frame call that started it, so right after that
// call it may still carry the process's name. Waits up to five seconds.
int awaitNewThread(const std::set<int>& before, const std::string& name) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int found = newThread(threadIds(), before, name);
    while (found < 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        found = newThread(threadIds(), before, name);
    }
    return found;
}

int niceOf(int id) { return host::threadStat(id).nice; }

class SubjectThroughHostTest : public LoadedPluginTest {
protected:
    // An instance fed one picture (straight alpha) like a host's clip.
    struct Session {
        host::FrameRig rig;
        ffgl::InstanceHandle instance = nullptr;
    };

    static void open(Session& session, const host::Image& picture, int outputWidth, int outputHeight,
                     const Params& params) {
        host::Image premultiplied = picture;
        host::premultiply(premultiplied);
        std::string error;
        ASSERT_TRUE(session.rig.create(premultiplied, picture.width, picture.height, outputWidth, outputHeight, error))
            << error;
        session.instance = plugin->instantiate(static_cast<uint32_t>(outputWidth), static_cast<uint32_t>(outputHeight));
        ASSERT_NE(session.instance, nullptr);
        for (const auto& [name, value] : params) {
            const int index = plugin->parameterIndex(name);
            ASSERT_GE(index, 0) << name;
            ASSERT_TRUE(plugin->setParameter(session.instance, static_cast<uint32_t>(index), value)) << name;
        }
    }

    // The person mask of a still as a host that waits for it reads it: the
    // first settled one.
    static void settledPersonMask(const host::Image& picture, host::Image& mask) {
        host::RenderOptions options;
        options.awaitTextures = {kPersonMaskLabel};
        options.waitLimitMs = kAnalysisWaitMs;
        host::StillResult result;
        std::string error;
        ASSERT_TRUE(host::renderStill(*plugin, picture, options, result, error)) << error;
        ASSERT_TRUE(result.allArrived);
        mask = result.textures[0].picture;
    }

    static void present(Session& session) {
        ASSERT_EQ(plugin->processFrame(session.instance, session.rig.record()), 0u);
    }

    static void close(Session& session) {
        EXPECT_TRUE(plugin->deinstantiate(session.instance));
        session.instance = nullptr;
        session.rig.release();
    }

    // Lazily created driver threads would otherwise count as the plugin's.
    static void warmUp() {
        for (float person : {personValue(PersonMode::WholeFrame), personValue(PersonMode::Auto)}) {
            Session session;
            open(session, uniformPicture(32, 18, 100), 32, 18, {{"Person", person}});
            present(session);
            close(session);
        }
    }
};

TEST_F(SubjectThroughHostTest, TheRefinedMaskMatchesTheCutOutsOfTheAlphaPhotos) {
    struct Case {
        const char* name;
        int textureWidth, textureHeight;  // 0: the photo's own size
        double networkAloneIou;           // the wide network on a plain bilinear resize of the photo
    };
    const Case cases[] = {
        {"a01", 0, 0, 0.94},
        {"a02", 0, 0, 0.93},
        {"a03", 0, 0, 0.97},
        // Hosts often hand the picture over inside a larger texture: the
        // reduction and the refinement must read only the picture's part.
        {"a01", 1024, 512, 0.94},
    };
    for (const Case& c : cases) {
        host::Image source;
        host::Image cutout;
        LOAD_SHARED_OR_SKIP(std::string("alpha/") + c.name + "_person_source.jpg", source);
        LOAD_SHARED_OR_SKIP(std::string("alpha/") + c.name + "_person_cutout_rgba.png", cutout);
        // Defaults, as the render command runs: Auto, which on an opaque photo
        // is the network's mask refined at full resolution.
        host::RenderOptions options;
        options.textureWidth = c.textureWidth;
        options.textureHeight = c.textureHeight;
        const host::StillResult result = renderAwaitingMask(source, options);
        const host::Image& mask = result.textures[0].picture;
        const std::string label = std::string(c.name) + (c.textureWidth > 0 ? " in a larger texture" : "");
        ASSERT_EQ(mask.width, cutout.width) << label;
        ASSERT_EQ(mask.height, cutout.height) << label;
        const double iou = intersectionOverUnion(foreground(mask, 0), foreground(cutout, 3));
        std::printf("[ figures  ] %s: IoU of the refined mask with the cut-out %.3f (network alone: about %.2f)\n",
                    label.c_str(), iou, c.networkAloneIou);
        EXPECT_GE(iou, 0.90) << label;
    }
}

TEST_F(SubjectThroughHostTest, OnceBothAnalysesArriveThePerformerIsBrighterThanTheRoom) {
    const char* const photos[] = {"people/p01_two_people_room_1920x1080.png", "sequence/s01_frames_960x540/f_010.png"};
    for (const char* photo : photos) {
        host::Image picture;
        LOAD_SHARED_OR_SKIP(photo, picture);
        // A small output keeps the software rasteriser quick; the mask
        // follows the output's size.
        host::RenderOptions options;
        options.width = 640;
        options.height = 360;
        options.awaitTextures = {kDepthMapLabel, kPersonMaskLabel};
        options.waitLimitMs = kAnalysisWaitMs;
        host::StillResult result;
        std::string error;
        ASSERT_TRUE(host::renderStill(*plugin, picture, options, result, error)) << error;
        ASSERT_TRUE(result.allArrived) << photo;
        const host::Image& mask = result.textures[1].picture;
        ASSERT_EQ(mask.pixelCount(), result.output.pixelCount()) << photo;
        double inside = 0.0;
        double outside = 0.0;
        size_t insideCount = 0;
        for (size_t p = 0; p < mask.pixelCount(); ++p) {
            const bool person = mask.rgba[p * 4] >= 128;
            (person ? inside : outside) += result.output.rgba[p * 4];
            insideCount += person ? 1 : 0;
        }
        ASSERT_GT(insideCount, 0u) << photo << ": no person found";
        ASSERT_LT(insideCount, mask.pixelCount()) << photo << ": all person";
        inside /= static_cast<double>(insideCount);
        outside /= static_cast<double>(mask.pixelCount() - insideCount);
        std::printf("[ figures  ] %s: mean look %.1f inside the mask (%.1f %% of the frame), %.1f outside\n", photo,
                    inside, 100.0 * static_cast<double>(insideCount) / static_cast<double>(mask.pixelCount()),
                    outside);
        EXPECT_GT(inside, outside) << photo;
    }
}

// A wide stage shot: performers a quarter or a third of the frame tall, as a
// camera framing the whole stage sees them, pasted into rooms so the truth
// is known. The whole-frame analysis alone mostly misses them.
TEST_F(SubjectThroughHostTest, ASmallPerformerOnAWideShotIsFoundAndShownBrighterThanTheRoom) {
    struct Case {
        const char* cutout;
        const char* room;
        double height;
        double place;
    };
    const Case cases[] = {
        {"alpha/a02_person_cutout_rgba.png", "indoor_nogt/room_0.jpg", 0.25, 0.5},
        {"alpha/a03_person_cutout_rgba.png", "indoor_nogt/room_2.jpg", 0.35, 0.3},
        // Arms raised, half the frame tall: the wide network's image of a
        // region around her took the armchair beside her for part of her.
        {"alpha/a01_person_cutout_rgba.png", "indoor_nogt/room_0.jpg", 0.5, 0.3},
        // In front of a sofa the whole frame takes, with her, for one large
        // person-like region.
        {"alpha/a02_person_cutout_rgba.png", "indoor_nogt/room_1.jpg", 0.35, 0.72},
    };
    for (const Case& c : cases) {
        host::Image cutout;
        host::Image room;
        LOAD_SHARED_OR_SKIP(c.cutout, cutout);
        LOAD_SHARED_OR_SKIP(c.room, room);
        constexpr int kWidth = 640;
        constexpr int kHeight = 360;
        std::vector<uint8_t> truth;
        const host::Image picture = host::composite(host::coverFrame(room, kWidth, kHeight),
                                                    host::croppedToPerson(cutout), c.height, c.place, 0.96, truth);
        host::RenderOptions options;
        options.awaitTextures = {kDepthMapLabel, kPersonMaskLabel};
        options.waitLimitMs = kAnalysisWaitMs;
        host::StillResult result;
        std::string error;
        ASSERT_TRUE(host::renderStill(*plugin, picture, options, result, error)) << error;
        ASSERT_TRUE(result.allArrived) << c.cutout;
        const host::Image& mask = result.textures[1].picture;
        ASSERT_EQ(mask.pixelCount(), truth.size());
        const double iou = host::intersectionOverUnion(mask, truth);
        double inside = 0.0;
        double outside = 0.0;
        size_t insideCount = 0;
        for (size_t p = 0; p < truth.size(); ++p) {
            const bool person = truth[p] >= 128;
            const uint8_t* out = &result.output.rgba[p * 4];
            (person ? inside : outside) += 0.2126 * out[0] + 0.7152 * out[1] + 0.0722 * out[2];
            insideCount += person ? 1 : 0;
        }
        inside /= static_cast<double>(insideCount);
        outside /= static_cast<double>(truth.size() - insideCount);
        std::printf("[ figures  ] %s %.0f %% tall in %s: mask IoU %.3f; mean look %.1f on the performer, %.1f on "
                    "the room\n",
                    c.cutout, c.height * 100.0, c.room, iou, inside, outside);
        EXPECT_GE(iou, 0.7) << c.cutout << " in " << c.room;
        EXPECT_GT(inside, outside + 30.0) << c.cutout << " in " << c.room << ": the performer should stand out";
    }
}

// Two performers across the stage from each other, too far apart for one
// zoom: both are zoomed onto in turn and the mask shows both.
TEST_F(SubjectThroughHostTest, TwoSmallPerformersAcrossTheStageAreBothInTheMask) {
    host::Image left;
    host::Image right;
    host::Image room;
    LOAD_SHARED_OR_SKIP("alpha/a01_person_cutout_rgba.png", left);
    LOAD_SHARED_OR_SKIP("alpha/a02_person_cutout_rgba.png", right);
    LOAD_SHARED_OR_SKIP("indoor_nogt/room_0.jpg", room);
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    std::vector<uint8_t> truthLeft;
    std::vector<uint8_t> truthRight;
    const host::Image one =
        host::composite(host::coverFrame(room, kWidth, kHeight), host::croppedToPerson(left), 0.25, 0.2, 0.96,
                        truthLeft);
    const host::Image picture = host::composite(one, host::croppedToPerson(right), 0.25, 0.8, 0.96, truthRight);
    host::Image mask;
    ASSERT_NO_FATAL_FAILURE(settledPersonMask(picture, mask));
    ASSERT_EQ(mask.pixelCount(), truthLeft.size());
    const double iouLeft = host::intersectionOverUnion(mask, truthLeft);
    std::vector<uint8_t> both(truthLeft.size());
    for (size_t i = 0; i < both.size(); ++i) both[i] = std::max(truthLeft[i], truthRight[i]);
    const double iouBoth = host::intersectionOverUnion(mask, both);
    // The mask's share on each performer: one of the two alone would leave
    // the other near zero.
    auto covered = [&](const std::vector<uint8_t>& truth) { return host::coveredShare(mask, truth); };
    std::printf("[ figures  ] two performers 25 %% tall: mask IoU %.3f against both (%.3f against the left one); "
                "covers %.2f of the left, %.2f of the right\n",
                iouBoth, iouLeft, covered(truthLeft), covered(truthRight));
    EXPECT_GT(covered(truthLeft), 0.7);
    EXPECT_GT(covered(truthRight), 0.7);
    EXPECT_GE(iouBoth, 0.7);
}

// A band of five small performers: the mask a host waits for (the first
// settled one) is the stage's, every performer zoomed onto, not one the
// single-performer plan settled on before the detection that found them all
// was in.
TEST_F(SubjectThroughHostTest, TheFirstSettledMaskOfABandShowsEveryPerformer) {
    const char* const files[] = {"alpha/a03_person_cutout_rgba.png", "alpha/a01_person_cutout_rgba.png",
                                 "alpha/a02_person_cutout_rgba.png"};
    std::vector<host::Image> cutouts;
    for (const char* file : files) {
        host::Image cutout;
        LOAD_SHARED_OR_SKIP(file, cutout);
        cutouts.push_back(host::croppedToPerson(cutout));
    }
    // Left to right: a03, then a01, a02 and a03 mirrored, then a01.
    const std::vector<host::Image> people = {cutouts[0], host::mirrored(cutouts[1]), host::mirrored(cutouts[2]),
                                             host::mirrored(cutouts[0]), cutouts[1]};
    host::Image room;
    LOAD_SHARED_OR_SKIP("indoor_nogt/room_0.jpg", room);
    // At a size a host plays: a frame takes long enough there for the single
    // performer plan to settle while the first detection is still out.
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    constexpr int kBand = 5;
    host::Image picture = host::coverFrame(room, kWidth, kHeight);
    std::vector<std::vector<uint8_t>> truths(kBand);
    for (int i = 0; i < kBand; ++i)
        picture = host::composite(picture, people[static_cast<size_t>(i)], 0.3, (i + 0.5) / kBand, 0.96,
                                  truths[static_cast<size_t>(i)]);
    host::Image mask;
    ASSERT_NO_FATAL_FAILURE(settledPersonMask(picture, mask));
    for (int i = 0; i < kBand; ++i) {
        ASSERT_EQ(mask.pixelCount(), truths[static_cast<size_t>(i)].size());
        EXPECT_GE(host::coveredShare(mask, truths[static_cast<size_t>(i)]), 0.5) << "performer " << i;
    }
}

TEST_F(SubjectThroughHostTest, ThePersonValueChoosesTheLooksBranchFromTheFirstFrame) {
    // On a uniform grey, before any analysis result or depth map: the room
    // branch (mask still 0) shows its floor ramp, the performer branch (mask
    // = the opaque input's alpha, 1) a flat level, and Whole Frame (uPerson
    // 0) the flat whole-frame level far + luma * (near - far) * 1.1.
    enum class Branch { Room, Performer, WholeFrame };
    struct Case {
        float person;
        Branch branch;
    };
    const Case cases[] = {
        {0.0f, Branch::Room},       {1.49f, Branch::Room},      {1.5f, Branch::Performer},
        {2.0f, Branch::Performer},  {2.5f, Branch::WholeFrame}, {3.0f, Branch::WholeFrame},
    };
    constexpr uint8_t kGrey = 128;
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    const double farLevel = 0.03 + 0.25 * 0.25;
    const double nearLevel = 0.35 + 0.5 * 0.5;
    const double wholeLevel = 255.0 * (farLevel + kGrey / 255.0 * (nearLevel - farLevel) * 1.1);
    for (const Case& c : cases) {
        Session session;
        open(session, uniformPicture(8, 8, kGrey), kWidth, kHeight,
             {{"Person", c.person}, {"Dot Grid", 0.0f}, {"Scanlines", 0.0f}});
        present(session);
        const host::Image output = session.rig.readOutput();
        close(session);
        const int top = output.rgba[static_cast<size_t>(kWidth / 2) * 4];
        const int bottom = output.rgba[(static_cast<size_t>(kHeight - 1) * kWidth + kWidth / 2) * 4];
        switch (c.branch) {
            case Branch::Room:
                EXPECT_GE(bottom - top, 30) << "Person " << c.person << ": the floor ramp, top " << top;
                break;
            case Branch::Performer:
                EXPECT_LE(std::abs(bottom - top), 1) << "Person " << c.person;
                EXPECT_GT(top, wholeLevel + 20) << "Person " << c.person << ": the performer is near";
                break;
            case Branch::WholeFrame:
                EXPECT_LE(std::abs(bottom - top), 1) << "Person " << c.person;
                EXPECT_NEAR(top, wholeLevel, 2.0) << "Person " << c.person;
                break;
        }
    }
}

TEST_F(SubjectThroughHostTest, OnlyWholeFrameLeavesTheSubjectWorkerUnstarted) {
    warmUp();
    struct Case {
        PersonMode mode;
        int workers;  // the depth worker always, the subject worker unless Whole Frame
        int detector;  // the subject worker's detector thread, once it detects (not on the input's alpha)
    };
    const Case cases[] = {{PersonMode::Auto, 2, 1}, {PersonMode::AiPerson, 2, 1}, {PersonMode::InputAlpha, 2, 0},
                          {PersonMode::WholeFrame, 1, 0}};
    for (const Case& c : cases) {
        const int before = static_cast<int>(settledThreadIds().size());
        Session session;
        open(session, uniformPicture(64, 36, 120), 64, 36, {{"Person", personValue(c.mode)}});
        int most = before;
        bool maskLabelled = false;
        for (int frame = 0; frame < 6; ++frame) {
            if (frame > 0) std::this_thread::sleep_for(kFrameInterval);
            present(session);
            most = std::max(most, threadCount());
            maskLabelled = maskLabelled || host::findLabelledTexture(kPersonMaskLabel) != 0;
        }
        close(session);
        const char* mode = personOptionName(c.mode);
        std::printf("[ figures  ] %s: %d threads before the instance, %d with it, %d after it\n", mode, before,
                    most, threadCountSettledAt(before));
        // The detector's thread starts with the first detection, a few
        // frames in: on a slow build it may not have yet.
        EXPECT_GE(most - before, c.workers) << mode;
        EXPECT_LE(most - before, c.workers + c.detector) << mode;
        EXPECT_EQ(threadCountSettledAt(before), before) << mode << ": the workers end with the instance";
        if (c.workers == 1) {
            EXPECT_FALSE(maskLabelled) << mode << " made a person mask";
        }
    }
}

// Each instance starts two workers; with several layers they would compete
// with the host's own render and decoder threads as equals. They run below
// the priority of the thread that created them.
TEST_F(SubjectThroughHostTest, TheWorkersRunBelowTheHostsPriority) {
    warmUp();
    const std::set<int> before = settledThreadIds();
    Session session;
    open(session, uniformPicture(64, 36, 120), 64, 36, {{"Person", personValue(PersonMode::Auto)}});
    int person = -1;
    int depth = -1;
    for (int frame = 0; frame < 50 && (person < 0 || depth < 0); ++frame) {
        if (frame > 0) std::this_thread::sleep_for(kFrameInterval);
        present(session);
        const std::set<int> now = threadIds();
        person = newThread(now, before, contract::kPersonWorkerThreadName);
        depth = newThread(now, before, contract::kDepthWorkerThreadName);
    }
    ASSERT_GE(person, 0);
    ASSERT_GE(depth, 0);
    // A worker lowers itself as it starts; give it that moment.
    const int host = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    const int expected = std::min(19, host + fx::kWorkerNiceIncrease);
    for (int attempt = 0; attempt < 100 && (niceOf(person) != expected || niceOf(depth) != expected); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(niceOf(person), expected) << "the person worker, beside a host thread at nice " << host;
    EXPECT_EQ(niceOf(depth), expected) << "the depth worker, beside a host thread at nice " << host;
    close(session);
}

TEST_F(SubjectThroughHostTest, TheMaskIsTheInputsAlphaWhenTheModeOrACutOutAsksForIt) {
    struct Case {
        const char* label;
        const char* file;
        PersonMode person;
        int textureWidth, textureHeight;  // 0: the picture's own size
        int outputWidth, outputHeight;    // 0: the picture's own size
        bool fromFirstFrame;              // Auto switches only once a result tells it the input is cut out
    };
    const Case cases[] = {
        {"Input Alpha", "a01", PersonMode::InputAlpha, 0, 0, 0, 0, true},
        {"Input Alpha, picture inside a larger texture", "a02", PersonMode::InputAlpha, 1024, 512, 0, 0, true},
        {"Input Alpha, half-size output", "a03", PersonMode::InputAlpha, 0, 0, 426, 240, true},
        {"Auto on a cut-out", "a01", PersonMode::Auto, 0, 0, 0, 0, false},
        {"Auto on a cut-out, half-size output", "a03", PersonMode::Auto, 0, 0, 426, 240, false},
    };
    for (const Case& c : cases) {
        host::Image cutout;
        LOAD_SHARED_OR_SKIP(std::string("alpha/") + c.file + "_person_cutout_rgba.png", cutout);
        host::RenderOptions options;
        options.textureWidth = c.textureWidth;
        options.textureHeight = c.textureHeight;
        options.width = c.outputWidth;
        options.height = c.outputHeight;
        options.params = {{"Person", personValue(c.person)}};
        const host::StillResult result = renderAwaitingMask(cutout, options);
        if (c.fromFirstFrame) {
            EXPECT_EQ(result.framesRendered, 1) << c.label;
        } else {
            EXPECT_GT(result.framesRendered, 1) << c.label << ": a result cannot exist on the first frame";
        }
        const host::Image& mask = result.textures[0].picture;
        const int expectedWidth = c.outputWidth > 0 ? c.outputWidth : cutout.width;
        const int expectedHeight = c.outputHeight > 0 ? c.outputHeight : cutout.height;
        ASSERT_EQ(mask.width, expectedWidth) << c.label;
        ASSERT_EQ(mask.height, expectedHeight) << c.label;
        const std::vector<double> alpha = alphaAtMaskSize(cutout, mask.width, mask.height);
        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t p = 0; p < alpha.size(); ++p) {
            const double difference = std::abs(mask.rgba[p * 4] - alpha[p]);
            if (difference > worst) {
                worst = difference;
                worstAt = p;
            }
        }
        EXPECT_LE(worst, 2.0) << c.label << ": mask " << int{mask.rgba[worstAt * 4]} << ", alpha " << alpha[worstAt]
                              << " at " << worstAt % mask.width << "," << worstAt / mask.width;
    }
}

TEST_F(SubjectThroughHostTest, FramesReturnWhileTheSubjectWorkerComputesAndDestroyingTheInstanceEndsIt) {
    warmUp();
    struct Case {
        const char* label;
        bool awaitComputingWorker;  // else destroy right after Auto's first frame, the worker just started
    };
    const Case cases[] = {{"after the first frame", false}, {"with the worker inside its network", true}};
    for (const Case& c : cases) {
        const std::set<int> threadsBefore = settledThreadIds();
        const int namesBefore = liveGlNames();
        // Whole Frame starts only the depth worker; the thread that Auto
        // adds next is the subject worker.
        Session session;
        open(session, uniformPicture(160, 90, 120), 160, 90, {{"Person", personValue(PersonMode::WholeFrame)}});
        present(session);
        const std::set<int> withDepth = threadIds();
        ASSERT_TRUE(plugin->setParameter(session.instance, static_cast<uint32_t>(plugin->parameterIndex("Person")),
                                         personValue(PersonMode::Auto)));
        present(session);
        const int subjectWorker = awaitNewThread(withDepth, contract::kPersonWorkerThreadName);
        ASSERT_GE(subjectWorker, 0) << c.label << ": Auto started no single new thread";
        if (c.awaitComputingWorker) {
            // A frame call that begins and ends while the subject worker stays
            // inside its network: the render thread did not wait for it.
            SlowedThread slowedWorker(subjectWorker);
            ASSERT_EQ(slowedWorker.failure, "") << "cannot slow the subject worker down";
            bool frameDuringNetwork = false;
            for (int frame = 2; !frameDuringNetwork && frame < 300; ++frame) {
                std::this_thread::sleep_for(kFrameInterval);
                const bool computingBefore = isComputing(subjectWorker);
                present(session);
                frameDuringNetwork = computingBefore && isRunning(subjectWorker);
            }
            EXPECT_TRUE(frameDuringNetwork) << "no frame returned while the subject worker was computing";
        }
        close(session);  // the worker is still inside its network: it finishes, then joins
        EXPECT_EQ(liveGlNames(), namesBefore) << c.label;
        EXPECT_EQ(threadCountSettledAt(static_cast<int>(threadsBefore.size())), static_cast<int>(threadsBefore.size()))
            << c.label;
    }
}

}  // namespace
