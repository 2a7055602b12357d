#include "demo/DemoApp.h"

#include "app/GlWindow.h"
#include "archive/RarWriter.h"
#include "console/Console.h"
#include "core/GlExt.h"
#include "hatching/HatchLevels.h"
#include "hatching/HatchTexture.h"
#include "material/Shader.h"
#include "platform/VirtualKeys.h"
#include "scene/Mesh.h"
#include "scene/SceneObject.h"
#include "scene/SceneWriter.h"
#include "tests/support/CleanWindow.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/GlyphReader.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace nv {
namespace {

SceneFileMesh triangle(const char* shader) {
    SceneFileMesh m;
    m.name = "avion";
    m.shader = shader;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.texCoords = {0, 0, 1, 0, 0, 1};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    return m;
}

// data.rar in the current directory, holding the given scene file.
void writeArchive(const std::vector<SceneFileMesh>& meshes, const char* password) {
    std::vector<uint8_t> scene, archive;
    ASSERT_TRUE(encodeSceneFile(meshes, scene));
    ASSERT_TRUE(rar::writeArchive({{"vxm\\avion.vxm", scene}}, password, archive));
    std::ofstream("data.rar", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
}

struct DemoFixture : ::testing::Test {
    TempDir dir;
    PlatformDouble platform;
    Keyboard keyboard;
    Keyboard* savedKeyboard = nullptr;
    void SetUp() override {
        glrec::reset();
        glrec::script().extensions = "GL_ARB_multitexture GL_EXT_texture3D GL_ARB_transpose_matrix";
        glrec::script().integers[GL_MAX_TEXTURE_UNITS_ARB] = 4;
        platform.install();
        savedKeyboard = g_keyboard;
        g_keyboard = &keyboard;
        g_lightAngle = 0.0f;
    }
    void TearDown() override {
        g_keyboard = savedKeyboard;
        clearExtensionFunctions();
    }
};

TEST_F(DemoFixture, InitBuildsTheSceneAndHandsTheHatchingToItsShader) {
    SceneFileMesh second = triangle("Hatching");
    second.name = "wing";
    second.position[0] = 2.0f;
    writeArchive({triangle("Hatching"), second}, NV_DATA_PASSWORD);
    DemoApp demo;
    ASSERT_TRUE(demo.init());
    EXPECT_STREQ(demo.archive_name, "data.rar");
    EXPECT_EQ(demo.clear_mask,
              static_cast<uint32_t>(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    EXPECT_FLOAT_EQ(demo.lightHeight, 40.0f);
    Shader* hatching = demo.findShader("Hatching");
    ASSERT_NE(hatching, nullptr);
    EXPECT_EQ(hatching->stages[0].texture, demo.hatching.get());
    // Every mesh is turned by a half-turn about its own origin, and stays where
    // the file puts it, so the meshes keep their places to each other.
    for (uint32_t i = 0; i < 2; ++i) {
        Mesh* m = demo.scene->mesh(i);
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->transform[0], -1.0f, 1e-6f);
        EXPECT_NEAR(m->transform[10], -1.0f, 1e-6f);
        EXPECT_FLOAT_EQ(m->transform[3], i == 0 ? 0.0f : 2.0f);
    }
    EXPECT_EQ(glrec::count("glTexImage3D"), 9);
}

// The script's reload resets every stage; the pencil look stays, and the
// console's report is the engine's (the font's shader and "Hatching").
TEST_F(DemoFixture, ReloadingTheShadersKeepsTheHatchingTexture) {
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    DemoApp demo;
    ASSERT_TRUE(demo.init());
    for (int reload = 0; reload < 2; ++reload) {
        const uint32_t from = demo.console->lineTotal;
        demo.console->execute("r_reloadshaders");
        ASSERT_EQ(demo.console->lineTotal, from + 1);
        EXPECT_STREQ(demo.console->line(from), "> 2 shaders reloaded");
        EXPECT_EQ(demo.findShader("Hatching")->stages[0].texture, demo.hatching.get());
    }
}

// Levels made ahead by prepare's worker reach GL exactly as a generation
// inside init does, and leave the stroke generator where it leaves it; so
// too when the worker uploads them on a loading context once the window is
// made, and init takes the texture it filled without uploading again.
TEST_F(DemoFixture, PreparedHatchingUploadsTheSameLevels) {
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    enum { Here, Prepared, OnTheWorker, Ways };
    std::vector<std::string> runs[Ways];
    uint32_t states[Ways] = {0, 0, 0};
    for (int way = Here; way < Ways; ++way) {
        glrec::reset();
        glrec::script().extensions = "GL_ARB_multitexture GL_EXT_texture3D GL_ARB_transpose_matrix";
        glrec::script().integers[GL_MAX_TEXTURE_UNITS_ARB] = 4;
        const std::thread::id mainThread = std::this_thread::get_id();
        bool finishedOnTheWorker = false, uploadedHere = false;
        GLuint made = 0;
        glrec::setHook([&, way](const glrec::Call& c) {
            const bool here = std::this_thread::get_id() == mainThread;
            if (!here && c.name == "glBindTexture" && made == 0) made = static_cast<GLuint>(std::stoul(c.args[1]));
            if (!here && c.name == "glFinish") finishedOnTheWorker = true;
            if (c.name != "glTexImage3D") return;
            uploadedHere = uploadedHere || here;
            const size_t n =
                size_t(std::stoul(c.args[3])) * std::stoul(c.args[4]) * std::stoul(c.args[5]);
            const auto* p = static_cast<const uint8_t*>(c.ptrs.back());
            runs[way].push_back(std::string(p, p + n));
        });
        setStrokeRandomState(1);
        platform.offerLoaderContext = way == OnTheWorker;
        if (way != Here) DemoApp::prepare();
        if (way == OnTheWorker) {
            DemoApp::windowMade();
            // The worker's GL calls end before the main thread's begin.
            ASSERT_TRUE(platform.waitLoaderEnded(60.0));
        }
        DemoApp demo;
        ASSERT_TRUE(demo.init());
        states[way] = strokeRandomState();
        glrec::setHook(nullptr);
        EXPECT_EQ(demo.findShader("Hatching")->stages[0].texture, demo.hatching.get());
        EXPECT_EQ(uploadedHere, way != OnTheWorker);
        if (way == OnTheWorker) {
            EXPECT_TRUE(finishedOnTheWorker);
            ASSERT_NE(made, 0u);
            EXPECT_EQ(demo.hatching->glName, made);
            EXPECT_EQ(demo.hatching->depth, 128u);
        }
    }
    ASSERT_EQ(runs[Here].size(), 9u);
    EXPECT_TRUE(runs[Here] == runs[Prepared]);
    EXPECT_TRUE(runs[Here] == runs[OnTheWorker]);
    EXPECT_EQ(states[Here], states[Prepared]);
    EXPECT_EQ(states[Here], states[OnTheWorker]);
    std::chrono::steady_clock::time_point start, end;
    ASSERT_TRUE(DemoApp::preparedSpan(start, end));
    EXPECT_LE(start, end);
}

// A bad_alloc on prepare's worker reaches init's caller (where the program
// shows its error box and ends with code 1) instead of std::terminate; the
// next prepared run is whole.
TEST_F(DemoFixture, FailedAllocationOnTheWorkerIsThrownByInit) {
    if (!nvtest::kCanFailAllocations) GTEST_SKIP() << "allocations cannot be made to fail here";
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    nvtest::failNextAllocation(nvtest::FailWhere::OtherThreads);
    DemoApp::prepare();
    {
        DemoApp demo;
        EXPECT_THROW(demo.init(), std::bad_alloc);
    }
    nvtest::stopFailingAllocations();
    EXPECT_EQ(nvtest::failedAllocations(), 1);
    DemoApp::prepare();
    DemoApp demo;
    ASSERT_TRUE(demo.init());
    EXPECT_EQ(demo.findShader("Hatching")->stages[0].texture, demo.hatching.get());
}

// Without 3D textures the prepared levels are dropped unseen, the stroke
// generator back where it started; so too when init fails before taking them.
TEST_F(DemoFixture, PreparedHatchingIsDiscardedWhenUnused) {
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    glrec::script().extensions = "GL_ARB_multitexture GL_ARB_transpose_matrix";
    setStrokeRandomState(1);
    DemoApp::prepare();
    {
        DemoApp demo;
        ASSERT_TRUE(demo.init());
        EXPECT_EQ(glrec::count("glTexImage3D"), 0);
        EXPECT_NE(demo.findShader("Hatching")->stages[0].texture, demo.hatching.get());
    }
    EXPECT_EQ(strokeRandomState(), 1u);
    writeArchive({triangle("Other")}, NV_DATA_PASSWORD);
    DemoApp::prepare();
    {
        DemoApp demo;
        EXPECT_FALSE(demo.init());
    }
    EXPECT_EQ(strokeRandomState(), 1u);
    DemoApp::prepare();
    {
        DemoApp demo;  // never initialised
    }
    EXPECT_EQ(strokeRandomState(), 1u);
}

// The levels setting of section Hatching in ini/nivora2.ini picks the rule
// the uploaded levels follow, prepared ahead or built in init; missing or
// unknown, the strokes rule. The texture is sampled trilinearly, unbiased.
TEST_F(DemoFixture, HatchingFollowsTheLevelsSetting) {
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    struct Case {
        const char* ini;
        LevelRule rule;
    };
    const Case cases[] = {{"[Hatching]\nlevels = thinned\n", LevelRule::Thinned},
                          {"[Hatching]\nlevels = Tone\n", LevelRule::ToneMatched},
                          {"[Hatching]\nlevels = filtered\n", LevelRule::Filtered},
                          {"[Hatching]\nlevels = strokes\n", LevelRule::Strokes},
                          {"[Hatching]\nlevels = sideways\n", LevelRule::Strokes},
                          {"[3D engine]\nbpp = 32\n", LevelRule::Strokes}};
    for (const Case& c : cases) {
        for (int prepared = 0; prepared < 2; ++prepared) {
            SCOPED_TRACE(std::string(c.ini) + (prepared ? " prepared" : ""));
            dir.write("ini/nivora2.ini", c.ini);
            EXPECT_EQ(DemoApp::configuredLevelRule(), c.rule);
            glrec::reset();
            glrec::script().extensions = "GL_ARB_multitexture GL_EXT_texture3D GL_ARB_transpose_matrix";
            glrec::script().integers[GL_MAX_TEXTURE_UNITS_ARB] = 4;
            std::vector<std::string> uploaded;
            glrec::setHook([&uploaded](const glrec::Call& call) {
                if (call.name != "glTexImage3D") return;
                const size_t n = size_t(std::stoul(call.args[3])) * std::stoul(call.args[4]) *
                                 std::stoul(call.args[5]);
                const auto* p = static_cast<const uint8_t*>(call.ptrs.back());
                uploaded.push_back(std::string(p, p + n));
            });
            setStrokeRandomState(3);
            if (prepared) DemoApp::prepare();
            {
                DemoApp demo;
                ASSERT_TRUE(demo.init());
                EXPECT_EQ(demo.hatching->levelRule, c.rule);
                EXPECT_EQ(demo.hatching->minFilter, static_cast<GLenum>(GL_LINEAR_MIPMAP_LINEAR));
            }
            glrec::setHook(nullptr);
            EXPECT_EQ(glrec::count("glTexParameterf"), 0) << "no level-of-detail bias";
            setStrokeRandomState(3);
            HatchLevels want;
            ASSERT_TRUE(buildHatchLevels(256, 128, 5, HatchTexture::kPencilCanvases, c.rule, want));
            ASSERT_EQ(uploaded.size(), want.levels.size());
            for (size_t L = 0; L < uploaded.size(); ++L)
                EXPECT_TRUE(uploaded[L] ==
                            std::string(reinterpret_cast<const char*>(want.levels[L].pixels),
                                        want.levels[L].bytes()))
                    << L;
        }
    }
}

// The anisotropy setting reaches the hatching texture only where the driver
// has anisotropic filtering, cut to the driver's most; 1, nonsense or a
// missing setting leave the parameter alone.
TEST_F(DemoFixture, HatchingAnisotropyFollowsTheSettingAndTheDriver) {
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    struct Case {
        const char* ini;
        bool extension;
        float want;  // 0: no parameter set
    };
    const Case cases[] = {{"[Hatching]\nanisotropy = 8\n", true, 4.0f},
                          {"[Hatching]\nanisotropy = 2\n", true, 2.0f},
                          {"[Hatching]\nanisotropy = 8\n", false, 0.0f},
                          {"[Hatching]\nanisotropy = 1\n", true, 0.0f},
                          {"[Hatching]\nanisotropy = -3\n", true, 0.0f},
                          {"[Hatching]\nanisotropy = nan\n", true, 0.0f},
                          {"[Hatching]\nlevels = strokes\n", true, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + (c.extension ? " with the extension" : ""));
        dir.write("ini/nivora2.ini", c.ini);
        glrec::reset();
        glrec::script().extensions = std::string("GL_ARB_multitexture GL_EXT_texture3D GL_ARB_transpose_matrix") +
                                     (c.extension ? " GL_EXT_texture_filter_anisotropic" : "");
        glrec::script().integers[GL_MAX_TEXTURE_UNITS_ARB] = 4;
        glrec::script().integers[GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT] = 4;
        setStrokeRandomState(1);
        DemoApp demo;
        ASSERT_TRUE(demo.init());
        const std::vector<std::string> calls = glrec::callStrings();
        const auto n = std::count_if(calls.begin(), calls.end(), [](const std::string& s) {
            return s.rfind("glTexParameterf(", 0) == 0;
        });
        if (c.want == 0.0f) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(demo.hatching->anisotropy, 1.0f);
        } else {
            EXPECT_EQ(n, 1);
            EXPECT_NE(std::find(calls.begin(), calls.end(),
                                glrec::fmt("glTexParameterf",
                                           {GL_TEXTURE_3D, GL_TEXTURE_MAX_ANISOTROPY_EXT, c.want})),
                      calls.end());
            EXPECT_EQ(demo.hatching->anisotropy, c.want);
        }
    }
}

// Each refusal keeps the same result for the entry point (its box is "Error
// while loading") and says in the log which file, in which folder, and why.
TEST_F(DemoFixture, InitFailsWithoutUsableDataAndTheLogSaysWhy) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* line;
    } cases[] = {
        {"no archive", [] {},
         "## start-up failed: cannot open <data.rar> in the folder <.>: no such file ##"},
        {"a folder", [] { ASSERT_EQ(::mkdir("data.rar", 0755), 0); },
         "## start-up failed: cannot open <data.rar> in the folder <.>: not a regular file ##"},
        {"no scene member",
         [] {
             std::vector<uint8_t> archive;
             ASSERT_TRUE(rar::writeArchive({{"other.txt", {1, 2, 3}}}, NV_DATA_PASSWORD, archive));
             std::ofstream("data.rar", std::ios::binary)
                 .write(reinterpret_cast<const char*>(archive.data()),
                        static_cast<std::streamsize>(archive.size()));
         },
         "## start-up failed: cannot load <vxm\\avion.vxm> from <data.rar> in the folder <.>: "
         "no such member ##"},
        {"wrong password", [] { writeArchive({triangle("Hatching")}, "wrongpwd"); },
         "## start-up failed: cannot load <vxm\\avion.vxm> from <data.rar> in the folder <.>: "
         "CRC error: wrong password or damaged data ##"},
        {"no Hatching shader", [] { writeArchive({triangle("Other")}, NV_DATA_PASSWORD); },
         "## start-up failed: no mesh of <vxm\\avion.vxm> uses the shader <Hatching> ##"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("nivora2.log");
        ::rmdir("data.rar");
        std::remove("data.rar");
        c.arrange();
        {
            DemoApp demo;
            EXPECT_FALSE(demo.init());
        }
        std::ifstream f("nivora2.log");
        const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
    }
}

TEST_F(DemoFixture, UpdateCirclesTheLightAndKeypadMovesIt) {
    DemoApp demo;
    demo.lightHeight = 40.0f;
    demo.update();
    EXPECT_FLOAT_EQ(demo.light->position.x, 15.0f);
    EXPECT_FLOAT_EQ(demo.light->position.y, 40.0f);
    EXPECT_FLOAT_EQ(demo.light->position.z, 0.0f);
    EXPECT_FLOAT_EQ(demo.light->position.w, 0.0f);  // directional
    EXPECT_FLOAT_EQ(g_lightAngle, 0.01f);

    keyboard.keys[vk::Add] = true;
    for (int i = 0; i < 60; ++i) demo.update();  // one second of steps
    EXPECT_FLOAT_EQ(demo.lightHeight, 70.0f);
    keyboard.keys[vk::Subtract] = true;
    for (int i = 0; i < 10; ++i) demo.update();  // both held: no change
    EXPECT_FLOAT_EQ(demo.lightHeight, 70.0f);
}

TEST_F(DemoFixture, RenderPlacesTheStatisticsAndEscapeSkipsTheOverlay) {
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    DemoApp demo;
    ASSERT_TRUE(demo.init());
    glrec::clearCalls();
    EXPECT_TRUE(demo.render());
    std::vector<std::pair<int, int>> starts;
    for (const nvtest::PrintedText& t : nvtest::recordedTexts(7)) starts.emplace_back(t.x, t.y);
    // The bottom-left corner of each line's first glyph.
    for (const auto& corner : std::vector<std::pair<int, int>>{
             {730, 588}, {0, 588}, {325, 593}, {0, 540}, {0, 552}, {0, 564}})
        EXPECT_NE(std::find(starts.begin(), starts.end(), corner), starts.end())
            << corner.first << ", " << corner.second;
    EXPECT_EQ(glrec::count("glDrawElements"), 1);

    keyboard.keys[vk::Escape] = true;
    glrec::clearCalls();
    EXPECT_FALSE(demo.render());
    EXPECT_EQ(glrec::count("glOrtho"), 0);
    EXPECT_EQ(glrec::count("glDrawElements"), 1);
}

TEST_F(DemoFixture, OutlinesFollowTheConsoleVariable) {
    // The lone triangle's three sides are open edges: outline from any side.
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    DemoApp demo;
    ASSERT_TRUE(demo.init());
    ASSERT_NE(demo.console, nullptr);
    EXPECT_EQ(demo.outlines, 1);
    struct Case {
        const char* line;
        int32_t value;
        int draws;
    } cases[] = {{"r_outlines 0", 0, 0}, {"r_outlines 1", 1, 1}, {"r_outlines 0", 0, 0}};
    for (const Case& c : cases) {
        demo.console->execute(c.line);
        EXPECT_EQ(demo.outlines, c.value) << c.line;
        glrec::clearCalls();
        EXPECT_TRUE(demo.render());
        const auto& all = glrec::calls();
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [](const glrec::Call& k) {
                                    return k.name == "glDrawArrays" && k.args[0] == glrec::E(GL_LINES);
                                }),
                  c.draws)
            << c.line;
        EXPECT_EQ(glrec::count("glLineWidth"), c.draws ? 2 : 0) << c.line;
        EXPECT_EQ(glrec::count("glDrawElements"), 1);
    }
}

