#include "HatchOracle.h"
#include "HatchingTestSupport.h"
#include "hatching/HatchLevels.h"
#include "hatching/HatchTexture.h"
#include "tests/support/FailingAllocation.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

using namespace nv;
using nvtest::Upload3D;

using HatchLevelsTest = nvtest::GlFixture;

// The CPU step alone: the oracle's bytes, the generator left where the
// oracle leaves it, and not one GL call; 128 x 64 is large enough for the
// slices to be built on a second thread while the strokes are chosen.
TEST_F(HatchLevelsTest, BuildsTheOracleBytesWithoutGl) {
    struct Case {
        uint32_t size, depth, k;
    };
    for (const Case& cs :
         {Case{64, 16, 5}, Case{32, 32, 1}, Case{16, 2, 3}, Case{8, 8, 2}, Case{128, 64, 2}}) {
        SCOPED_TRACE(cs.size);
        oracle::Lcg rng;
        rng.state = 777;
        const auto want = oracle::generate(rng, cs.size, cs.depth, cs.k);
        setStrokeRandomState(777);
        HatchLevels levels;
        ASSERT_TRUE(buildHatchLevels(cs.size, cs.depth, cs.k, HatchTexture::kPencilCanvases, levels));
        EXPECT_TRUE(glrec::calls().empty());
        EXPECT_EQ(strokeRandomState(), rng.state);
        EXPECT_EQ(levels.size, cs.size);
        EXPECT_EQ(levels.depth, cs.depth);
        ASSERT_EQ(levels.levels.size(), want.size());
        for (size_t l = 0; l < want.size(); ++l) {
            const HatchLevel& lv = levels.levels[l];
            EXPECT_EQ(lv.size, cs.size >> l);
            EXPECT_EQ(lv.depth, std::max(cs.depth >> l, 1u));
            ASSERT_EQ(lv.bytes(), want[l].size());
            EXPECT_TRUE(std::equal(want[l].begin(), want[l].end(), lv.pixels)) << l;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(lv.pixels) % 64, 0u);
        }
    }
}

// The other level rules against their literal reading: small series with
// flat-grey levels, and series large enough for the slices to be built on
// a second thread while the strokes are chosen (the shipped size included).
TEST_F(HatchLevelsTest, LevelRulesBuildTheOracleBytes) {
    struct Case {
        uint32_t size, depth, k;
        LevelRule rule;
        oracle::Rule want;
    };
    for (const Case& cs : {Case{64, 16, 5, LevelRule::ToneMatched, oracle::Rule::ToneMatched},
                           Case{64, 16, 5, LevelRule::Filtered, oracle::Rule::Filtered},
                           Case{4, 4, 2, LevelRule::ToneMatched, oracle::Rule::ToneMatched},
                           Case{4, 2, 2, LevelRule::Filtered, oracle::Rule::Filtered},
                           Case{128, 64, 2, LevelRule::ToneMatched, oracle::Rule::ToneMatched},
                           Case{128, 64, 2, LevelRule::Filtered, oracle::Rule::Filtered},
                           Case{64, 16, 5, LevelRule::Strokes, oracle::Rule::Strokes},
                           Case{4, 4, 2, LevelRule::Strokes, oracle::Rule::Strokes},
                           Case{128, 64, 2, LevelRule::Strokes, oracle::Rule::Strokes},
                           Case{256, 128, 5, LevelRule::Filtered, oracle::Rule::Filtered},
                           Case{256, 128, 5, LevelRule::Strokes, oracle::Rule::Strokes}}) {
        SCOPED_TRACE(std::to_string(cs.size) + " " + levelRuleName(cs.rule));
        oracle::Lcg rng;
        rng.state = 777;
        const auto want = oracle::generate(rng, cs.size, cs.depth, cs.k, cs.want);
        setStrokeRandomState(777);
        HatchLevels levels;
        ASSERT_TRUE(
            buildHatchLevels(cs.size, cs.depth, cs.k, HatchTexture::kPencilCanvases, cs.rule, levels));
        EXPECT_TRUE(glrec::calls().empty());
        EXPECT_EQ(strokeRandomState(), rng.state);
        ASSERT_EQ(levels.levels.size(), want.size());
        for (size_t l = 0; l < want.size(); ++l) {
            ASSERT_EQ(levels.levels[l].bytes(), want[l].size());
            EXPECT_TRUE(std::equal(want[l].begin(), want[l].end(), levels.levels[l].pixels)) << l;
        }
    }
}

