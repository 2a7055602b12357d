#include "texture/TextureRegistry.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace nv;

namespace {

std::vector<uint8_t> tga(uint8_t type, uint8_t depth, uint16_t w, uint16_t h, size_t pixelBytes) {
    std::vector<uint8_t> f(18, 0);
    f[2] = type;
    f[12] = uint8_t(w & 0xFF);
    f[13] = uint8_t(w >> 8);
    f[14] = uint8_t(h & 0xFF);
    f[15] = uint8_t(h >> 8);
    f[16] = depth;
    for (size_t i = 0; i < pixelBytes; ++i) f.push_back(uint8_t(i + 1));
    return f;
}

// A temporary working directory with files, the log read back.
class TextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        platform.install();
        dir_ = std::make_unique<nv::TempDir>();
    }
    void TearDown() override {
        dir_.reset();
        glrec::setHook(nullptr);
        glrec::reset();
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string log() {
        std::ifstream f("nivora2.log");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The pixel data handed to gluBuild2DMipmaps, and the call itself.
    void captureMipmaps(size_t bytes) {
        glrec::setHook([this, bytes](const glrec::Call& c) {
            if (c.name != "gluBuild2DMipmaps") return;
            const auto* p = static_cast<const uint8_t*>(c.ptrs.back());
            pixels.assign(p, p + bytes);
        });
    }

    nv::FakeEngine engine;
    PlatformDouble platform;
    std::vector<uint8_t> pixels;
    std::unique_ptr<nv::TempDir> dir_;
};

}  // namespace

TEST_F(TextureTest, ThirtyTwoBitThenTwentyFourBitReload) {
    write("a.tga", tga(2, 32, 2, 1, 8));
    captureMipmaps(8);
    Texture t;
    ASSERT_TRUE(t.loadTga("a.tga", "", ""));
    EXPECT_TRUE(t.hasAlpha);
    EXPECT_EQ(t.width, 2u);
    EXPECT_EQ(t.height, 1u);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));  // BGRA -> RGBA
    auto calls = glrec::callStrings();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[1], glrec::fmt("glBindTexture", {GL_TEXTURE_2D, 1}));
    EXPECT_EQ(calls[2],
              glrec::fmt("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR}));
    EXPECT_EQ(calls[3], glrec::fmt("glTexParameteri",
                                   {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST}));
    EXPECT_EQ(calls[6].rfind("gluBuild2DMipmaps(" + glrec::E(GL_TEXTURE_2D) + ", " +
                                 std::to_string(GL_RGBA8) + ", 2, 1, " + glrec::E(GL_RGBA),
                             0),
              0u)
        << calls[6];

    write("a.tga", tga(2, 24, 1, 2, 6));
    captureMipmaps(6);
    glrec::clearCalls();
    ASSERT_TRUE(t.reload("", ""));
    EXPECT_FALSE(t.hasAlpha);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    calls = glrec::callStrings();
    EXPECT_EQ(calls[0].rfind("glDeleteTextures", 0), 0u);
    EXPECT_EQ(glrec::count("glGenTextures"), 1);
    EXPECT_NE(calls.back().find(", " + std::to_string(GL_RGB) + ", 1, 2, " + glrec::E(GL_RGB)),
              std::string::npos)
        << calls.back();
    EXPECT_EQ(t.glName, 2u);  // a fresh name
    EXPECT_EQ(log(), "");
}

TEST_F(TextureTest, RefusedFilesLogAndLeaveNoGlObject) {
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"rle.tga", tga(10, 24, 1, 1, 3)},
        {"mapped.tga", tga(1, 24, 1, 1, 3)},
        {"16.tga", tga(2, 16, 1, 1, 2)},
        {"zero.tga", tga(2, 24, 0, 4, 0)},
        {"short.tga", tga(2, 32, 4, 4, 63)},  // one byte short of its pixel block
        {"huge.tga", tga(2, 32, 65535, 65535, 16)},
        {"header.tga", std::vector<uint8_t>(17, 0)},
        {"empty.tga", {}},
    };
    std::string want;
    for (const Case& cs : cases) {
        write(cs.file, cs.bytes);
        Texture t;
        EXPECT_FALSE(t.loadTga(cs.file, "", "")) << cs.file;
        EXPECT_EQ(t.glName, 0u);
        want += std::string("## cannot open file <") + cs.file + "> ##\n";
    }
    Texture missing;
    EXPECT_FALSE(missing.loadTga("missing.tga", "", ""));
    want += "## cannot open file <missing.tga> ##\n";
    EXPECT_EQ(log(), want);
    EXPECT_TRUE(glrec::calls().empty());
}

