#include "HatchOracle.h"
#include "HatchingTestSupport.h"
#include "hatching/HatchTexture.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

using namespace nv;
using nvtest::Upload3D;

namespace {

// Pixel (x, y) of slice j of an upload is black.
bool black(const Upload3D& u, int j, int x, int y) {
    return u.bytes[(size_t(j) * u.height + y) * u.width + x] == 0;
}

size_t sliceBytes(const Upload3D& u) { return size_t(u.width) * u.height; }

std::vector<uint8_t> slice(const Upload3D& u, int j) {
    auto b = u.bytes.begin() + std::ptrdiff_t(sliceBytes(u) * j);
    return {b, b + std::ptrdiff_t(sliceBytes(u))};
}

double coverage(const Upload3D& u, int j) {
    const std::vector<uint8_t> s = slice(u, j);
    size_t n = 0;
    for (const uint8_t b : s) n += b != 255;
    return double(n) / double(s.size());
}

}  // namespace

using HatchGen = nvtest::GlFixture;

// The demonstration's texture, generated once for the whole suite.
class HatchDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        glrec::reset();
        nv::glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D"));
        FakeEngine e;
        levels_ = new std::vector<Upload3D>;
        glrec::setHook(nvtest::uploadCapture(levels_));
        setStrokeRandomState(1);
        {
            HatchTexture t;
            generated_ = t.generate(256, 128, 5, HatchTexture::kPencilCanvases);
            finalState_ = strokeRandomState();
        }
        calls_ = new std::vector<std::string>(glrec::callStrings());
        glrec::reset();
        nv::clearExtensionFunctions();
    }
    static void TearDownTestSuite() {
        delete levels_;
        delete calls_;
    }
    void SetUp() override { ASSERT_TRUE(generated_); }
    static std::vector<Upload3D>* levels_;
    static std::vector<std::string>* calls_;
    static uint32_t finalState_;
    static bool generated_;
};
std::vector<Upload3D>* HatchDemo::levels_ = nullptr;
std::vector<std::string>* HatchDemo::calls_ = nullptr;
uint32_t HatchDemo::finalState_ = 0;
bool HatchDemo::generated_ = false;

TEST_F(HatchDemo, LevelsAndParameterOrder) {
    ASSERT_EQ(levels_->size(), 9u);
    const int dims[9][2] = {{256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8},
                            {8, 4},     {4, 2},    {2, 1},   {1, 1}};
    for (int l = 0; l < 9; ++l) {
        EXPECT_EQ((*levels_)[l].level, l);
        EXPECT_EQ((*levels_)[l].width, dims[l][0]);
        EXPECT_EQ((*levels_)[l].depth, dims[l][1]);
    }
    // Name, binding, the five sampling parameters and the last level precede
    // the uploads, in this order.
    std::vector<std::string> setup;
    for (const std::string& c : *calls_)
        if (c.rfind("glBindTexture", 0) == 0 || c.rfind("glTexParameteri", 0) == 0) setup.push_back(c);
    const std::vector<std::string> want = {
        glrec::fmt("glBindTexture", {GL_TEXTURE_3D, 1}),
        glrec::fmt("glTexParameteri", {GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR}),
        glrec::fmt("glTexParameteri", {GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST}),
        glrec::fmt("glTexParameteri", {GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_REPEAT}),
        glrec::fmt("glTexParameteri", {GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_REPEAT}),
        glrec::fmt("glTexParameteri", {GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE}),
        glrec::fmt("glTexParameteri", {GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 8}),
    };
    EXPECT_EQ(setup, want);
    EXPECT_EQ(std::count_if(calls_->begin(), calls_->end(),
                            [](const std::string& c) { return c.rfind("glTexImage3D(", 0) == 0; }),
              9);
    const std::string first3d = *std::find_if(calls_->begin(), calls_->end(), [](const std::string& c) {
        return c.rfind("glTexImage3D(", 0) == 0;
    });
    EXPECT_EQ(
        first3d.rfind("glTexImage3D(" + glrec::E(GL_TEXTURE_3D) + ", 0, " + std::to_string(GL_LUMINANCE8), 0),
        0u)
        << first3d;
}

TEST_F(HatchDemo, LightestSliceHoldsTheFirstStroke) {
    const Upload3D& l0 = (*levels_)[0];
    // Draw the expected stroke on a white canvas and compare.
    PencilCanvas c;
    ASSERT_TRUE(c.create(256, 256, 24, 1, false));
    c.fill(255, 255, 255, 255, 0);
    c.drawStroke(0, 35, 190, 112, 197, 0, 0, 0, 255, 0);
    // One byte per texel: the canvas's grey.
    std::vector<uint8_t> want(256 * 256);
    for (size_t i = 0; i < want.size(); ++i) want[i] = c.levels[0][3 * i];
    EXPECT_EQ(slice(l0, 127), want);
    EXPECT_TRUE(black(l0, 127, 35, 190));
    c.freePixels();
}

