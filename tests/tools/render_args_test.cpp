/*
 * Hands argument lists straight to the render command's parser and checks either the fields it
 * fills in or the error text it returns. No process is started and the named files need not exist,
 * since parsing looks only at the words. The lists begin with the first real argument, without the
 * program's name. Accepted command lines are checked field by field, while refused ones sit in a
 * table that pairs each with a piece of text its message must contain. Apart from the help and
 * list pair, each parse gets a fresh result and a fresh error string.
 */
#include "render_args.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(RenderArgs, FullCommandLine) {
    render::RenderArgs args;
    std::string error;
    // The second --set has blanks around the name and the value: the outer ones must be dropped,
    // while the one inside "Room Detail" belongs to the name.
    ASSERT_TRUE(render::parseRenderArgs({"in.jpg", "-o", "out.png", "--set", "Near=0.7", "--set", " Room Detail = 0.25 ",
                                         "--frames", "12", "--interval-ms", "40", "--size", "160x120", "--plugin",
                                         "/x/p.so"},
                                        args, error))
        << error;
    EXPECT_EQ(args.inputPath, "in.jpg");
    EXPECT_EQ(args.outputPath, "out.png");
    EXPECT_EQ(args.pluginPath, "/x/p.so");
    // The size is asserted first because indexing a shorter vector would be undefined behaviour.
    ASSERT_EQ(args.params.size(), 2u);
    // Parameters keep the order of the command line. The extra parentheses are needed because the
    // preprocessor would otherwise split the macro's argument at the commas inside the angle
    // brackets and braces.
    EXPECT_EQ(args.params[0], (std::pair<std::string, float>{"Near", 0.7f}));
    EXPECT_EQ(args.params[1], (std::pair<std::string, float>{"Room Detail", 0.25f}));
    EXPECT_EQ(args.frames, 12);
    EXPECT_EQ(args.intervalMs, 40);
    EXPECT_EQ(args.width, 160);
    EXPECT_EQ(args.height, 120);
}

TEST(RenderArgs, DefaultsWhenOnlyInputAndOutputAreGiven) {
    render::RenderArgs args;
    std::string error;
    // The output option stands before the input here, so the input must be recognised by being no
    // option's value, not by coming first.
    ASSERT_TRUE(render::parseRenderArgs({"-o", "out.png", "in.png"}, args, error)) << error;
    EXPECT_EQ(args.frames, 1);
    EXPECT_EQ(args.intervalMs, 0);
    // Zero stands for no size given; the command then renders at the input's own size.
    EXPECT_EQ(args.width, 0);
    EXPECT_EQ(args.height, 0);
    EXPECT_TRUE(args.pluginPath.empty());
    EXPECT_TRUE(args.params.empty());
    EXPECT_EQ(args.waitMs, render::kDefaultWaitMs);
    EXPECT_TRUE(args.depthOutPath.empty());
}

TEST(RenderArgs, DepthPictureAndWaitLimit) {
    // These are the two ends of the accepted range, both included. Their neighbours -1 and 600001
    // are in the table of refused lines below.
    for (const char* waitMs : {"0", "600000"}) {
        render::RenderArgs args;
        std::string error;
        ASSERT_TRUE(render::parseRenderArgs({"in.png", "--depth-out", "d.png", "-o", "o.png", "--wait-ms", waitMs},
                                            args, error))
            << error;
        EXPECT_EQ(args.depthOutPath, "d.png");
        EXPECT_EQ(args.outputPath, "o.png");
        EXPECT_EQ(args.waitMs, std::stoi(waitMs));
    }
}

TEST(RenderArgs, HelpAndListNeedNoPictures) {
    render::RenderArgs args;
    std::string error;
    ASSERT_TRUE(render::parseRenderArgs({"--help"}, args, error)) << error;
    EXPECT_TRUE(args.showHelp);
    // The same struct goes through a second parse, so only the flag that belongs to this command
    // line is looked at. Neither line names an input or an output, which an ordinary render must
    // have.
    ASSERT_TRUE(render::parseRenderArgs({"--list", "--plugin", "p.so"}, args, error)) << error;
    EXPECT_TRUE(args.listParameters);
}