TEST_F(TextureTest, NameAndPath) {
    write("Default.tga", tga(2, 24, 1, 1, 3));
    Texture fresh, named;
    ASSERT_TRUE(fresh.loadTga("Default.tga", "", ""));
    EXPECT_STREQ(fresh.name, "Default.tga");
    EXPECT_STREQ(fresh.path, "Default.tga");
    named.setName("mine");
    ASSERT_TRUE(named.loadTga("Default.tga", "", ""));
    EXPECT_STREQ(named.name, "mine");
    EXPECT_STREQ(named.path, "Default.tga");

    const std::string longName(400, 'n');
    Texture cut;
    cut.setName(longName.c_str());
    cut.setPath(longName.c_str());
    EXPECT_EQ(std::string(cut.name), longName.substr(0, 254));
    EXPECT_EQ(std::string(cut.path), longName.substr(0, 255));
}

TEST_F(TextureTest, ReloadWithoutImageAndAfterBmp) {
    Texture never;
    EXPECT_FALSE(never.reload("", ""));
    EXPECT_TRUE(glrec::calls().empty());

    platform.bmps["pic.bmp"] = {0, std::vector<uint8_t>(2 * 2 * 3, 9)};
    platform.bmpWidth["pic.bmp"] = 2;
    platform.bmpHeight["pic.bmp"] = 2;
    Texture bmp;
    ASSERT_TRUE(bmp.loadBmp("pic.bmp"));
    EXPECT_STREQ(bmp.name, "pic.bmp");
    EXPECT_STREQ(bmp.path, "");
    EXPECT_FALSE(bmp.reload("", ""));
    EXPECT_EQ(bmp.glName, 0u);
    EXPECT_EQ(log(), "## cannot open file <> ##\n");
    EXPECT_FALSE(bmp.loadBmp("none.bmp"));
}

TEST_F(TextureTest, BmpWithAlpha) {
    platform.bmps["c.bmp"] = {0, {1, 2, 3, 4, 5, 6}};
    platform.bmpWidth["c.bmp"] = 2;
    platform.bmpHeight["c.bmp"] = 1;
    platform.bmps["a.bmp"] = {0, {70, 0, 0, 80, 0, 0}};
    platform.bmpWidth["a.bmp"] = 2;
    platform.bmpHeight["a.bmp"] = 1;
    platform.bmps["big.bmp"] = {0, std::vector<uint8_t>(12, 0)};
    platform.bmpWidth["big.bmp"] = 2;
    platform.bmpHeight["big.bmp"] = 2;
    captureMipmaps(8);
    Texture t;
    ASSERT_TRUE(t.loadBmpWithAlpha("c.bmp", "a.bmp"));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 70, 4, 5, 6, 80}));
    EXPECT_TRUE(t.hasAlpha);
    EXPECT_STREQ(t.name, "c.bmp");
    Texture mismatch;
    EXPECT_FALSE(mismatch.loadBmpWithAlpha("big.bmp", "a.bmp"));
    EXPECT_FALSE(mismatch.loadBmpWithAlpha("c.bmp", "none.bmp"));
    EXPECT_EQ(mismatch.glName, 0u);
}

TEST_F(TextureTest, BindThenUnbindLeavesTheBinding) {
    Texture t;
    t.glName = 5;
    t.bind();
    t.unbind();
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{glrec::fmt("glBindTexture", {GL_TEXTURE_2D, 5})}));
    t.glName = 0;
}

// A FIFO or a folder where a texture file should be is refused at once,
// like any file that is not a texture.
TEST_F(TextureTest, TgaThatIsNotARegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo("fifo.tga", 0600), 0);
    ASSERT_EQ(::mkdir("folder.tga", 0700), 0);
    for (const char* file : {"fifo.tga", "folder.tga"}) {
        Texture t;
        EXPECT_FALSE(t.loadTga(file, "", ""));
        EXPECT_EQ(t.glName, 0u);
    }
    EXPECT_EQ(log(), "## cannot open file <fifo.tga> ##\n## cannot open file <folder.tga> ##\n");
}

