/*
 * Checks writePng and readPngRgb, mostly by writing a small image and reading it back. Whether 1,
 * 3 or 4 channels went in, the reader gives three bytes per pixel with the top row first. The
 * other tests cover the write options and the refusals, which return false and can explain
 * themselves through the problem string.
 */
#include "resources/Png.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace nv {
namespace {

TEST(Png, WritesEachFormatAndReadsItBackAsRgb) {
    TempDir dir;
    // A 3 x 2 image: distinct values per pixel so row order and channels show.
    struct Case {
        uint32_t channels;
        // Holds 3 x 2 x channels bytes, so 6 for grey and 18 for RGB.
        std::vector<uint8_t> pixels;
        // What the reader should return: a grey value of 50 comes back as 50, 50, 50.
        std::vector<uint8_t> rgb;
    };
    const std::vector<Case> cases = {
        {1,
         {0, 50, 100, 150, 200, 250},
         {0, 0, 0, 50, 50, 50, 100, 100, 100, 150, 150, 150, 200, 200, 200, 250, 250, 250}},
        {3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        std::string problem;
        // Both cases use the same name, so the second also shows that the default options replace
        // an existing file.
        ASSERT_TRUE(writePng("a.png", 3, 2, c.channels, c.pixels.data(), PngWriteOptions(), &problem))
            << problem;
        PngImage back;
        ASSERT_TRUE(readPngRgb("a.png", back, &problem)) << problem;
        EXPECT_EQ(back.width, 3u);
        EXPECT_EQ(back.height, 2u);
        EXPECT_EQ(back.pixels, c.rgb);
    }
}

TEST(Png, OpaqueRgbaKeepsItsColours) {
    TempDir dir;
    // Both alpha values are 255; the reader drops them, turning 8 bytes into 6.
    const uint8_t px[8] = {10, 20, 30, 255, 40, 50, 60, 255};
    ASSERT_TRUE(writePng("a.png", 2, 1, 4, px));
    PngImage back;
    ASSERT_TRUE(readPngRgb("a.png", back));
    EXPECT_EQ(back.pixels, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
}

TEST(Png, BottomUpRowsAreFlipped) {
    TempDir dir;
    const uint8_t px[6] = {1, 1, 1, 9, 9, 9};  // 1 x 2 grey-ish RGB, last image row first
    PngWriteOptions o;
    o.bottomUp = true;
    ASSERT_TRUE(writePng("a.png", 1, 2, 3, px, o));
    PngImage back;
    ASSERT_TRUE(readPngRgb("a.png", back));
    EXPECT_EQ(back.pixels, (std::vector<uint8_t>{9, 9, 9, 1, 1, 1}));
}

TEST(Png, ExclusiveNeverReplacesAFile) {
    TempDir dir;
    // The old content is not a PNG, so any write to the file would change what is read back.
    dir.write("a.png", "keep");
    const uint8_t px[3] = {0, 0, 0};
    PngWriteOptions o;
    o.exclusive = true;
    std::string problem;
    EXPECT_FALSE(writePng("a.png", 1, 1, 3, px, o, &problem));
    EXPECT_EQ(problem, "file exists");
    EXPECT_EQ(dir.read("a.png"), "keep");
    o.exclusive = false;
    EXPECT_TRUE(writePng("a.png", 1, 1, 3, px, o));
    EXPECT_NE(dir.read("a.png"), "keep");
}

TEST(Png, RefusesWhatCannotBeWritten) {
    TempDir dir;
    const uint8_t px[4] = {0, 0, 0, 0};
    std::string problem;
    EXPECT_FALSE(writePng("a.png", 0, 1, 3, px, PngWriteOptions(), &problem));
    EXPECT_EQ(problem, "empty image");
    EXPECT_FALSE(writePng("a.png", 1, 1, 2, px, PngWriteOptions(), &problem));
    EXPECT_EQ(problem, "unsupported pixel format");
    // Missing folders are not created on the way; the write fails instead.
    EXPECT_FALSE(writePng("no/such/folder/a.png", 1, 1, 3, px, PngWriteOptions(), &problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(writePng("", 1, 1, 3, px, PngWriteOptions(), &problem));
}

TEST(Png, ReadingRefusesWhatIsNotAPng) {
    TempDir dir;
    dir.write("bad.png", "not a picture at all");
    PngImage img;
    std::string problem;
    EXPECT_FALSE(readPngRgb("bad.png", img, &problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(readPngRgb("missing.png", img, &problem));
    // Neither failed read has given the image a size.
    EXPECT_EQ(img.width, 0u);
}

}  // namespace
}  // namespace nv
