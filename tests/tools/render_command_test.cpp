// qorfx-render driven as a user would, against the stand-in plugin.
#include "tests/support/harness.h"

#include <cstdio>

namespace {

using hosttest::CommandResult;
using hosttest::makePattern;
using hosttest::runCommand;
using hosttest::tempPath;

const std::string kRender = QORFX_RENDER_EXE;
const std::string kFake = QORFX_FAKE_PLUGIN;
// The stand-in plugin keeps no depth map: a render that waited for one would
// only run out the default limit.
const std::string kNoWait = "--wait-ms";

// Gives each test its own small input picture and an output path. The framework builds a new
// fixture object for each test, so the paths are made afresh and the tests share no files.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // If this fails, the framework skips the test body, so no test runs against an input that
        // was never written.
        ASSERT_TRUE(host::savePng(inputPath, makePattern(12, 10), error)) << error;
    }
    void TearDown() override {
        // This runs after a failed test too. Removing a file that does not exist only returns an
        // error, so tests that produce no output need no special case.
        std::remove(inputPath.c_str());
        std::remove(outputPath.c_str());
    }
    // Members are initialised before SetUp runs, which already needs this path to write the
    // picture.
    std::string inputPath = tempPath("cli_in", ".png");
    std::string outputPath = tempPath("cli_out", ".png");
};

TEST_F(RenderCommand, RendersAndReportsWhatItDid) {
    // kNoWait holds only the option's name, so the "0" after it is its value. The size is exactly
    // twice the 12 x 10 input, which lets the output be checked pixel by pixel.
    const CommandResult result = runCommand({kRender, inputPath, "-o", outputPath, "--plugin", kFake, kNoWait, "0",
                                             "--set", "Gamma=2", "--size", "24x20", "--frames", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("rendered"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("24x20"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Gamma=2"), std::string::npos) << result.output;
    host::Image output;
    std::string error;
    ASSERT_TRUE(host::loadImage(outputPath, output, error)) << error;
    ASSERT_EQ(output.width, 24);
    ASSERT_EQ(output.height, 20);
    const host::Image input = makePattern(12, 10);
    // Each input pixel must fill a 2 x 2 block: output (5, 3) reads input (2, 1). The match is
    // exact, so blending between neighbours would fail. Only blue is compared here; the next test
    // compares all four channels.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(hosttest::channel(output, x, y, 2), hosttest::channel(input, x / 2, y / 2, 2))
                << "(" << x << "," << y << ")";
}

TEST_F(RenderCommand, DefaultSizeIsTheInputSize) {
    const CommandResult result = runCommand({kRender, inputPath, "-o", outputPath, "--plugin", kFake, kNoWait, "0"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    host::Image output;
    std::string error;
    ASSERT_TRUE(host::loadImage(outputPath, output, error)) << error;
    // The vectors are compared whole, so their length must match as well as each byte, alpha
    // included.
    EXPECT_EQ(output.rgba, makePattern(12, 10).rgba);
}

TEST_F(RenderCommand, ListPrintsTheParameters) {
    // Listing needs the plugin but no input or output picture.
    const CommandResult result = runCommand({kRender, "--list", "--plugin", kFake});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const char* name : {"Alpha", "Beta Two", "Gamma"})
        EXPECT_NE(result.output.find(name), std::string::npos) << result.output;
}

TEST_F(RenderCommand, BadInvocationsFailWithReasonAndExitCode) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string messagePart;
    };
    const std::string missing = "/nonexistent/qorfx/in.png";
    const Case cases[] = {
        {{inputPath, "-o", outputPath, "--plugin", kFake, "--set", "Nope=1"}, 2, "unknown parameter 'Nope'"},
        {{inputPath, "-o", outputPath, "--plugin", kFake, "--set", "Alpha"}, 2, "Name=value"},
        {{inputPath, "-o", outputPath, "--plugin", kFake, "--size", "10x0"}, 2, "--size"},
        {{inputPath, "-o", outputPath, "--plugin", kFake, "--frames", "-2"}, 2, "--frames"},
        {{inputPath, "--plugin", kFake}, 2, "-o"},
        {{missing, "-o", outputPath, "--plugin", kFake}, 1, missing},
        {{inputPath, "-o", outputPath, "--plugin", "/nonexistent/qorfx/p.so"}, 1, "/nonexistent/qorfx/p.so"},
        {{inputPath, "-o", "/nonexistent/qorfx/out.png", "--plugin", kFake, kNoWait, "0"},
         1,
         "/nonexistent/qorfx/out.png"},
        {{inputPath, "-o", outputPath, "--plugin", kFake, "--set", "Beta Two=1"}, 1, "frame 0 failed"},
    };
    for (const Case& c : cases) {
        // The program's path has to come first, followed by the row's own arguments.
        std::vector<std::string> command{kRender};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const CommandResult result = runCommand(command);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.messagePart << ": " << result.output;
        EXPECT_NE(result.output.find(c.messagePart), std::string::npos) << result.output;
        // "rendered" is the word a successful run reports, as the first test checks, so a failed
        // run must not print it.
        EXPECT_EQ(result.output.find("rendered"), std::string::npos) << result.output;
    }
}

TEST_F(RenderCommand, DepthOutWithoutADepthMapFailsAndWritesNothing) {
    const std::string depthPath = tempPath("cli_depth", ".png");
    // A limit of 30 ms makes the command really wait for a depth map and give up, while keeping
    // the test short. With the default limit the same result would take longer to arrive.
    const CommandResult result = runCommand(
        {kRender, inputPath, "-o", outputPath, "--plugin", kFake, kNoWait, "30", "--depth-out", depthPath});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // Two messages are expected: one when the wait runs out, and one naming the picture that could
    // not be written.
    EXPECT_NE(result.output.find("still no depth map"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("no depth map to write to " + depthPath), std::string::npos) << result.output;
    // The file must not exist at all, not even empty, so that nobody takes it for a depth picture.
    EXPECT_EQ(std::fopen(depthPath.c_str(), "rb"), nullptr);
}

}  // namespace
