#include "HatchingTestSupport.h"
#include "hatching/HatchLevels.h"
#include "hatching/HatchTexture.h"
#include "hatching/ToneLevels.h"

#include <cmath>
#include <cstring>

using namespace nv;

namespace {

using Kind = SliceSource::Kind;

// Coarse levels darker than their tone, as the generator's are: canvas c's
// coverage at level L is its tone scaled up by 1.5^L, capped at 1.
std::vector<std::vector<float>> darkeningCoverage(uint32_t size, uint32_t depth) {
    // One row per mip level, one entry per canvas. With depth 16, canvas 0 has 15/16 = 0.9375 at
    // level 0 and would reach 1.41 at level 1, so it is capped there; canvas 15 stays at 0 on
    // every level.
    std::vector<std::vector<float>> cov(fullMipChain(size), std::vector<float>(depth));
    for (size_t L = 0; L < cov.size(); ++L)
        for (uint32_t c = 0; c < depth; ++c)
            cov[L][c] = std::min(1.0f, float(depth - 1 - c) / float(depth) * std::pow(1.5f, float(L)));
    return cov;
}

double coverageOf(const uint8_t* grey, size_t pixels) {
    size_t n = 0;
    for (size_t i = 0; i < pixels; ++i) n += grey[i] != 255;
    return double(n) / double(pixels);
}

}  // namespace