// Level 0 is shared among as many threads as the processors allow: the
// same bytes with the builder held to one, two, three or four of them.
TEST_F(HatchLevelsTest, LevelRulesBuildTheOracleBytesOnFewProcessors) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (const LevelRule rule : {LevelRule::Filtered, LevelRule::ToneMatched, LevelRule::Strokes}) {
        oracle::Lcg rng;
        rng.state = 99;
        const auto want = oracle::generate(rng, 128, 64, 2,
                                           rule == LevelRule::Filtered  ? oracle::Rule::Filtered
                                           : rule == LevelRule::Strokes ? oracle::Rule::Strokes
                                                                        : oracle::Rule::ToneMatched);
        for (int processors = 1; processors <= 4; ++processors) {
            SCOPED_TRACE(std::string(levelRuleName(rule)) + " " + std::to_string(processors));
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int c = 0, n = 0; c < CPU_SETSIZE && n < processors; ++c)
                if (CPU_ISSET(c, &all)) {
                    CPU_SET(c, &some);
                    ++n;
                }
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            setStrokeRandomState(99);
            HatchLevels levels;
            const bool built = buildHatchLevels(128, 64, 2, HatchTexture::kPencilCanvases, rule, levels);
            ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
            ASSERT_TRUE(built);
            EXPECT_EQ(strokeRandomState(), rng.state);
            ASSERT_EQ(levels.levels.size(), want.size());
            for (size_t l = 0; l < want.size(); ++l) {
                ASSERT_EQ(levels.levels[l].bytes(), want[l].size());
                EXPECT_TRUE(std::equal(want[l].begin(), want[l].end(), levels.levels[l].pixels)) << l;
            }
        }
    }
}