// Through caller-supplied pencil canvases that note the coverage of every
// level of the darkest tone: the same bytes, and the darkest tone is covered
// to 127/128 at every level (levels 7 and 8 upload only the lightest tone).
TEST_F(HatchDemo, CanvasPathAgreesAndDarkestToneIsCoveredEverywhere) {
    class Noting : public PencilCanvas {
    public:
        explicit Noting(std::vector<double>* out) : out_(out) {}
        void addStrokes(float t, float threshold, uint32_t k) override {
            PencilCanvas::addStrokes(t, threshold, k);
            out_->clear();
            for (uint32_t l = 0; l < levelCount; ++l) out_->push_back(coverage(l));
        }
        std::vector<double>* out_;
    };
    glrec::reset();
    nv::glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D"));
    std::vector<Upload3D> uploads;
    glrec::setHook(nvtest::uploadCapture(&uploads));
    std::vector<double> darkest;
    std::vector<std::unique_ptr<ToneCanvas>> canvases;
    for (int i = 0; i < 128; ++i) canvases.push_back(std::make_unique<Noting>(&darkest));
    setStrokeRandomState(1);
    HatchTexture t;
    ASSERT_TRUE(t.generate(256, 128, 5, std::move(canvases)));
    glrec::reset();
    nv::clearExtensionFunctions();

    ASSERT_EQ(darkest.size(), 9u);
    for (double c : darkest) EXPECT_GE(c, 127.0 / 128.0);
    ASSERT_EQ(uploads.size(), levels_->size());
    for (size_t l = 0; l < uploads.size(); ++l)
        EXPECT_TRUE(uploads[l].bytes == (*levels_)[l].bytes) << l;
    EXPECT_EQ(strokeRandomState(), finalState_);
    for (const Upload3D& u : uploads) {
        if (u.depth > 1) {
            EXPECT_GE(coverage(u, 0), 127.0 / 128.0) << u.level;
        }
    }
}

TEST_F(HatchDemo, SlicesNest) {
    for (const Upload3D& u : *levels_) {
        for (int j = 1; j < u.depth; ++j) {
            const std::vector<uint8_t> light = slice(u, j), dark = slice(u, j - 1);
            for (size_t i = 0; i < light.size(); ++i)
                if (light[i] != 255) {
                    ASSERT_EQ(dark[i], 0) << "level " << u.level << " slice " << j;
                }
        }
    }
}

TEST_F(HatchDemo, MatchesTheLiteralAlgorithm) {
    oracle::Lcg rng;
    const auto want = oracle::generate(rng, 256, 128, 5);
    ASSERT_EQ(want.size(), levels_->size());
    for (size_t l = 0; l < want.size(); ++l) EXPECT_TRUE(want[l] == (*levels_)[l].bytes) << l;
    EXPECT_EQ(rng.state, finalState_);
}

// Small sizes: the product generator, the canvas path and the oracle agree.
TEST_F(HatchGen, SmallSeriesMatchesOracleBothWays) {
    struct Case {
        uint32_t size, depth, k;
    };
    for (const Case& cs : {Case{64, 16, 5}, Case{32, 32, 1}, Case{16, 2, 3}}) {
        SCOPED_TRACE(cs.size);
        oracle::Lcg rng;
        rng.state = 12345;
        const auto want = oracle::generate(rng, cs.size, cs.depth, cs.k);

        for (int path = 0; path < 2; ++path) {
            uploads.clear();
            captureUploads();
            setStrokeRandomState(12345);
            HatchTexture t;
            if (path == 0) {
                ASSERT_TRUE(t.generate(cs.size, cs.depth, cs.k, HatchTexture::kPencilCanvases));
            } else {
                std::vector<std::unique_ptr<ToneCanvas>> canvases;
                for (uint32_t i = 0; i < cs.depth; ++i)
                    canvases.push_back(std::make_unique<PencilCanvas>());
                ASSERT_TRUE(t.generate(cs.size, cs.depth, cs.k, std::move(canvases)));
            }
            ASSERT_EQ(uploads.size(), want.size());
            for (size_t l = 0; l < want.size(); ++l)
                EXPECT_TRUE(uploads[l].bytes == want[l]) << path << " " << l;
            EXPECT_EQ(strokeRandomState(), rng.state);
            EXPECT_EQ(t.levelCount, want.size());
            EXPECT_EQ(t.depth, cs.depth);
        }
    }
}