// r_fullscreenmode typed in the console, full screen refused, windowed mode
// declined: the frame stops where the command ran, and neither it nor the
// teardown makes a GL call without a context.
TEST_F(DemoFixture, FailedModeSwitchFromTheConsoleEndsTheFrameAndTheRun) {
    glrec::script().extensions += " GL_ARB_texture_env_combine";
    writeArchive({triangle("Hatching")}, NV_DATA_PASSWORD);
    ASSERT_TRUE(g_window->create("Nivora 2 Engine", 800, 600, 32, 0, 16, true));
    std::vector<std::string> withoutContext;
    {
        DemoApp demo;
        ASSERT_TRUE(demo.init());
        demo.console->visible = true;
        std::snprintf(demo.console->input, sizeof demo.console->input, "r_fullscreenmode");
        demo.console->inputLength = 16;
        keyboard.keys[13] = true;
        platform.failing.insert("setFullscreenMode");
        platform.answers = {MessageAnswer::No, MessageAnswer::Ok};
        platform.boxes.clear();
        glrec::setHook([&](const glrec::Call& c) {
            if (!platform.contextCurrent) withoutContext.push_back(c.str());
        });
        EXPECT_FALSE(demo.render());
        ASSERT_EQ(platform.boxes.size(), 2u);
        EXPECT_EQ(platform.boxes[1].text, "Program Will Now Close.");
        ASSERT_FALSE(platform.events.empty());
        EXPECT_EQ(platform.events.back().type, PlatformEvent::Type::Quit);
    }
    glrec::setHook(nullptr);
    EXPECT_EQ(withoutContext, std::vector<std::string>{});
    EXPECT_NE(dir.read("console.log").find("r_fullscreenmode"), std::string::npos);
    g_window->destroy();
}

}  // namespace
}  // namespace nv