// The registry.
TEST_F(TextureTest, RegistryGetSharesAndIgnoresLaterSettings) {
    write("a.tga", tga(2, 24, 1, 1, 3));
    TextureRegistry r;
    Texture* a = r.get("a.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(r.get("a.tga", GL_CLAMP, GL_CLAMP, GL_NEAREST, GL_NEAREST), a);
    EXPECT_EQ(a->wrapS, GLenum(GL_REPEAT));
    EXPECT_EQ(a->minFilter, GLenum(GL_LINEAR));
    EXPECT_EQ(r.find("A.tga"), nullptr);
    EXPECT_EQ(r.get("missing.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR), nullptr);
    EXPECT_EQ(r.count(), 1);
    write("missing.tga", tga(2, 24, 1, 1, 3));
    EXPECT_NE(r.get("missing.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR), nullptr);
    EXPECT_EQ(r.count(), 2);
}

// A name holds 254 characters: longer requests are cut the same way, so the
// second request finds the first one's texture instead of loading another.
TEST_F(TextureTest, RegistryCutsLongNamesLikeTheTexturesOwn) {
    std::string cut;
    while (cut.size() + 2 + 5 <= 254) cut += "./";
    cut.resize(254 - 5, '/');
    cut += "a.tga";
    ASSERT_EQ(cut.size(), 254u);
    write("a.tga", tga(2, 24, 1, 1, 3));
    for (const std::string& query : {cut + "x", cut + std::string(300, 'y')}) {
        SCOPED_TRACE(query.size());
        TextureRegistry r;
        Texture* first = r.get(query.c_str(), GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(std::string(first->name), cut);
        EXPECT_EQ(r.get(query.c_str(), GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR), first);
        EXPECT_EQ(r.find(query.c_str()), first);
        EXPECT_EQ(r.count(), 1);
        EXPECT_EQ(glrec::count("glGenTextures"), 1);
        glrec::clearCalls();
    }
}

TEST_F(TextureTest, RegistrySetDeleteAndCurrent) {
    write("a.tga", tga(2, 24, 1, 1, 3));
    write("b.tga", tga(2, 24, 1, 1, 3));
    TextureRegistry r;
    std::vector<Texture*> destroyed;
    r.beforeDestroy = [&](Texture* t) {
        EXPECT_NE(r.current, t);
        destroyed.push_back(t);
    };
    Texture* a = r.get("a.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    Texture* b = r.get("b.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    r.set(a);
    glrec::clearCalls();
    r.set(a);
    EXPECT_TRUE(glrec::calls().empty());
    r.set(b);
    EXPECT_EQ(
        glrec::callStrings(),
        (std::vector<std::string>{glrec::fmt("glBindTexture", {GL_TEXTURE_2D, double(b->glName)})}));
    r.deleteOne(b);
    EXPECT_EQ(r.current, nullptr);
    EXPECT_EQ(destroyed, (std::vector<Texture*>{b}));
    Texture outsider;
    r.deleteOne(&outsider);  // not listed: nothing
    r.deleteNamed("nothing");
    EXPECT_EQ(r.count(), 1);
    EXPECT_EQ(r.deleteAll(), 1);
    EXPECT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(r.count(), 0);
}

TEST_F(TextureTest, RegistryRemoveListAndReload) {
    write("a.tga", tga(2, 24, 1, 1, 3));
    write("b%s.tga", tga(2, 24, 1, 1, 3));
    write("c.tga", tga(2, 24, 1, 1, 3));
    TextureRegistry r;
    Texture* a = r.get("a.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    ASSERT_NE(r.get("b%s.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR), nullptr);
    ASSERT_NE(r.get("c.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR), nullptr);
    EXPECT_EQ(r.list(), 3);
    EXPECT_EQ(engine.lines, (std::vector<std::string>{"a.tga", "b%s.tga", "c.tga"}));

    std::remove("c.tga");
    EXPECT_EQ(r.reload(), 3);  // the failed one counts too
    EXPECT_EQ(log(), "## cannot open file <c.tga> ##\n");

    r.removeNamed("a.tga");
    EXPECT_EQ(r.find("a.tga"), nullptr);
    EXPECT_NE(a->glName, 0u);  // still usable
    Texture* again = r.get("a.tga", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    EXPECT_NE(again, a);
    EXPECT_EQ(r.count(), 3);
}