TEST(RenderArgs, BadCommandLinesNameTheirFault) {
    struct Case {
        Args args;
        const char* errorPart;
    };
    // Some rows sit just past a rule. "Near=1e99" is a well-formed number but exceeds the largest
    // float, about 3.4e38, so it counts as not finite. "Near=0.5x" and "16x12x3" begin well and
    // are refused for what follows. An empty --wait-ms value is a value that is no number, unlike
    // the row where the value is missing altogether.
    const Case cases[] = {
        {{"in.png"}, "-o"},
        {{"-o", "out.png"}, "input"},
        {{"in.png", "-o"}, "-o needs a value"},
        {{"in.png", "more.png", "-o", "o.png"}, "more.png"},
        {{"in.png", "-o", "o.png", "--bogus", "1"}, "--bogus"},
        {{"in.png", "-o", "o.png", "--set", "Near"}, "Name=value"},
        {{"in.png", "-o", "o.png", "--set", "=0.5"}, "Name=value"},
        {{"in.png", "-o", "o.png", "--set", "Near="}, "not a finite number"},
        {{"in.png", "-o", "o.png", "--set", "Near=0.5x"}, "not a finite number"},
        {{"in.png", "-o", "o.png", "--set", "Near=nan"}, "not a finite number"},
        {{"in.png", "-o", "o.png", "--set", "Near=inf"}, "not a finite number"},
        {{"in.png", "-o", "o.png", "--set", "Near=1e99"}, "not a finite number"},
        {{"in.png", "-o", "o.png", "--frames", "0"}, "--frames"},
        {{"in.png", "-o", "o.png", "--frames", "3.5"}, "--frames"},
        {{"in.png", "-o", "o.png", "--interval-ms", "-1"}, "--interval-ms"},
        {{"in.png", "-o", "o.png", "--size", "160"}, "--size"},
        {{"in.png", "-o", "o.png", "--size", "0x120"}, "--size"},
        {{"in.png", "-o", "o.png", "--size", "160x"}, "--size"},
        {{"in.png", "-o", "o.png", "--size", "160x-4"}, "--size"},
        {{"in.png", "-o", "o.png", "--size", "99999x10"}, "--size"},
        {{"in.png", "-o", "o.png", "--size", "16x12x3"}, "--size"},
        {{"in.png", "-o", "o.png", "--wait-ms", "-1"}, "--wait-ms wants a whole number from 0 to 600000"},
        {{"in.png", "-o", "o.png", "--wait-ms", "600001"}, "--wait-ms"},
        {{"in.png", "-o", "o.png", "--wait-ms", "2.5"}, "--wait-ms"},
        {{"in.png", "-o", "o.png", "--wait-ms", "soon"}, "'soon'"},
        {{"in.png", "-o", "o.png", "--wait-ms", ""}, "--wait-ms"},
        {{"in.png", "-o", "o.png", "--wait-ms"}, "--wait-ms needs a value"},
        {{"in.png", "-o", "o.png", "--depth-out"}, "--depth-out needs a value"},
        {{"in.mp4", "-o", "o.mp4", "--codec", "vp9"}, "--codec wants h264 or prores, got 'vp9'"},
        {{"in.mp4", "-o", "o.mkv", "--codec", "prores"}, "--codec prores writes a .mov, and 'o.mkv' is not one"},
        {{"in.mp4", "-o", "o_%04d.png", "--codec", "h264"}, "--codec is for video files"},
        {{"in.png", "-o", "o.png", "--codec", "h264"}, "--codec are for clips"},
    };
    for (const Case& c : cases) {
        render::RenderArgs args;
        std::string error;
        std::string line;
        // The words are joined only for the failure message, so that it shows which command line
        // went wrong.
        for (const std::string& arg : c.args) line += arg + " ";
        // EXPECT lets the loop go on, so one run reports all the rows that fail.
        EXPECT_FALSE(render::parseRenderArgs(c.args, args, error)) << line;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << line << "-> " << error;
    }
}

TEST(RenderArgs, CodecOfAVideoFile) {
    struct Case {
        Args args;
        render::VideoCodec codec;
    };
    // H.264 is the choice when no codec is named, and it may also go into a .mov. The last row
    // shows that the ending is compared without regard to case, as ProRes is accepted for "o.MOV".
    const Case cases[] = {
        {{"in.mp4", "-o", "o.mp4"}, render::VideoCodec::H264},
        {{"in.mp4", "-o", "o.mov", "--codec", "h264"}, render::VideoCodec::H264},
        {{"in.mp4", "-o", "o.MOV", "--codec", "prores"}, render::VideoCodec::ProRes4444},
    };
    for (const Case& c : cases) {
        render::RenderArgs args;
        std::string error;
        // The third word is the output path in each row, which is enough to tell the rows apart in
        // a failure.
        ASSERT_TRUE(render::parseRenderArgs(c.args, args, error)) << c.args[2] << ": " << error;
        EXPECT_EQ(args.codec, c.codec) << c.args[2];
    }
}

// The lower-case form is covered by the full command line above; this calls the size parser
// directly with the capital.
TEST(RenderArgs, SizeAcceptsEitherCaseOfX) {
    int width = 0;
    int height = 0;
    std::string error;
    ASSERT_TRUE(render::parseSize("64X48", width, height, error)) << error;
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
}

}  // namespace
