#include "pencil/HatchingCache.h"

#include "hatching/Canvas.h"
#include "platform/CacheFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace nv;

namespace {

constexpr uint32_t kSize = 32, kDepth = 8, kCandidates = 2;

struct Made {
    std::string bytes;
    uint32_t stateAfter = 0;
    bool fromCache = false;
    bool ok = false;
};

std::string allBytes(const HatchLevels& levels) {
    std::string s;
    for (const HatchLevel& l : levels.levels) s.append(reinterpret_cast<const char*>(l.pixels), l.bytes());
    return s;
}

Made viaCache(const HatchingCache& c, uint32_t stateBefore, LevelRule rule = kShippedLevelRule,
              uint32_t candidates = kCandidates) {
    Made m;
    setStrokeRandomState(stateBefore);
    HatchLevels levels;
    m.ok = cachedHatchLevels(c, kSize, kDepth, candidates, kPencilCanvases, rule, 2, levels, &m.fromCache);
    m.bytes = allBytes(levels);
    m.stateAfter = strokeRandomState();
    return m;
}

Made direct(uint32_t stateBefore, LevelRule rule = kShippedLevelRule, uint32_t candidates = kCandidates) {
    Made m;
    setStrokeRandomState(stateBefore);
    HatchLevels levels;
    m.ok = buildHatchLevels(kSize, kDepth, candidates, kPencilCanvases, rule, levels, 2);
    m.bytes = allBytes(levels);
    m.stateAfter = strokeRandomState();
    return m;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string flipped(std::string s, size_t at) {
    if (at < s.size()) s[at] = static_cast<char>(s[at] ^ 1);
    return s;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class HatchingCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/nvhatchcache-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
        cache.folder = root + "/cache/nivora2";  // made on the first store
        cache.name = "test-hatching.nvh";
        cache.buildId = "0123456789abcdef";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    HatchingCache cache;
};

TEST_F(HatchingCacheTest, AStoredEntryGivesTheSameLevelsAndGeneratorState) {
    const Made want = direct(7);
    ASSERT_TRUE(want.ok);
    const Made first = viaCache(cache, 7);
    EXPECT_TRUE(first.ok);
    EXPECT_FALSE(first.fromCache);
    EXPECT_TRUE(first.bytes == want.bytes);
    EXPECT_EQ(first.stateAfter, want.stateAfter);
    ASSERT_TRUE(std::filesystem::is_regular_file(cache.entryPath()));

    const Made again = viaCache(cache, 7);
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.fromCache);
    EXPECT_TRUE(again.bytes == want.bytes);
    EXPECT_EQ(again.stateAfter, want.stateAfter);
}

TEST_F(HatchingCacheTest, AnEntryForOtherArgumentsOrAnotherBuildIsMadeAgain) {
    ASSERT_FALSE(viaCache(cache, 7).fromCache);
    struct Case {
        const char* what;
        uint32_t state;
        LevelRule rule;
        uint32_t candidates;
        const char* build;
    };
    const Case cases[] = {
        {"another generator state", 8, kShippedLevelRule, kCandidates, "0123456789abcdef"},
        {"another level rule", 7, LevelRule::Thinned, kCandidates, "0123456789abcdef"},
        {"more candidates", 7, kShippedLevelRule, 3, "0123456789abcdef"},
        {"another build", 7, kShippedLevelRule, kCandidates, "fedcba9876543210"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HatchingCache other = cache;
        other.buildId = c.build;
        const Made want = direct(c.state, c.rule, c.candidates);
        const Made got = viaCache(other, c.state, c.rule, c.candidates);
        EXPECT_TRUE(got.ok);
        EXPECT_FALSE(got.fromCache);
        EXPECT_TRUE(got.bytes == want.bytes);
        EXPECT_EQ(got.stateAfter, want.stateAfter);
        // The entry is now the new arguments'; the first ones' take it back for the next case.
        EXPECT_TRUE(viaCache(other, c.state, c.rule, c.candidates).fromCache);
        EXPECT_FALSE(viaCache(cache, 7).fromCache);
    }
}

TEST_F(HatchingCacheTest, ADamagedEntryIsMadeAgainAndReplaced) {
    const Made want = direct(7);
    ASSERT_FALSE(viaCache(cache, 7).fromCache);
    const std::string good = readFile(cache.entryPath());
    ASSERT_GT(good.size(), want.bytes.size());
    const size_t header = good.size() - want.bytes.size();
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"cut short by a byte", [](std::string s) { return s.substr(0, s.size() - 1); }},
        {"a byte more", [](std::string s) { return s + '\0'; }},
        {"a level byte changed", [](std::string s) { return flipped(s, s.size() - 100); }},
        {"the magic changed", [](std::string s) { return flipped(s, 0); }},
        {"the key changed", [](std::string s) { return flipped(s, 20); }},
        {"the checksum changed", [header](std::string s) { return flipped(s, header - 8); }},
        {"the state after changed", [header](std::string s) { return flipped(s, header - 4); }},
        {"the length says more", [header](std::string s) { return flipped(s, header - 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(cache.entryPath(), c.damage(good));
        const Made got = viaCache(cache, 7);
        EXPECT_TRUE(got.ok);
        EXPECT_FALSE(got.fromCache);
        EXPECT_TRUE(got.bytes == want.bytes);
        EXPECT_EQ(got.stateAfter, want.stateAfter);
        EXPECT_TRUE(readFile(cache.entryPath()) == good);
    }
}

TEST_F(HatchingCacheTest, WithoutAPlaceToKeepThemTheLevelsAreStillMade) {
    const Made want = direct(7);
    // Something else where the entry goes is left alone.
    std::filesystem::create_directories(cache.entryPath());
    Made got = viaCache(cache, 7);
    EXPECT_TRUE(got.ok && !got.fromCache && got.bytes == want.bytes);
    EXPECT_TRUE(std::filesystem::is_directory(cache.entryPath()));

    // No build ID, or no folder: nothing is kept.
    for (HatchingCache none : {HatchingCache{root + "/other", "x.nvh", ""}, HatchingCache{"", "x.nvh", "01"}}) {
        got = viaCache(none, 7);
        EXPECT_TRUE(got.ok && !got.fromCache && got.bytes == want.bytes);
        EXPECT_FALSE(std::filesystem::exists(root + "/other"));
    }

    // A folder that cannot be made: the levels all the same.
    writeFile(root + "/file", "x");
    HatchingCache blocked = cache;
    blocked.folder = root + "/file/nivora2";
    got = viaCache(blocked, 7);
    EXPECT_TRUE(got.ok && !got.fromCache && got.bytes == want.bytes);
}

TEST(ProgramHatchingCache, IsNamedAfterTheProgramAndKeyedByItsBuild) {
    const HatchingCache c = programHatchingCache();
    EXPECT_EQ(c.name, "pencil_tests-hatching.nvh");
    EXPECT_EQ(c.folder, cacheDirectory());
    ASSERT_FALSE(c.buildId.empty());
    EXPECT_EQ(c.buildId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(c.buildId.size() % 2, 0u);
}

}  // namespace