TEST(ToneLevels, ParsesTheSetting) {
    struct Case {
        const char* text;
        bool ok;
        LevelRule rule;
    };
    for (const Case& c :
         {Case{"tone", true, LevelRule::ToneMatched}, Case{"TONE", true, LevelRule::ToneMatched},
          Case{"thinned", true, LevelRule::Thinned}, Case{"Thinned", true, LevelRule::Thinned},
          Case{"filtered", true, LevelRule::Filtered}, Case{"FILTERED", true, LevelRule::Filtered},
          Case{"strokes", true, LevelRule::Strokes}, Case{"Strokes", true, LevelRule::Strokes},
          Case{"", false, LevelRule::Thinned}, Case{"ton", false, LevelRule::Thinned},
          Case{"tones", false, LevelRule::Thinned}, Case{nullptr, false, LevelRule::Thinned}}) {
        LevelRule r = LevelRule::Thinned;
        EXPECT_EQ(parseLevelRule(c.text, r), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(r, c.rule) << (c.text ? c.text : "(null)");
    }
    LevelRule r = LevelRule::ToneMatched;
    EXPECT_FALSE(parseLevelRule("zzz", r));
    EXPECT_EQ(r, LevelRule::ToneMatched);
    EXPECT_STREQ(levelRuleName(LevelRule::Thinned), "thinned");
    EXPECT_STREQ(levelRuleName(LevelRule::ToneMatched), "tone");
    EXPECT_STREQ(levelRuleName(LevelRule::Filtered), "filtered");
    EXPECT_STREQ(levelRuleName(LevelRule::Strokes), "strokes");
}

// The thinned rule is every 2^L-th canvas, the last slice the lightest,
// whatever the coverage says.
TEST(ToneLevels, ThinnedPlanTakesEveryTwoToTheLthCanvas) {
    const LevelPlan plan = planLevels(LevelRule::Thinned, 256, 128, darkeningCoverage(256, 128));
    ASSERT_EQ(plan.size(), 9u);
    for (uint32_t L = 0; L < 9; ++L) {
        // Halving stops at one slice, so levels 7 and 8 both have depth 1.
        const uint32_t d = std::max(128u >> L, 1u);
        ASSERT_EQ(plan[L].size(), d) << L;
        for (uint32_t j = 0; j < d; ++j) {
            EXPECT_EQ(plan[L][j].kind, Kind::Canvas);
            // The last slice breaks the stride: at level 1, slice 63 would be canvas 126 but takes
            // 127, the lightest. At depth 1 that is the sole slice.
            EXPECT_EQ(plan[L][j].canvas, j == d - 1 ? 127u : j << L) << L << " " << j;
        }
    }
    EXPECT_EQ(plan[1][5].canvas, 10u);
    EXPECT_EQ(plan[1][63].canvas, 127u);
}

TEST(ToneLevels, ToneMatchedPlanPicksTheNearestCoverageAndNests) {
    const auto cov = darkeningCoverage(64, 16);
    const LevelPlan plan = planLevels(LevelRule::ToneMatched, 64, 16, cov);
    ASSERT_EQ(plan.size(), 7u);
    for (uint32_t L = 0; L < plan.size(); ++L) {
        SCOPED_TRACE(L);
        const uint32_t d = std::max(16u >> L, 1u);
        ASSERT_EQ(plan[L].size(), d);
        // Starts one past the last canvas so that the first pick passes. The walk goes from the
        // lightest slice down, and each pick may repeat the previous canvas or move to a lower,
        // darker one.
        uint32_t lighter = 16;
        for (uint32_t j = d; j-- > 0;) {
            const SliceSource& s = plan[L][j];
            const float tone = 1.0f - (float(j) + 0.5f) / float(d);
            // Paper needs a second slice beside it: level 4 is 4 x 4 with a single slice, and that
            // one is matched to tone 0.5 instead of going blank.
            if (j == d - 1 && d > 1) {
                EXPECT_EQ(s.kind, Kind::Paper) << j;
            } else if ((64u >> L) <= 2) {
                EXPECT_EQ(s.kind, Kind::Grey) << j;
                // Grey is the lightness scaled to 255. A single slice has tone 0.5, giving 127.5,
                // which lround takes to 128.
                EXPECT_EQ(s.grey, std::lround(255.0f * (1.0f - tone))) << j;
            } else {
                ASSERT_EQ(s.kind, Kind::Canvas) << j;
                ASSERT_LT(s.canvas, 16u);
                EXPECT_LE(s.canvas, lighter) << j;  // darker slices, darker (or equal) canvases
                lighter = s.canvas;
                // No canvas may lie nearer to the tone than the chosen one. The slack absorbs
                // float rounding and lets either of two equally near canvases pass.
                const float gap = std::fabs(cov[L][s.canvas] - tone);
                for (uint32_t c = 0; c < 16; ++c)
                    EXPECT_LE(gap, std::fabs(cov[L][c] - tone) + 1e-6f) << j << " " << c;
            }
        }
    }
    // Level 1 darkens 1.5 times: tone 0.6875 (slice 2 of 8) is coverage 0.46
    // at level 0, canvas 8 (coverage 0.703 here, against 0.609 for canvas 9).
    EXPECT_EQ(plan[1][2].canvas, 8u);
    // Levels 5 and 6 (2 x 2, 1 x 1) are flat greys; the single slice mid grey.
    EXPECT_EQ(plan[6][0].kind, Kind::Grey);
    EXPECT_EQ(plan[6][0].grey, 128);
}

// The strokes rule plans as the filtered rule does (the build thresholds
// the averages afterwards).
TEST(ToneLevels, StrokesPlanIsTheFilteredPlan) {
    const auto cov = darkeningCoverage(64, 16);
    const LevelPlan filtered = planLevels(LevelRule::Filtered, 64, 16, cov);
    const LevelPlan strokes = planLevels(LevelRule::Strokes, 64, 16, cov);
    ASSERT_EQ(strokes.size(), filtered.size());
    for (size_t L = 0; L < strokes.size(); ++L) {
        ASSERT_EQ(strokes[L].size(), filtered[L].size());
        for (size_t j = 0; j < strokes[L].size(); ++j) {
            EXPECT_EQ(strokes[L][j].kind, filtered[L][j].kind) << L << " " << j;
            EXPECT_EQ(strokes[L][j].canvas, filtered[L][j].canvas) << L << " " << j;
        }
    }
}

// Fed one canvas at a time, lightest first, the matcher decides slices
// from the lightest down, never takes one back, and ends with level 0 of
// the plan: over darkening coverage, over tones that add no pixels (ties),
// and over a series that jumps from paper to black.
TEST(ToneLevels, MatcherDecidesAsCoverageArrivesAndEndsWithThePlan) {
    struct Case {
        const char* name;
        uint32_t size, depth;
        std::vector<float> (*level0)(uint32_t depth);
    };
    const Case cases[] = {
        {"darkening", 64, 16, [](uint32_t d) { return darkeningCoverage(64, d)[0]; }},
        {"ties", 256, 128,
         [](uint32_t d) {
             std::vector<float> c(d);
             // Integer division puts the canvases in groups of eight: at depth 128, canvases 0 to
             // 7 all get 120/128 and the last eight get 0.
             for (uint32_t i = 0; i < d; ++i) c[i] = float((d - 1 - i) / 8 * 8) / float(d);
             return c;
         }},
        {"jump", 32, 8,
         [](uint32_t d) {
             std::vector<float> c(d, 0.0f);
             // With nothing between 0 and 1, every middle tone has to settle for one of the two
             // extremes.
             c[0] = 1.0f;
             return c;
         }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        std::vector<std::vector<float>> table = darkeningCoverage(cs.size, cs.depth);
        // Only level 0 is compared below; the other rows are there to give the table the shape
        // planLevels demands.
        table[0] = cs.level0(cs.depth);
        const LevelPlan plan = planLevels(LevelRule::ToneMatched, cs.size, cs.depth, table);
        ASSERT_FALSE(plan.empty());
        // At level 0 there are as many slices as canvases, hence the depth twice.
        ToneMatcher matcher(cs.depth, cs.depth);
        std::vector<float> known(cs.depth, -1.0f);  // unknown canvases read as nonsense
        // The second argument is how many canvases are known, counted from the light end. The
        // result is the lowest slice decided so far; slices from there up are final.
        uint32_t decided = matcher.advance(known.data(), 0);
        EXPECT_EQ(decided, cs.depth - 1);  // the paper slice needs no coverage
        std::vector<SliceSource> seen;
        for (uint32_t n = 1; n <= cs.depth; ++n) {
            // Step 1 fills in the last entry, the lightest canvas, and step depth the first, so
            // the known part grows downwards.
            known[cs.depth - n] = table[0][cs.depth - n];
            const uint32_t now = matcher.advance(known.data(), n);
            EXPECT_LE(now, decided);
            for (uint32_t j = now; j < decided; ++j) {
                EXPECT_EQ(matcher.slices()[j].kind, plan[0][j].kind) << j;
                EXPECT_EQ(matcher.slices()[j].canvas, plan[0][j].canvas) << j;
                // A pick never leans on a canvas not yet known.
                if (plan[0][j].kind == Kind::Canvas) {
                    // At step n the known canvases are depth - n and up, so a lower index here
                    // would mean the choice was made on a placeholder.
                    EXPECT_GE(plan[0][j].canvas, cs.depth - n) << j;
                }
            }
            decided = now;
        }
        EXPECT_EQ(decided, 0u);
    }
}

TEST(ToneLevels, PlanRefusesATableOfTheWrongShape) {
    auto cov = darkeningCoverage(64, 16);
    // The table has seven rows of 16. Size 128 needs eight rows, and depth 8 needs rows of 8.
    EXPECT_TRUE(planLevels(LevelRule::ToneMatched, 128, 16, cov).empty());
    EXPECT_TRUE(planLevels(LevelRule::ToneMatched, 64, 8, cov).empty());
    // Depth 0 is refused even under the thinned rule, whose picks do not depend on coverage.
    EXPECT_TRUE(planLevels(LevelRule::Thinned, 64, 0, cov).empty());
    // One short row is enough to refuse the whole table.
    cov[3].pop_back();
    EXPECT_TRUE(planLevels(LevelRule::ToneMatched, 64, 16, cov).empty());
}

using ToneLevelsBuild = nvtest::GlFixture;

// Through the generator, the shipped size: level 0 is the filtered rule's;
// every slice of a level wider than 2 is black and white, holds the black
// of the next lighter one and is exactly as black as its tone (paper left
// blank); the 2 x 2 and 1 x 1 levels stay the filtered averages.
TEST_F(ToneLevelsBuild, StrokesLevelsAreCrispNestedAndHoldTheirTone) {
    setStrokeRandomState(5);
    HatchLevels filtered;
    ASSERT_TRUE(buildHatchLevels(256, 128, 5, HatchTexture::kPencilCanvases, LevelRule::Filtered, filtered));
    setStrokeRandomState(5);
    HatchLevels strokes;
    ASSERT_TRUE(buildHatchLevels(256, 128, 5, HatchTexture::kPencilCanvases, LevelRule::Strokes, strokes));
    ASSERT_EQ(strokes.levels.size(), filtered.levels.size());
    EXPECT_EQ(std::memcmp(strokes.levels[0].pixels, filtered.levels[0].pixels, strokes.levels[0].bytes()), 0);
    for (size_t L = 1; L < strokes.levels.size(); ++L) {
        SCOPED_TRACE(L);
        const HatchLevel& lv = strokes.levels[L];
        if (lv.size <= 2) {
            EXPECT_EQ(std::memcmp(lv.pixels, filtered.levels[L].pixels, lv.bytes()), 0);
            continue;
        }
        const size_t n = lv.sliceBytes();
        for (uint32_t j = 0; j < lv.depth; ++j) {
            const uint8_t* s = lv.slice(j);
            size_t black = 0;
            for (size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(s[i] == 0 || s[i] == 255) << j;
                black += s[i] == 0;
                if (j + 1 < lv.depth && lv.slice(j + 1)[i] == 0) {
                    ASSERT_EQ(s[i], 0) << "slice " << j << " texel " << i;
                }
            }
            const size_t want =
                j + 1 == lv.depth ? 0 : size_t((1.0 - (j + 0.5) / lv.depth) * double(n) + 0.5);
            EXPECT_EQ(black, want) << j;
        }
    }
}

// Through the generator: the thinned rule gives the bytes of the rule-less
// build; the tone-matched one keeps each level's tone, the nesting, blank
// paper in the lightest slice and flat greys where strokes cannot hold a
// tone; both stroke paths (series and caller's canvases) agree.
TEST_F(ToneLevelsBuild, LevelsHoldTheirToneAndNest) {
    setStrokeRandomState(777);
    HatchLevels plain;
    ASSERT_TRUE(buildHatchLevels(64, 16, 5, HatchTexture::kPencilCanvases, plain));
    setStrokeRandomState(777);
    HatchLevels thinned;
    ASSERT_TRUE(buildHatchLevels(64, 16, 5, HatchTexture::kPencilCanvases, LevelRule::Thinned, thinned));
    ASSERT_EQ(thinned.levels.size(), plain.levels.size());
    for (size_t L = 0; L < plain.levels.size(); ++L)
        EXPECT_EQ(std::memcmp(thinned.levels[L].pixels, plain.levels[L].pixels, plain.levels[L].bytes()),
                  0)
            << L;

    setStrokeRandomState(777);
    HatchLevels tone;
    ASSERT_TRUE(
        buildHatchLevels(64, 16, 5, HatchTexture::kPencilCanvases, LevelRule::ToneMatched, tone));
    EXPECT_TRUE(glrec::calls().empty());
    ASSERT_EQ(tone.levels.size(), 7u);
    for (size_t L = 0; L < tone.levels.size(); ++L) {
        SCOPED_TRACE(L);
        const HatchLevel& lv = tone.levels[L];
        const size_t px = size_t(lv.size) * lv.size;
        // The lightest slice is paper by choice; the others are measured.
        const uint32_t measured = lv.depth > 1 ? lv.depth - 1 : 1;
        if (lv.depth > 1) {
            EXPECT_EQ(coverageOf(lv.slice(lv.depth - 1), px), 0.0);
        }
        double thinnedError = 0.0, toneError = 0.0;
        for (uint32_t j = 0; j < measured; ++j) {
            const double want = 1.0 - (j + 0.5) / lv.depth;
            const uint8_t* s = lv.slice(j);
            if (lv.size <= 2) {
                for (size_t i = 1; i < lv.sliceBytes(); ++i) ASSERT_EQ(s[i], s[0]);
                toneError += std::fabs((1.0 - s[0] / 255.0) - want);
            } else {
                toneError += std::fabs(coverageOf(s, px) - want);
            }
            thinnedError += std::fabs(coverageOf(thinned.levels[L].slice(j), px) - want);
            if (j + 1 < lv.depth && lv.size > 2)
                for (size_t i = 0; i < px; ++i) {
                    if (lv.slice(j + 1)[i] != 255) {
                        ASSERT_EQ(s[i], 0) << "slice " << j << " pixel " << i;
                    }
                }
        }
        toneError /= measured;
        thinnedError /= measured;
        EXPECT_LT(toneError, 0.05);
        if (L >= 2 && L <= 4) {
            EXPECT_LT(toneError, thinnedError / 2) << "the fault the rule mends";
        }
    }

    setStrokeRandomState(777);
    std::vector<std::unique_ptr<ToneCanvas>> canvases;
    for (int i = 0; i < 16; ++i) canvases.push_back(std::make_unique<PencilCanvas>());
    HatchLevels viaCanvases;
    ASSERT_TRUE(buildHatchLevels(64, 16, 5, canvases, LevelRule::ToneMatched, viaCanvases));
    for (size_t L = 0; L < tone.levels.size(); ++L)
        EXPECT_EQ(
            std::memcmp(viaCanvases.levels[L].pixels, tone.levels[L].pixels, tone.levels[L].bytes()), 0)
            << L;
}

// generate uploads what the texture's rule builds.
// Through the generator's own canvases and through pencil canvases of the
// caller's: the bytes of the rule's build.
TEST_F(ToneLevelsBuild, GenerateFollowsTheTexturesRule) {
    for (const LevelRule rule : {LevelRule::ToneMatched, LevelRule::Strokes}) {
        for (int own = 0; own < 2; ++own) {
            SCOPED_TRACE(std::string(levelRuleName(rule)) + (own ? " caller's canvases" : ""));
            uploads.clear();
            captureUploads();
            HatchTexture t;
            t.levelRule = rule;
            setStrokeRandomState(5);
            if (own) {
                std::vector<std::unique_ptr<ToneCanvas>> canvases;
                for (int i = 0; i < 8; ++i) canvases.push_back(std::make_unique<PencilCanvas>());
                ASSERT_TRUE(t.generate(32, 8, 5, std::move(canvases)));
            } else {
                ASSERT_TRUE(t.generate(32, 8, 5, HatchTexture::kPencilCanvases));
            }
            setStrokeRandomState(5);
            HatchLevels want;
            ASSERT_TRUE(buildHatchLevels(32, 8, 5, HatchTexture::kPencilCanvases, rule, want));
            ASSERT_EQ(uploads.size(), want.levels.size());
            for (size_t L = 0; L < uploads.size(); ++L) {
                ASSERT_EQ(uploads[L].bytes.size(), want.levels[L].bytes());
                EXPECT_EQ(
                    std::memcmp(uploads[L].bytes.data(), want.levels[L].pixels, want.levels[L].bytes()), 0)
                    << L;
            }
        }
    }
}

// The filtered rule: level 0 tone-matched, then every level the average of
// the 2 x 2 x 2 texels above it, the lightest slice paper; the tone holds.
TEST_F(ToneLevelsBuild, FilteredLevelsAverageTheLevelAbove) {
    const LevelPlan plan = planLevels(LevelRule::Filtered, 64, 16, darkeningCoverage(64, 16));
    const LevelPlan matched = planLevels(LevelRule::ToneMatched, 64, 16, darkeningCoverage(64, 16));
    ASSERT_EQ(plan.size(), 7u);
    for (size_t j = 0; j < 16; ++j) {
        EXPECT_EQ(plan[0][j].kind, matched[0][j].kind);
        EXPECT_EQ(plan[0][j].canvas, matched[0][j].canvas);
    }
    for (size_t L = 1; L < plan.size(); ++L)
        for (size_t j = 0; j < plan[L].size(); ++j)
            EXPECT_EQ(plan[L][j].kind,
                      j + 1 == plan[L].size() && plan[L].size() > 1 ? Kind::Paper : Kind::Filtered)
                << L << " " << j;

    setStrokeRandomState(777);
    HatchLevels f;
    ASSERT_TRUE(buildHatchLevels(64, 16, 5, HatchTexture::kPencilCanvases, LevelRule::Filtered, f));
    for (size_t L = 1; L < f.levels.size(); ++L) {
        SCOPED_TRACE(L);
        const HatchLevel &lv = f.levels[L], &up = f.levels[L - 1];
        const uint32_t w = up.size;
        double error = 0.0;
        const uint32_t measured = lv.depth > 1 ? lv.depth - 1 : 1;
        for (uint32_t j = 0; j < lv.depth; ++j) {
            const uint8_t* s = lv.slice(j);
            if (j + 1 == lv.depth && lv.depth > 1) {
                for (size_t i = 0; i < lv.sliceBytes(); ++i) ASSERT_EQ(s[i], 255);
                continue;
            }
            const uint32_t z0 = up.depth > 1 ? 2 * j : 0, nz = up.depth > 1 ? 2 : 1;
            uint64_t mean = 0;
            for (uint32_t y = 0; y < lv.size; ++y)
                for (uint32_t x = 0; x < lv.size; ++x) {
                    uint32_t sum = 0;
                    for (uint32_t z = z0; z < z0 + nz; ++z)
                        for (uint32_t q = 0; q < 4; ++q)
                            sum += up.slice(z)[(2 * y + q / 2) * size_t(w) + 2 * x + q % 2];
                    ASSERT_EQ(s[size_t(y) * lv.size + x], (sum + 2 * nz) / (4 * nz)) << x << "," << y;
                    mean += s[size_t(y) * lv.size + x];
                }
            const double dark = 1.0 - double(mean) / (255.0 * lv.size * lv.size);
            error += std::fabs(dark - (1.0 - (j + 0.5) / lv.depth));
        }
        if (L < 4) {
            EXPECT_LT(error / measured, 0.05);
        }
    }
}
