// qorfx-render on clips, driven as a user would, against the stand-in plugin
// (which copies its input): what comes out, and every way it must refuse.
#include "tests/support/clip_fixtures.h"
#include "tests/support/harness.h"

#include "host/clip_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

using hosttest::ClipFacts;
using hosttest::ClipSpec;
using hosttest::CommandResult;
using hosttest::runCommand;

const std::string kRender = QORFX_RENDER_EXE;
const std::string kFake = QORFX_FAKE_PLUGIN;

// Every test works in a folder of its own, so "nothing left behind" can be
// checked by listing it.
class ClipCommand : public ::testing::Test {
protected:
    void SetUp() override {
        folder = hosttest::tempPath("clips", "");
        // mkdir fails if the folder already exists, so a leftover folder stops the test here
        // instead of adding its files to the listing.
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    }
    void TearDown() override { runCommand({"rm", "-rf", folder}); }

    std::string in(const std::string& name) const { return folder + "/" + name; }

    // Names come back sorted, because readdir promises no order and the tests compare whole lists.
    // Dot entries are skipped, except those containing ".partial", so that a hidden unfinished
    // output still counts as left behind.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) return names;
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' || std::string(entry->d_name).find(".partial") != std::string::npos)
                names.push_back(entry->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    void makeClip(const std::string& name, const ClipSpec& clip) {
        std::string error;
        ASSERT_TRUE(hosttest::writeTestClip(in(name), clip, error)) << error;
    }

    // Takes the arguments by value, so adding the executable in front and the plugin at the end
    // leaves the caller's list as it was.
    CommandResult render(std::vector<std::string> args) const {
        args.insert(args.begin(), kRender);
        args.insert(args.end(), {"--plugin", kFake});
        return runCommand(args);
    }

    std::string folder;
};

// Uses EXPECT because gtest's ASSERT macros need a void function. After a failed read the test
// goes on with whatever the facts hold. probeFrame picks the frame whose centre colour is
// reported.
ClipFacts factsOf(const std::string& path, int probeFrame = 0) {
    ClipFacts facts;
    std::string error;
    EXPECT_TRUE(hosttest::readClipFacts(path, probeFrame, facts, error)) << error;
    return facts;
}

void expectColourOfFrame(const ClipFacts& facts, int frame) {
    uint8_t expected[3];
    hosttest::frameColour(frame, expected);
    // Lossy encoding shifts colours a little, so an expected 100 passes from 88 to 112.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(facts.middleRgb[c], expected[c], 12) << "frame " << frame << " channel " << c;
}

TEST_F(ClipCommand, VideoComesOutWithEveryFrameInOrderAndItsTiming) {
    // The spec reads as frames, frames per second, width, height and whether there is sound: here
    // 12 frames at 10 fps, or 1.2 s.
    makeClip("in.mkv", {12, 10, 64, 48, false});
    const CommandResult result = render({in("in.mkv"), "-o", in("out.mp4")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("12 frames"), std::string::npos) << result.output;
    const ClipFacts input = factsOf(in("in.mkv"));
    // Probes the first frame, one in the middle and the last, so a shift at either end shows.
    for (int probe : {0, 5, 11}) {
        const ClipFacts output = factsOf(in("out.mp4"), probe);
        EXPECT_EQ(output.videoCodec, "h264");
        EXPECT_EQ(output.videoFrames, 12);
        // Cross-multiplied, so the same rate written in other terms still matches: 10/1 and 20/2
        // both give 20.
        EXPECT_EQ(output.rateNumerator * input.rateDenominator, input.rateNumerator * output.rateDenominator);
        // A frame lasts 0.1 s here, so the tolerance is far too small to hide a lost or doubled
        // one.
        EXPECT_NEAR(output.durationSeconds, input.durationSeconds, 0.011);
        expectColourOfFrame(output, probe);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"in.mkv", "out.mp4"}));
}

