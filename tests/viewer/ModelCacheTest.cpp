#include "viewer/ModelCache.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace nv {
namespace {

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

TEST(ModelCache, FolderFromTheEnvironment) {
    EXPECT_EQ(cacheDirectoryFrom("/x/cache", "/home/u"), "/x/cache/nivora2");
    EXPECT_EQ(cacheDirectoryFrom("", "/home/u"), "/home/u/.cache/nivora2");
    EXPECT_EQ(cacheDirectoryFrom("relative", "/home/u"), "/home/u/.cache/nivora2");
    EXPECT_EQ(cacheDirectoryFrom(nullptr, nullptr), "");
    EXPECT_EQ(cacheDirectoryFrom(nullptr, "relative"), "");
}

TEST(ModelCache, KeyFollowsContentAndOptions) {
    const CacheKey k = cacheKey("model", "fit");
    EXPECT_EQ(k.size(), 64u);
    EXPECT_EQ(k, cacheKey("model", "fit"));
    EXPECT_NE(k, cacheKey("model!", "fit"));
    EXPECT_NE(k, cacheKey("model", "fit uv 2"));
    // The two parts are hashed apart: moving bytes between them changes the key.
    EXPECT_NE(cacheKey("ab", "c"), cacheKey("a", "bc"));
}

TEST(ModelCache, StoredEntryComesBackAndAnyDamageDiscardsIt) {
    TempDir dir;
    ModelCache cache(dir.path() + "/deep/cache");
    const CacheKey key = cacheKey("model bytes", "options");
    const std::vector<uint8_t> scene = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(cache.store(key, scene));
    std::vector<uint8_t> back;
    ASSERT_TRUE(cache.load(key, back));
    EXPECT_EQ(back, scene);
    EXPECT_FALSE(cache.load(cacheKey("other", "options"), back));  // never stored
    EXPECT_FALSE(cache.load("../../etc/passwd", back));            // not a key
    EXPECT_FALSE(cache.store("../x", scene));

    const std::vector<uint8_t> good = encodeCacheEntry(key, scene);
    struct Damage {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Damage> damages;
    damages.push_back({"empty", {}});
    damages.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    damages.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    std::vector<uint8_t> flipped = good;
    flipped.back() ^= 1;
    damages.push_back({"payload changed", flipped});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    damages.push_back({"extra byte", longer});
    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    damages.push_back({"magic", magic});
    damages.push_back({"another key's entry", encodeCacheEntry(cacheKey("x", "y"), scene)});
    std::vector<uint8_t> length = good;
    length[8 + 64] ^= 0x10;
    damages.push_back({"length", length});
    for (const Damage& d : damages) {
        {
            std::ofstream out(cache.entryPath(key), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
        }
        std::vector<uint8_t> got;
        EXPECT_FALSE(cache.load(key, got)) << d.what;
        EXPECT_FALSE(exists(cache.entryPath(key))) << d.what << ": a refused entry is removed";
    }
    // A folder in the entry's place is refused and left alone.
    ASSERT_EQ(::mkdir(cache.entryPath(key).c_str(), 0700), 0);
    EXPECT_FALSE(cache.load(key, back));
    EXPECT_TRUE(exists(cache.entryPath(key)));
}

TEST(ModelCache, NoFolderNoCache) {
    ModelCache none("");
    EXPECT_FALSE(none.enabled());
    std::vector<uint8_t> s = {1};
    EXPECT_FALSE(none.store(cacheKey("a", "b"), s));
    EXPECT_FALSE(none.load(cacheKey("a", "b"), s));
}

}  // namespace
}  // namespace nv