TEST_F(HatchGen, LevelsPickEveryOtherToneAndKeepTheEnds) {
    // Tone canvases of one's own, each filled with a grey that names it.
    class Marked : public ToneCanvas {
    public:
        explicit Marked(uint8_t v) : v_(v) {}
        void addStrokes(float, float, uint32_t) override { fillAll(v_, v_, v_, 255); }
        uint8_t v_;
    };
    std::vector<std::unique_ptr<ToneCanvas>> canvases;
    for (uint32_t i = 0; i < 128; ++i) canvases.push_back(std::make_unique<Marked>(uint8_t(i)));
    captureUploads();
    HatchTexture t;
    ASSERT_TRUE(t.generate(128, 128, 1, std::move(canvases)));
    ASSERT_EQ(uploads.size(), 8u);
    auto tone = [&](int level, int j) {
        return int(uploads[size_t(level)].bytes[sliceBytes(uploads[size_t(level)]) * size_t(j)]);
    };
    EXPECT_EQ(uploads[1].depth, 64);
    EXPECT_EQ(tone(1, 5), 10);
    EXPECT_EQ(tone(1, 63), 127);
    EXPECT_EQ(tone(1, 0), 0);
    EXPECT_EQ(tone(3, 14), 112);
    EXPECT_EQ(tone(4, 7), 127);
    EXPECT_EQ(tone(6, 0), 0);
    EXPECT_EQ(tone(6, 1), 127);
    EXPECT_EQ(uploads[7].depth, 1);
    EXPECT_EQ(tone(7, 0), 127);
}

TEST_F(HatchGen, BlankCanvasesGiveWhite) {
    captureUploads();
    HatchTexture t;
    ASSERT_TRUE(t.generate(32, 8, 5, HatchTexture::kBlankCanvases));
    ASSERT_EQ(uploads.size(), 6u);
    for (const Upload3D& u : uploads)
        EXPECT_TRUE(std::all_of(u.bytes.begin(), u.bytes.end(), [](uint8_t b) { return b == 255; }));
    EXPECT_EQ(strokeRandomState(), 1u);
    EXPECT_EQ(uploads[5].depth, 1);
}

TEST_F(HatchGen, RefusalsMakeNoGlCall) {
    HatchTexture t;
    EXPECT_FALSE(t.generate(100, 8, 5, 0u));  // size not a power of two
    EXPECT_FALSE(t.generate(64, 1, 5, 0u));   // one slice
    EXPECT_FALSE(t.generate(16, 32, 5, 0u));  // deeper than wide
    EXPECT_FALSE(t.generate(64, 8, 0, 0u));   // no candidate
    EXPECT_FALSE(t.generate(64, 8, 5, 7u));   // unknown selector
    nv::glTexImage3D = nullptr;               // no 3D-texture extension
    EXPECT_FALSE(t.generate(64, 8, 5, 0u));
    EXPECT_TRUE(glrec::calls().empty());
    EXPECT_EQ(t.glName, 0u);
    EXPECT_EQ(strokeRandomState(), 1u);
}

TEST_F(HatchGen, ConstructionDefaultsAndBind) {
    HatchTexture h;
    Texture3D plain;
    EXPECT_EQ(h.target, GLenum(GL_TEXTURE_3D));
    EXPECT_EQ(h.wrapR, GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(plain.wrapR, GLenum(GL_CLAMP));
    EXPECT_EQ(h.minFilter, GLenum(GL_LINEAR_MIPMAP_NEAREST));
    h.glName = 7;
    h.bind();
    h.unbind();
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{glrec::fmt("glBindTexture", {GL_TEXTURE_3D, 7})}));
    h.glName = 0;
}

TEST_F(HatchGen, PreviewCoversTheRectangleAndTogglesThe3DTarget) {
    HatchTexture h;
    h.width = h.height = 256;
    engine.gl.texture2d_on[0] = true;
    h.drawPreview(4);
    const auto calls = glrec::callStrings();
    auto has = [&](const std::string& s) {
        return std::find(calls.begin(), calls.end(), s) != calls.end();
    };
    EXPECT_TRUE(has(glrec::fmt("glDisable", {GL_TEXTURE_2D})));
    EXPECT_TRUE(has(glrec::fmt("glEnable", {GL_TEXTURE_3D})));
    EXPECT_TRUE(has(glrec::fmt("glVertex3f", {144, 556, 0})));
    EXPECT_TRUE(has(glrec::fmt("glVertex3f", {656, 44, 0})));
    EXPECT_TRUE(has(glrec::fmt("glTexCoord3f", {4, 4, 1})));
    EXPECT_EQ(calls.back(), glrec::fmt("glDisable", {GL_TEXTURE_3D}));
    EXPECT_FALSE(engine.gl.texture2d_on[0]);
    EXPECT_FALSE(engine.gl.lighting_on);
    ASSERT_EQ(engine.setTextures.size(), 1u);
    EXPECT_EQ(engine.setTextures[0], &h);
    ASSERT_EQ(engine.setShaders.size(), 1u);
    EXPECT_EQ(engine.setShaders[0], nullptr);
}