TEST_F(ClipCommand, AudioIsCopiedWhereTheContainerTakesIt) {
    makeClip("in.mkv", {10, 10, 64, 48, true});
    const ClipFacts input = factsOf(in("in.mkv"));
    // The rest of the test depends on the sound being 16-bit PCM, so the fixture's codec is
    // checked before anything is rendered.
    ASSERT_EQ(input.audioCodec, "pcm_s16le");

    // Resizing forces the picture to change while the sound must not: the same packet count and
    // byte total show that it was passed on rather than encoded again.
    CommandResult result = render({in("in.mkv"), "-o", in("out.mkv"), "--size", "32x24"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const ClipFacts copied = factsOf(in("out.mkv"));
    EXPECT_EQ(copied.audioCodec, "pcm_s16le");
    EXPECT_EQ(copied.audioPackets, input.audioPackets);
    EXPECT_EQ(copied.audioBytes, input.audioBytes);
    EXPECT_EQ(copied.width, 32);

    // ProRes in a mov carries it the same way.
    result = render({in("in.mkv"), "-o", in("out.mov"), "--codec", "prores"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const ClipFacts prores = factsOf(in("out.mov"));
    EXPECT_EQ(prores.videoCodec, "prores");
    EXPECT_EQ(prores.videoFrames, 10);
    EXPECT_EQ(prores.audioCodec, "pcm_s16le");
    EXPECT_EQ(prores.audioBytes, input.audioBytes);

    // mp4 takes no 16-bit PCM: the picture still comes out, and the user is told.
    result = render({in("in.mkv"), "-o", in("out.mp4")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("audio cannot go into this container"), std::string::npos) << result.output;
    EXPECT_EQ(factsOf(in("out.mp4")).audioCodec, "");
    EXPECT_EQ(factsOf(in("out.mp4")).videoFrames, 10);
}

TEST_F(ClipCommand, PictureSequenceInAndOut) {
    for (int i = 1; i <= 5; ++i) {
        host::Image picture = hosttest::makePattern(40, 30);
        picture.rgba[0] = static_cast<uint8_t>(i);  // frames differ
        char name[64];
        std::snprintf(name, sizeof name, "f_%03d.png", i);
        std::string error;
        ASSERT_TRUE(host::savePng(in(name), picture, error)) << error;
    }
    // Input and output use different digit counts, which shows that the output follows its own
    // pattern. Both number from 1.
    const CommandResult result = render({in("f_%03d.png"), "-o", in("o_%04d.png"), "--fps", "12"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("12.000 fps"), std::string::npos) << result.output;
    const std::vector<std::string> expected{"f_001.png", "f_002.png", "f_003.png", "f_004.png", "f_005.png",
                                            "o_0001.png", "o_0002.png", "o_0003.png", "o_0004.png", "o_0005.png"};
    EXPECT_EQ(files(), expected);
    host::Image last;
    std::string error;
    ASSERT_TRUE(host::loadImage(in("o_0005.png"), last, error)) << error;
    EXPECT_EQ(last.width, 40);
    EXPECT_EQ(last.rgba[0], 5);
}

TEST_F(ClipCommand, ListParamsShowsTheHostsViewAndListIsTheSame) {
    const CommandResult listed = render({"--list-params"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    for (const char* part : {"Alpha", "Beta Two", "Gamma", "slider", "switch", "option", "default", "options:"})
        EXPECT_NE(listed.output.find(part), std::string::npos) << part << " in " << listed.output;
    EXPECT_EQ(render({"--list"}).output, listed.output);
}

TEST_F(ClipCommand, OptionsAreSetByTheirNames) {
    makeClip("in.mkv", {2, 10, 64, 48, false});
    const CommandResult listed = render({"--list-params"});
    // The stand-in's Gamma options are named and valued by the plugin; take
    // the last one ("options: A (0), ..., Name (value)").
    const size_t options = listed.output.find("options: ");
    // Cuts out the last name and value. In "options: A (0), B (3)" the last comma is at 14 and the
    // next " (" at 17, so the name is the one character from 16, "B", and the value the one from
    // 19, "3". Searching back from the line's end keeps commas on later lines out.
    ASSERT_NE(options, std::string::npos) << listed.output;
    const size_t lineEnd = listed.output.find('\n', options);
    const size_t lastComma = listed.output.rfind(", ", lineEnd);
    const size_t open = listed.output.find(" (", lastComma);
    const std::string optionName = listed.output.substr(lastComma + 2, open - lastComma - 2);
    const std::string value = listed.output.substr(open + 2, listed.output.find(')', open) - open - 2);
    const CommandResult result = render({in("in.mkv"), "-o", in("out.mp4"), "--set", "Gamma=" + optionName});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Two separate checks: this one covers the value the command reports for the name, the next
    // one the value that arrived in the plugin.
    EXPECT_NE(result.output.find("Gamma=" + value), std::string::npos) << optionName << ": " << result.output;
    EXPECT_NE(result.output.find("set 2 to " + value), std::string::npos) << "reached the plugin: " << result.output;
}

TEST_F(ClipCommand, RefusalsSayWhyExitNonZeroAndLeaveNothing) {
    makeClip("in.mkv", {3, 10, 64, 48, false});
    makeClip("odd.mkv", {2, 10, 63, 47, false});
    {
        std::ofstream junk(in("junk.mp4"), std::ios::binary);
        // Fixed arithmetic instead of random bytes, so the junk is the same on every run.
        for (int i = 0; i < 4000; ++i) junk.put(static_cast<char>((i * 7919) & 0xff));
    }
    ASSERT_EQ(mkdir(in("folder.mp4").c_str(), 0755), 0);
    // A clip with a video stream and not one frame in it.
    {
        // Zero frames, so opening the clip can succeed and the refusal has to come from finding
        // nothing to render.
        ClipSpec empty{0, 10, 64, 48, false};
        std::string error;
        ASSERT_TRUE(hosttest::writeTestClip(in("empty.avi"), empty, error)) << error;
    }
    // The same clip under a FourCC no decoder knows.
    makeClip("unknown.avi", {3, 10, 64, 48, false});
    {
        std::fstream file(in("unknown.avi"), std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The replacement has the same length as the tag, so sizes and offsets stored in the file
        // stay right and the codec is the one thing that changes. The search can resume at the
        // same place because the old tag is gone from there.
        for (size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4", at)) bytes.replace(at, 4, "QZXY");
        // A file stream needs a seek between reading and writing. This one also puts the write at
        // the start, so it replaces the contents instead of adding to them. The stream closes with
        // the block, before the command opens the file.
        file.seekp(0);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A second name for the same clip, so the overwrite refusals below cannot pass by comparing
    // path strings.
    ASSERT_EQ(symlink(in("in.mkv").c_str(), in("link.mkv").c_str()), 0);
    const std::vector<std::string> before = files();

    // messagePart is a fragment that must appear somewhere in the output, so the wording around it
    // may change without breaking the test.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string messagePart;
    };
    // The exit code is checked along with the message: an input that cannot be opened or an output
    // that cannot be written gives 1, a bad --set value or an output that would replace an input
    // gives 2. In the sheet-frames row the clip has 3 frames, so 0 is valid and 3 is the first
    // index past the end.
    const Case cases[] = {
        {{in("missing.mp4"), "-o", in("out.mp4")}, 1, "cannot open '" + in("missing.mp4") + "': No such file"},
        {{in("folder.mp4"), "-o", in("out.mp4")}, 1, "cannot open '" + in("folder.mp4") + "'"},
        {{in("junk.mp4"), "-o", in("out.mp4")}, 1, "cannot open '" + in("junk.mp4") + "' as a clip"},
        {{in("unknown.avi"), "-o", in("out.mp4")}, 1, "unknown video codec (tag QZXY)"},
        {{in("empty.avi"), "-o", in("out.mp4")}, 1, "holds no video frame"},
        {{in("nothing_%03d.png"), "-o", in("out.mp4")}, 1, "cannot open the image sequence"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--set", "Nope=1"}, 2, "unknown parameter 'Nope'"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--set", "Alpha=1.5"}, 2, "Alpha takes 0 to 1"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--set", "Beta Two=-0.1"}, 2, "out of range"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--set", "Gamma=7"}, 2, "Gamma takes 0 to 4.5, or an option's name"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--set", "Gamma=Sideways"}, 2, "no option 'Sideways'"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--set", "Alpha=High"}, 2, "'High' is not a finite number"},
        {{in("in.mkv"), "-o", in("no/such/folder/out.mp4")}, 1, "cannot write '" + in("no/such/folder/out.mp4")},
        {{in("in.mkv"), "-o", in("no/such/o_%03d.png")}, 1, "cannot write"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--sheet", in("no/such/s.png")}, 1, "contact sheet"},
        {{in("in.mkv"), "-o", in("sub/../in.mkv")}, 2, "refusing to overwrite"},
        {{in("link.mkv"), "-o", in("in.mkv")}, 2, "refusing to overwrite"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--sheet", in("link.mkv")}, 2, "refusing to overwrite"},
        {{in("odd.mkv"), "-o", in("out.mp4")}, 1, "even sides"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--sheet", in("s.png"), "--sheet-frames", "0,3"}, 2, "past the end"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--frames", "3"}, 2, "for stills"},
        {{in("in.mkv"), "-o", in("out.png")}, 1, "not a usable picture sequence pattern"},
        {{in("in.mkv"), "-o", in("out.mp4"), "--codec", "prores"}, 2, "--codec prores writes a .mov"},
    };
    // The path sub/../in.mkv leads to the input only while sub exists, so the folder must be there
    // before the cases run.
    ASSERT_EQ(mkdir(in("sub").c_str(), 0755), 0);
    std::vector<std::string> withSub = before;
    withSub.push_back("sub");
    // files() returns sorted names, so the expected list has to be sorted again after the
    // addition.
    std::sort(withSub.begin(), withSub.end());
    for (const Case& c : cases) {
        const CommandResult result = render(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.messagePart << ": " << result.output;
        EXPECT_NE(result.output.find(c.messagePart), std::string::npos) << result.output;
        // A refused run must not also claim to have rendered something.
        EXPECT_EQ(result.output.find("rendered"), std::string::npos) << result.output;
        // Compared inside the loop, so a leftover is reported with the case that made it.
        EXPECT_EQ(files(), withSub) << "left behind by: " << c.messagePart;
    }
}

// The stand-in passes its input's alpha through: ProRes 4444 and a PNG
// sequence keep it, H.264 drops it and the command says so, once, however
// many frames carry it. An opaque clip into H.264 gets no such note.
TEST_F(ClipCommand, AlphaIsKeptOrItsLossIsTold) {
    std::string error;
    ASSERT_TRUE(hosttest::writePatternClip(in("alpha_%03d.png"), {"png", "rgba", 64, 48, 3}, error)) << error;
    makeClip("opaque.mkv", {3, 10, 64, 48, false});
    struct Case {
        const char* input;
        const char* output;
        std::vector<std::string> options;
        int backgroundAlpha;  // as read back
        bool lossTold;
    };
    // The pattern's background alpha is 160. The H.264 rows expect 255, fully opaque, and the note
    // about the loss is due just where the input had alpha to lose.
    const Case cases[] = {
        {"alpha_%03d.png", "prores.mov", {"--codec", "prores"}, 160, false},
        {"alpha_%03d.png", "frames_%03d.png", {}, 160, false},
        {"alpha_%03d.png", "h264.mp4", {}, 255, true},
        {"alpha_%03d.png", "h264.mov", {}, 255, true},
        {"opaque.mkv", "opaque.mp4", {}, 255, false},
    };
    // Stops in mid-sentence on purpose: the search needs this much of the note, not its ending.
    const std::string lossNote = "carries alpha, which H.264 drops; to keep it, write ProRes 4444 (--codec prores";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{in(c.input), "-o", in(c.output)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = render(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const size_t told = result.output.find(lossNote);
        EXPECT_EQ(told != std::string::npos, c.lossTold) << result.output;
        if (told != std::string::npos) {
            // Searching again from one character past the first hit finds a repeat, such as a note
            // printed for each frame.
            EXPECT_EQ(result.output.find(lossNote, told + 1), std::string::npos) << "told once: " << result.output;
        }

        host::ClipReader reader;
        ASSERT_TRUE(reader.open(in(c.output), host::kSequenceFrameRate, error)) << error;
        host::Image frame;
        host::FrameTiming timing;
        int frames = 0;
        // The loop ends both when the clip is finished and when reading fails; the checks on error
        // and on the frame count after it tell the two apart.
        while (reader.next(frame, timing, error)) {
            // The centre of a 64x48 picture, at four bytes a pixel: (24 * 64 + 32) * 4 = 6272.
            const uint8_t* centre = &frame.rgba[(static_cast<size_t>(24) * 64 + 32) * 4];
            uint8_t background[3];
            hosttest::frameColour(frames, background);
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(centre[channel], background[channel], 12) << "frame " << frames << " channel " << channel;
            // Alpha gets a much tighter limit than colour: one step of rounding, so 160 passes
            // from 159 to 161.
            EXPECT_NEAR(centre[3], c.backgroundAlpha, 1) << "frame " << frames;
            ++frames;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(frames, 3);
    }
}

// Ctrl-C part way: the frames done so far make a playable clip under the
// output's own name, nothing partial stays, and the exit code says so.
TEST_F(ClipCommand, InterruptFinishesTheFileWithTheFramesDone) {
    makeClip("long.mkv", {200, 10, 64, 48, false});  // 20 s at live timing
    const std::string log = in("log.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log first and standard error is then duplicated from it. In
    // the other order errors would go to the test's own output. Sharing one open file also keeps
    // the two from writing over each other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const std::string input = in("long.mkv");
    const std::string output = in("cut.mp4");
    std::vector<std::string> args{kRender, input, "-o", output, "--plugin", kFake};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must stay alive and unchanged until the
    // process has been started. The list must end with a null pointer.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Takes the executable's path as given, without a PATH search, and hands on the test's own
    // environment.
    ASSERT_EQ(posix_spawn(&pid, kRender.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // At live timing 1.5 s is about 15 of the 200 frames: past frame 3, which is probed below, and
    // far from the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGINT);
    int status = 0;
    // Waiting collects the exit status and also makes sure the log and the clip are complete
    // before they are read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream logFile(log);
    const std::string printed((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    // The command has to handle the signal and exit by itself; being killed by it would fail here.
    // The code 130 is the shell convention of 128 plus SIGINT's number, 2.
    ASSERT_TRUE(WIFEXITED(status)) << printed;
    EXPECT_EQ(WEXITSTATUS(status), 130) << printed;
    EXPECT_NE(printed.find("interrupted"), std::string::npos) << printed;
    // Index 3 is the fourth frame, so the clip must hold more than 3 frames. Staying below 200
    // proves that the run really was cut short.
    const ClipFacts cut = factsOf(output, 3);
    EXPECT_GT(cut.videoFrames, 3) << printed;
    EXPECT_LT(cut.videoFrames, 200) << printed;
    expectColourOfFrame(cut, 3);
    // The log sits in the same folder, so it belongs in the list.
    EXPECT_EQ(files(), (std::vector<std::string>{"cut.mp4", "log.txt", "long.mkv"}));
}

// Not a terminal: plain lines, one at the end at least, with the totals.
TEST_F(ClipCommand, ProgressWithoutATerminalIsPlainLines) {
    makeClip("in.mkv", {4, 10, 64, 48, false});
    const CommandResult result = render({in("in.mkv"), "-o", in("out.mp4")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("done: 4/4 frames"), std::string::npos) << result.output;
    // A carriage return is how a progress bar goes back to redraw its line, so finding one means
    // terminal output went into a plain log.
    EXPECT_EQ(result.output.find('\r'), std::string::npos) << "no bar redrawn in place";
}

}  // namespace