// The processor count is the caller's: every helper layout (none, one, two
// or three helpers) runs and gives the same bytes, even with the test held to
// one processor, where reading the host would only ever give one helper.
TEST_F(HatchLevelsTest, TheProcessorCountIsPassedIn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(availableProcessors(), 1u);
    std::vector<std::vector<uint8_t>> first;
    for (const uint32_t processors : {1u, 2u, 3u, 4u, 8u}) {
        SCOPED_TRACE(processors);
        setStrokeRandomState(7);
        HatchLevels levels;
        ASSERT_TRUE(buildHatchLevels(256, 64, 1, HatchTexture::kPencilCanvases, LevelRule::ToneMatched,
                                     levels, processors));
        std::vector<std::vector<uint8_t>> bytes;
        for (const HatchLevel& l : levels.levels) bytes.emplace_back(l.pixels, l.pixels + l.bytes());
        if (first.empty()) first = std::move(bytes);
        else EXPECT_TRUE(bytes == first);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// A bad_alloc on a helper, or on the caller while its helpers run, reaches
// the caller as that exception, every helper joined: never std::terminate,
// never a wait on a helper that is gone. A build after it is whole again.
TEST_F(HatchLevelsTest, AFailedAllocationOnEitherSideReachesTheCaller) {
    if (!nvtest::kCanFailAllocations) GTEST_SKIP() << "allocations cannot be made to fail here";
    using nvtest::FailWhere;
    struct Case {
        LevelRule rule;
        FailWhere where;
    };
    // The thinned build's helper allocates nothing: only its caller can fail.
    for (const auto [rule, where] :
         {Case{LevelRule::Thinned, FailWhere::ThisThreadWhileOthersRun},
          Case{LevelRule::ToneMatched, FailWhere::OtherThreads},
          Case{LevelRule::ToneMatched, FailWhere::ThisThreadWhileOthersRun},
          Case{LevelRule::Filtered, FailWhere::OtherThreads},
          Case{LevelRule::Filtered, FailWhere::ThisThreadWhileOthersRun}}) {
        SCOPED_TRACE(std::string(levelRuleName(rule)) +
                     (where == FailWhere::OtherThreads ? " helper" : " caller"));
        // A helper that gets no processor before the caller has built every
        // slice allocates nothing: then nothing fails and the build is whole.
        bool fired = false;
        for (int attempt = 0; attempt < 20 && !fired; ++attempt) {
            const int before = nvtest::failedAllocations();
            HatchLevels levels;
            bool threw = false;
            nvtest::failNextAllocation(where);
            try {
                // Large enough for the slices to be built on helper threads.
                EXPECT_TRUE(buildHatchLevels(256, 64, 1, HatchTexture::kPencilCanvases, rule, levels));
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            nvtest::stopFailingAllocations();
            fired = nvtest::failedAllocations() == before + 1;
            EXPECT_EQ(threw, fired);
        }
        EXPECT_TRUE(fired);
    }
    setStrokeRandomState(99);
    HatchLevels levels;
    ASSERT_TRUE(buildHatchLevels(128, 64, 2, HatchTexture::kPencilCanvases, LevelRule::Filtered, levels));
    oracle::Lcg rng;
    rng.state = 99;
    const auto want = oracle::generate(rng, 128, 64, 2, oracle::Rule::Filtered);
    ASSERT_EQ(levels.levels.size(), want.size());
    for (size_t l = 0; l < want.size(); ++l)
        EXPECT_TRUE(std::equal(want[l].begin(), want[l].end(), levels.levels[l].pixels)) << l;
}

TEST_F(HatchLevelsTest, RefusalsLeaveNothingAndDrawNothing) {
    HatchLevels levels;
    ASSERT_TRUE(buildHatchLevels(16, 4, 1, HatchTexture::kBlankCanvases, levels));
    const uint32_t state = strokeRandomState();
    struct Case {
        uint32_t size, depth, k, canvases;
    };
    for (const Case& cs : {Case{100, 8, 5, 0}, Case{64, 1, 5, 0}, Case{16, 32, 5, 0}, Case{64, 8, 0, 0},
                           Case{64, 8, 5, 7}, Case{32768, 8, 5, 0}}) {
        EXPECT_FALSE(buildHatchLevels(cs.size, cs.depth, cs.k, cs.canvases, levels)) << cs.size;
        EXPECT_TRUE(levels.empty());
        EXPECT_EQ(levels.size, 0u);
    }
    std::vector<std::unique_ptr<ToneCanvas>> tooFew;
    tooFew.push_back(std::make_unique<PencilCanvas>());
    EXPECT_FALSE(buildHatchLevels(16, 4, 1, tooFew, levels));
    EXPECT_EQ(strokeRandomState(), state);
    EXPECT_TRUE(glrec::calls().empty());
}

// Levels made first and uploaded later (after a move, as from a worker
// thread) reach glTexImage3D exactly as generate's own.
TEST_F(HatchLevelsTest, UploadOfBuiltLevelsMatchesGenerate) {
    captureUploads();
    std::vector<std::string> directCalls;
    {
        HatchTexture t;
        ASSERT_TRUE(t.generate(32, 8, 5, HatchTexture::kPencilCanvases));
        directCalls = glrec::callStrings();
    }
    const std::vector<Upload3D> direct = std::move(uploads);
    glrec::reset();
    captureUploads();
    setStrokeRandomState(1);
    HatchLevels built;
    ASSERT_TRUE(buildHatchLevels(32, 8, 5, HatchTexture::kPencilCanvases, built));
    HatchLevels moved = std::move(built);
    EXPECT_TRUE(built.empty());
    HatchTexture t;
    ASSERT_TRUE(t.upload(moved));
    EXPECT_EQ(glrec::callStrings(), directCalls);
    ASSERT_EQ(uploads.size(), direct.size());
    for (size_t l = 0; l < direct.size(); ++l) EXPECT_TRUE(uploads[l].bytes == direct[l].bytes) << l;
    EXPECT_EQ(t.levelCount, 6u);
    EXPECT_EQ(t.depth, 8u);
    EXPECT_EQ(t.width, 32u);
}

TEST_F(HatchLevelsTest, UploadRefusesWhatItCannotUpload) {
    HatchTexture t;
    HatchLevels none;
    EXPECT_FALSE(t.upload(none));
    HatchLevels levels;
    ASSERT_TRUE(buildHatchLevels(16, 4, 1, HatchTexture::kBlankCanvases, levels));
    nv::glTexImage3D = nullptr;  // no 3D-texture extension
    EXPECT_FALSE(t.upload(levels));
    levels.levels.pop_back();  // not a full chain
    nv::glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D"));
    EXPECT_FALSE(t.upload(levels));
    EXPECT_TRUE(glrec::calls().empty());
    EXPECT_EQ(t.glName, 0u);
}

// Only the 2-texel level has rows that are not a multiple of 4 bytes: it
// alone is uploaded with packed rows, and the default comes back after it.
TEST_F(HatchLevelsTest, TwoTexelLevelIsUploadedWithPackedRows) {
    HatchLevels levels;
    ASSERT_TRUE(buildHatchLevels(16, 4, 1, HatchTexture::kBlankCanvases, levels));
    HatchTexture t;
    ASSERT_TRUE(t.upload(levels));
    std::vector<std::string> seen;
    for (const std::string& c : glrec::callStrings()) {
        if (c.rfind("glPixelStorei", 0) == 0) seen.push_back(c);
        if (c.rfind("glTexImage3D", 0) == 0) seen.push_back("level " + c.substr(c.find(", ") + 2, 1));
    }
    const std::vector<std::string> want = {
        "level 0", "level 1",
        "level 2", glrec::fmt("glPixelStorei", {GL_UNPACK_ALIGNMENT, 1}),
        "level 3", glrec::fmt("glPixelStorei", {GL_UNPACK_ALIGNMENT, 4}),
        "level 4",
    };
    EXPECT_EQ(seen, want);
}

// Levels seen in place in a file: packed level after level from an offset,
// through a private mapping that a write to the pixels never reaches.
TEST(HatchLevelsMapping, SeesPackedLevelsInPlaceAndNeverWritesTheFile) {
    char name[] = "/tmp/nvlevels-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const uint64_t packed = nv::HatchLevels::packedBytes(8, 2);
    std::string bytes = "hdr";
    for (uint64_t i = 0; i < packed; ++i) bytes += static_cast<char>(i % 251);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

    nv::HatchLevels levels;
    ASSERT_TRUE(levels.mapPacked(fd, 3, 8, 2));
    ASSERT_EQ(levels.levels.size(), nv::fullMipChain(8));
    uint64_t at = 0;
    for (const nv::HatchLevel& l : levels.levels)
        for (size_t i = 0; i < l.bytes(); ++i, ++at) ASSERT_EQ(l.pixels[i], static_cast<uint8_t>(at % 251));
    EXPECT_EQ(at, packed);
    levels.levels[0].pixels[0] = 77;
    levels.clear();

    std::string after(bytes.size(), '\0');
    ASSERT_EQ(::pread(fd, &after[0], after.size(), 0), static_cast<ssize_t>(after.size()));
    EXPECT_TRUE(after == bytes);

    // One byte short, or arguments no texture has: nothing is mapped.
    EXPECT_FALSE(levels.mapPacked(fd, 4, 8, 2));
    EXPECT_TRUE(levels.empty());
    EXPECT_FALSE(levels.mapPacked(fd, 0, 6, 2));
    EXPECT_FALSE(levels.mapPacked(-1, 0, 8, 2));
    ::close(fd);
    ::unlink(name);
}