// The preview toggles GL_TEXTURE_3D through the cache, so a stage that had
// 3D on before it gets it enabled again afterwards.
TEST_F(HatchGen, PreviewLeavesThe3DMirrorSayingWhatGlHolds) {
    HatchTexture h;
    h.width = h.height = 64;
    engine.gl.setTexture3D(true);
    h.drawPreview(1);
    EXPECT_EQ(glrec::callStrings().back(), glrec::fmt("glDisable", {GL_TEXTURE_3D}));
    EXPECT_FALSE(engine.gl.texture3d_on[0]);
    glrec::clearCalls();
    engine.gl.setTexture3D(true);
    EXPECT_EQ(glrec::callStrings(), (std::vector<std::string>{glrec::fmt("glEnable", {GL_TEXTURE_3D})}));
}

// Levels uploaded on another context and taken by the texture: the images
// are upload()'s, made there through GL's own calls and finished; the
// texture then sets the sampling parameters upload() sets, in its order,
// without making a name or an image again. Where upload() would make
// nothing, the name is given back.
TEST_F(HatchGen, LevelsUploadedElsewhereAreTakenAsUploadLeavesThem) {
    HatchLevels levels;
    ASSERT_TRUE(buildHatchLevels(16, 4, 2, kPencilCanvases, levels));
    auto without = [](std::vector<std::string> calls, std::initializer_list<const char*> names) {
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [&](const std::string& c) {
                                       for (const char* n : names)
                                           if (c.rfind(std::string(n) + "(", 0) == 0) return true;
                                       return false;
                                   }),
                    calls.end());
        return calls;
    };

    captureUploads();
    HatchTexture plain;
    plain.minFilter = GL_LINEAR_MIPMAP_LINEAR;
    ASSERT_TRUE(plain.upload(levels));
    const std::vector<Upload3D> plainImages = uploads;
    const std::vector<std::string> plainCalls = glrec::callStrings();

    glrec::reset();
    uploads.clear();
    captureUploads();
    const GLuint name = uploadHatchLevelsHere(levels, nv::glTexImage3D);
    ASSERT_NE(name, 0u);
    const std::vector<std::string> there = glrec::callStrings();
    ASSERT_EQ(uploads.size(), plainImages.size());
    for (size_t i = 0; i < uploads.size(); ++i) EXPECT_TRUE(uploads[i].bytes == plainImages[i].bytes) << i;
    EXPECT_EQ(there.front().rfind("glGenTextures(", 0), 0u);
    EXPECT_EQ(there[1], glrec::fmt("glBindTexture", {GL_TEXTURE_3D, static_cast<double>(name)}));
    EXPECT_EQ(there[2], glrec::fmt("glTexParameteri", {GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 4}));
    EXPECT_EQ(there[there.size() - 2], glrec::fmt("glBindTexture", {GL_TEXTURE_3D, 0}));
    EXPECT_EQ(there.back(), "glFinish()");

    glrec::reset();
    HatchTexture adopted;
    adopted.minFilter = GL_LINEAR_MIPMAP_LINEAR;
    ASSERT_TRUE(adopted.adopt(name, 16, 4));
    EXPECT_EQ(adopted.glName, name);
    EXPECT_EQ(adopted.width, 16u);
    EXPECT_EQ(adopted.depth, 4u);
    EXPECT_EQ(adopted.levelCount, 5u);
    EXPECT_EQ(glrec::callStrings(), without(plainCalls, {"glGenTextures", "glTexImage3D", "glPixelStorei"}));

    // No glTexImage3D here (no 3D textures after all), or no texture of that shape: the name goes.
    for (auto [size, depth, entry] : {std::tuple{16u, 4u, false}, std::tuple{12u, 4u, true}}) {
        glrec::reset();
        nv::glTexImage3D =
            entry ? reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D")) : nullptr;
        HatchTexture refused;
        EXPECT_FALSE(refused.adopt(name, size, depth));
        EXPECT_EQ(refused.glName, 0u);
        ASSERT_EQ(glrec::callStrings().size(), 1u);
        EXPECT_EQ(glrec::callStrings().front().rfind("glDeleteTextures(", 0), 0u);
    }

    // Nothing to upload, or no entry point: no name, no GL call.
    glrec::reset();
    const auto texImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(glrec::procAddress("glTexImage3D"));
    EXPECT_EQ(uploadHatchLevelsHere(HatchLevels(), texImage3D), 0u);
    EXPECT_EQ(uploadHatchLevelsHere(levels, nullptr), 0u);
    EXPECT_TRUE(glrec::calls().empty());
}
