// nvtam's pictures hold the bytes the engine uploads.
#include "tools/nvtam/Tam.h"

#include "hatching/HatchTexture.h"
#include "resources/Png.h"
#include "tests/hatching/HatchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace nv {
namespace {

class Tam : public nvtest::GlFixture {
protected:
    // The levels as nvtam makes them: the generator from its first state.
    HatchLevels build(uint32_t size, uint32_t depth, uint32_t k,
                      uint32_t canvases = HatchTexture::kPencilCanvases,
                      LevelRule rule = LevelRule::Thinned) {
        setStrokeRandomState(1);
        HatchLevels levels;
        EXPECT_TRUE(buildHatchLevels(size, depth, k, canvases, rule, levels));
        return levels;
    }
};

TEST_F(Tam, EveryToneAndLevelIsWhatTheEngineUploads) {
    for (LevelRule rule : {LevelRule::Thinned, LevelRule::ToneMatched}) {
        SCOPED_TRACE(levelRuleName(rule));
        uploads.clear();
        captureUploads();
        setStrokeRandomState(1);
        HatchTexture texture;
        texture.levelRule = rule;
        ASSERT_TRUE(texture.generate(32, 8, 3, HatchTexture::kPencilCanvases));
        glrec::setHook(nullptr);
        const HatchLevels levels = build(32, 8, 3, HatchTexture::kPencilCanvases, rule);
        ASSERT_EQ(uploads.size(), levels.levels.size());
        TempDir dir;
        for (uint32_t L = 0; L < uploads.size(); ++L) {
            const uint32_t s = 32 >> L;
            const size_t slice = size_t(s) * s;
            for (uint32_t t = 0; t < 8; ++t) {
                SCOPED_TRACE(testing::Message() << "tone " << t << " level " << L);
                const uint8_t* want = uploads[L].bytes.data() + slice * sliceOfTone(levels, t, L);
                ASSERT_EQ(std::memcmp(tonePixels(levels, t, L), want, slice), 0);
                // And the file holds them unchanged.
                ASSERT_TRUE(writePng("t.png", s, s, 1, tonePixels(levels, t, L)));
                PngImage back;
                ASSERT_TRUE(readPngRgb("t.png", back));
                ASSERT_EQ(back.pixels.size(), slice * 3);
                for (size_t i = 0; i < slice; ++i) ASSERT_EQ(back.pixels[3 * i + 1], want[i]) << i;
            }
        }
    }
}

TEST_F(Tam, TheRulesDifferOnlyBelowLevelZero) {
    const HatchLevels thinned = build(64, 16, 3);
    const HatchLevels matched = build(64, 16, 3, HatchTexture::kPencilCanvases, LevelRule::ToneMatched);
    // Level 0 holds every tone as drawn under both rules, but for the
    // lightest, which the tone rule leaves as blank paper.
    for (uint32_t t = 0; t + 1 < 16; ++t)
        EXPECT_EQ(std::memcmp(tonePixels(thinned, t, 0), tonePixels(matched, t, 0), 64 * 64), 0)
            << t;
    bool differ = false;
    for (uint32_t L = 1; L < thinned.levels.size(); ++L)
        differ = differ || std::memcmp(thinned.levels[L].pixels, matched.levels[L].pixels,
                                       thinned.levels[L].bytes()) != 0;
    EXPECT_TRUE(differ);
}

TEST_F(Tam, ToneFallsInTheSliceItsLevelHolds) {
    const HatchLevels levels = build(256, 128, 1, HatchTexture::kBlankCanvases);
    struct Case {
        uint32_t tone, level, slice;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{127, 0, 127}, Case{10, 1, 5}, Case{127, 1, 63},
                          Case{64, 6, 1}, Case{127, 6, 1}, Case{127, 7, 0}, Case{5, 8, 0}}) {
        SCOPED_TRACE(testing::Message() << c.tone << " " << c.level);
        EXPECT_EQ(sliceOfTone(levels, c.tone, c.level), c.slice);
    }
}

TEST_F(Tam, CoverageTableListsEveryToneAndLevel) {
    const HatchLevels levels = build(32, 8, 3);
    const std::string csv = coverageCsv(levels);
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "tone,level,coverage");
    uint32_t rows = 0;
    while (std::getline(in, line)) {
        unsigned t = 0, L = 0;
        double c = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%u,%u,%lf", &t, &L, &c), 3) << line;
        EXPECT_EQ(t, rows / 6);
        EXPECT_EQ(L, rows % 6);
        EXPECT_NEAR(c, toneCoverage(levels, t, L), 1e-6);
        ++rows;
    }
    EXPECT_EQ(rows, 8u * 6u);
    // The darkest tone covers at least 7/8 at every level that still holds
    // it (levels of one slice hold the lightest tone); the lightest is a
    // single stroke, and plain white tones cover nothing.
    for (uint32_t L = 0; L < 3; ++L) EXPECT_GE(toneCoverage(levels, 0, L), 7.0 / 8.0);
    EXPECT_EQ(toneCoverage(levels, 0, 3), toneCoverage(levels, 7, 3));
    EXPECT_GT(toneCoverage(levels, 7, 0), 0.0);
    EXPECT_LT(toneCoverage(levels, 7, 0), 0.2);
    const HatchLevels blank = build(32, 8, 3, HatchTexture::kBlankCanvases);
    EXPECT_EQ(toneCoverage(blank, 3, 2), 0.0);
}

TEST_F(Tam, ContactSheetPutsTonesInColumnsAndLevelsInRows) {
    const HatchLevels levels = build(16, 4, 2);
    const std::vector<uint32_t> tones = {0, 3};
    const TamImage sheet = contactSheet(levels, tones);
    const uint32_t g = kSheetGap;
    ASSERT_EQ(sheet.width, 2 * 16 + 3 * g);
    ASSERT_EQ(sheet.height, 16 + 8 + 4 + 2 + 1 + 6 * g);
    auto at = [&](uint32_t x, uint32_t y) {
        return sheet.grey.data() + size_t(y) * sheet.width + x;
    };
    EXPECT_EQ(at(0, 0)[0], kSheetGround);
    EXPECT_EQ(at(sheet.width - 1, sheet.height - 1)[0], kSheetGround);
    uint32_t top = g;
    for (uint32_t L = 0; L < levels.levels.size(); ++L) {
        const uint32_t s = 16 >> L;
        for (size_t i = 0; i < tones.size(); ++i) {
            const uint32_t left = g + static_cast<uint32_t>(i) * (16 + g);
            for (uint32_t row = 0; row < s; ++row)
                ASSERT_EQ(std::memcmp(at(left, top + row),
                                      tonePixels(levels, tones[i], L) + size_t(row) * s, s),
                          0);
            if (s < 16) {
                EXPECT_EQ(at(left + s, top)[0], kSheetGround);  // the rest of the cell is ground
            }
        }
        top += s + g;
    }
}

TEST(TamTones, ListsAndRanges) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint32_t> tones;
    };
    const std::vector<Case> cases = {
        {"all", true, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"0,7", true, {0, 7}},
        {"2-4,6", true, {2, 3, 4, 6}},
        {"3", true, {3}},
        {"8", false, {}},
        {"4-2", false, {}},
        {"1,,2", false, {}},
        {"", false, {}},
        {"x", false, {}},
        {"-1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint32_t> out;
        std::string problem;
        EXPECT_EQ(parseTones(c.text, 8, out, problem), c.ok);
        EXPECT_EQ(out, c.tones);
        if (!c.ok) {
            EXPECT_FALSE(problem.empty());
        }
    }
}

}  // namespace
}  // namespace nv
