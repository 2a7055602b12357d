#include "viewer/ViewerOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

using Args = std::vector<std::string>;

TEST(ViewerOptions, ValuesInBothSpellingsAndTheEndOfOptions) {
    ViewerOptions o;
    std::string error;
    ASSERT_EQ(parseViewerArgs({"m.obj", "--output=a.png", "--size", "1280x720", "--azimuth=-30",
                               "--elevation", "10", "--distance=4.5", "--light", "90,30", "--outlines=off",
                               "--uv-scale", "2"},
                              o, error),
              ViewerCommand::Run)
        << error;
    EXPECT_EQ(o.model, "m.obj");
    EXPECT_EQ(o.output, "a.png");
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 720);
    EXPECT_FLOAT_EQ(o.azimuth, -30.0f);
    EXPECT_FLOAT_EQ(o.elevation, 10.0f);
    EXPECT_FLOAT_EQ(o.distance, 4.5f);
    EXPECT_TRUE(o.lightGiven);
    EXPECT_FLOAT_EQ(o.lightAzimuth, 90.0f);
    EXPECT_FLOAT_EQ(o.lightElevation, 30.0f);
    EXPECT_FALSE(o.outlines);
    EXPECT_FLOAT_EQ(o.uvScale, 2.0f);

    ViewerOptions dashed;
    ASSERT_EQ(parseViewerArgs({"--", "--help"}, dashed, error), ViewerCommand::Run);
    EXPECT_EQ(dashed.model, "--help");  // a model named like an option

    ViewerOptions gif;
    ASSERT_EQ(parseViewerArgs({"m.obj", "--output", "turn.GIF"}, gif, error), ViewerCommand::Run);
    EXPECT_TRUE(gif.gif);
    EXPECT_EQ(gif.turntable, 36);
}

TEST(ViewerOptions, HelpVersionAndUsageErrors) {
    struct Case {
        Args args;
        ViewerCommand expected;
    };
    const std::vector<Case> cases = {
        {{"--help"}, ViewerCommand::Help},
        {{"m.obj", "-h"}, ViewerCommand::Help},
        {{"--version"}, ViewerCommand::Version},
        {{}, ViewerCommand::UsageError},
        {{"a.obj", "b.obj"}, ViewerCommand::UsageError},
        {{"m.obj", "--bogus"}, ViewerCommand::UsageError},
        {{"m.obj", "--output"}, ViewerCommand::UsageError},
        {{"m.obj", "--output="}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--size", "0x10"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--size", "100x"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--size", "16385x10"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--size", "+1x10"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--elevation", "90"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--azimuth", "nan"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--distance", "0"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--light", "10"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--outlines", "yes"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "a.png", "--uv-scale", "-1"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "f%03d.png", "--turntable", "0"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "f.png", "--turntable", "8"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "f%s%03d.png", "--turntable", "8"}, ViewerCommand::UsageError},
        {{"m.obj", "--turntable", "8"}, ViewerCommand::UsageError},
        {{"m.obj", "--output", "f%03d.png", "--turntable", "8"}, ViewerCommand::Run},
        {{"m.obj"}, ViewerCommand::Run},
    };
    for (const Case& c : cases) {
        ViewerOptions o;
        std::string error;
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(parseViewerArgs(c.args, o, error), c.expected) << shown;
        EXPECT_EQ(error.empty(), c.expected != ViewerCommand::UsageError) << shown << error;
    }
}

TEST(ViewerOptions, FramePatternsTakeExactlyOneZeroPaddedField) {
    struct Case {
        const char* pattern;
        const char* frame7;  // null: refused
    };
    const Case cases[] = {
        {"frames/%03d.png", "frames/007.png"},
        {"%01d.png", "7.png"},
        {"%1d.png", nullptr},
        {"a%09db", "a000000007b"},
        {"%d.png", nullptr},
        {"%3d.png", nullptr},
        {"%00d.png", nullptr},
        {"%03d%03d.png", nullptr},
        {"%03d%n.png", nullptr},
        {"%%03d.png", nullptr},
        {"%03s.png", nullptr},
        {"f.png", nullptr},
        {"%0", nullptr},
        {"%03", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(validFramePattern(c.pattern), c.frame7 != nullptr) << c.pattern;
        EXPECT_EQ(expandFramePattern(c.pattern, 7, out), c.frame7 != nullptr) << c.pattern;
        if (c.frame7) {
            EXPECT_EQ(out, c.frame7);
        }
    }
    std::string wide;
    ASSERT_TRUE(expandFramePattern("%02d", 1234, wide));
    EXPECT_EQ(wide, "1234");  // more digits than the field: all of them
    EXPECT_FALSE(expandFramePattern("%02d", -1, wide));
}

}  // namespace
}  // namespace nv
