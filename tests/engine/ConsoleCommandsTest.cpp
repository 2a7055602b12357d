#include "engine/ConsoleCommands.h"

#include "app/GlWindow.h"
#include "console/Console.h"
#include "engine/Engine.h"
#include "platform/VirtualKeys.h"
#include "resources/Font.h"
#include "resources/VertexArrayMemory.h"
#include "tests/support/CleanWindow.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nv {
namespace {

using Lines = std::vector<std::string>;

// A 2 x 2 uncompressed 24-bit TGA.
std::string tinyTga() {
    std::string header(18, '\0');
    header[2] = 2;
    header[12] = 2;
    header[14] = 2;
    header[16] = 24;
    return header + std::string(12, '\x7f');
}

// The engine as the demonstration sets it up: initialised, one mebibyte of
// vertex array memory in main memory.
class ConsoleCommands : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        platformDouble.install();
        glrec::script().extensions =
            "GL_ARB_multitexture GL_NV_vertex_array_range2 GL_ARB_texture_env_combine";
        engine = std::make_unique<Engine>();
        engine->init();
        engine->vertex_memory->allocate(1048576, 0, 32, 0, 0);
        console = engine->console.get();
        glrec::clearCalls();
    }
    void TearDown() override { engine.reset(); }
    Lines run(const char* line) {
        uint32_t from = console->lineTotal;
        console->execute(line);
        Lines out;
        for (uint32_t k = from; k < console->lineTotal; ++k) out.emplace_back(console->line(k));
        return out;
    }
    TempDir dir;
    PlatformDouble platformDouble;
    std::unique_ptr<Engine> engine;
    Console* console = nullptr;
};

TEST_F(ConsoleCommands, HelpNamesEveryCommandAndVariableInOrder) {
    const Lines expected = {
        "> quit",
        "> r_polygonemode",
        "> r_flatshading",
        "> r_smoothshading",
        "> gl_version",
        "> gl_renderer",
        "> gl_vendor",
        "> gl_extension",
        "> gl_checkerror",
        "> r_fov",
        "> r_addtexture",
        "> r_deltexture",
        "> r_removetexture",
        "> r_fullscreenmode",
        "> r_windowedmode",
        "> r_addshader",
        "> r_delshader",
        "> r_removeshader",
        "> r_listshaders",
        "> r_reloadshaders",
        "> r_listtextures",
        "> r_reloadtextures",
        "> r_screenshot",
        "> c_aperture",
        "> r_drawnormals",
        "> r_freeVAmemory",
    };
    EXPECT_EQ(run("help"), expected);
}

TEST_F(ConsoleCommands, LinesAndTheirReports) {
    struct Case {
        const char* line;
        Lines out;
    };
    const Case cases[] = {
        {"no_such_thing", {"> command or variable unknown."}},
        {"QUIT", {"> command or variable unknown."}},
        {"r_polygonemode", {"> polygone mode : nothing"}},
        {"r_polygonemode fill", {"> polygone mode : fill"}},
        {"r_flatshading", {"> flat shading lighting"}},
        {"r_smoothshading", {"> smooth shading lighting"}},
        {"gl_version", {"> 1.5"}},
        {"gl_renderer", {"> glrec"}},
        {"gl_vendor", {"> Recorder"}},
        {"gl_extension GL_NV_vertex_array_range2", {"> GL_NV_vertex_array_range2 extension found"}},
        {"gl_extension GL_NV_vertex_array_range", {"> GL_NV_vertex_array_range extension not found"}},
        {"gl_extension", {"> nothing extension not found"}},
        {"gl_checkerror", {}},
        {"r_fov 10", {"> fov set to 30.000000"}},
        {"r_fov 200", {"> fov set to 150.000000"}},
        {"r_fov 60.5", {"> fov set to 60.500000"}},
        {"c_aperture", {"> c_aperture is equal to 12"}},
        {"r_drawnormals", {"> r_drawnormals is equal to false"}},
        {"r_freeVAmemory", {"> r_freeVAmemory is equal to 1048576"}},
        {"r_freeVAmemory 5", {"> r_freeVAmemory is equal to 1048576"}},
        {"r_deltexture", {"> texture <nothing> not found"}},
        {"r_removetexture nope.tga", {"> texture <nope.tga> not found"}},
        {"r_addtexture nope.tga", {"> can't add texture <nope.tga> to the list"}},
        {"r_delshader Nope", {"> shader <Nope> not found"}},
        {"r_removeshader Nope", {"> shader <Nope> not found"}},
        {"r_reloadtextures", {"> 0 textures reloaded"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.out) << c.line;
    EXPECT_TRUE(platformDouble.events.empty());  // QUIT did not quit
}

TEST_F(ConsoleCommands, QuitPostsTheQuitRequest) {
    EXPECT_EQ(run("quit"), Lines{});
    ASSERT_EQ(platformDouble.events.size(), 1u);
    EXPECT_EQ(platformDouble.events[0].type, PlatformEvent::Type::Quit);
    EXPECT_EQ(platformDouble.events[0].code, 0);
}

TEST_F(ConsoleCommands, PolygonModes) {
    const std::pair<const char*, GLenum> cases[] = {{"r_polygonemode", GL_FILL},
                                                    {"r_polygonemode fill", GL_FILL},
                                                    {"r_polygonemode line", GL_LINE},
                                                    {"r_polygonemode point", GL_POINT},
                                                    {"r_polygonemode LINE", GL_FILL}};
    for (auto [line, mode] : cases) {
        glrec::clearCalls();
        run(line);
        EXPECT_EQ(glrec::callStrings(),
                  Lines{glrec::fmt("glPolygonMode", {GL_FRONT_AND_BACK, static_cast<double>(mode)})})
            << line;
    }
}

TEST_F(ConsoleCommands, FieldOfViewIsClampedAndSetInsideTheOverlay) {
    engine->beginOverlay(800, 600);
    glrec::clearCalls();
    run("r_fov 10");
    Lines perspective = glrec::callStrings("gluPerspective");
    ASSERT_EQ(perspective.size(), 1u);
    EXPECT_EQ(perspective[0].rfind("gluPerspective(30, ", 0), 0u) << perspective[0];
    const Lines calls = glrec::callStrings();
    ASSERT_GE(calls.size(), 8u);
    // Leave the overlay, set the projection, enter the overlay again.
    EXPECT_EQ(calls[0], glrec::fmt("glMatrixMode", {GL_PROJECTION}));
    EXPECT_EQ(calls[1], "glPopMatrix()");
    EXPECT_EQ(calls[3], glrec::fmt("glMatrixMode", {GL_PROJECTION}));
    EXPECT_EQ(calls[4], "glLoadIdentity()");
    EXPECT_EQ(calls[6], glrec::fmt("glMatrixMode", {GL_MODELVIEW}));
    EXPECT_EQ(glrec::count("glOrtho"), 1);
    engine->endOverlay();
}

TEST_F(ConsoleCommands, VariablesAreSet) {
    EXPECT_EQ(run("c_aperture 20"), Lines{"> c_aperture is equal to 20"});
    EXPECT_EQ(console->aperture, 20);
    EXPECT_EQ(run("r_drawnormals true"), Lines{"> r_drawnormals is equal to true"});
    EXPECT_TRUE(engine->draw_normals);
    EXPECT_EQ(run("r_drawnormals yes"), Lines{"> r_drawnormals is equal to false"});
    EXPECT_FALSE(engine->draw_normals);
    engine->vertex_memory->take(100);
    EXPECT_EQ(run("r_freeVAmemory 0"),
              Lines{"> r_freeVAmemory is equal to " + std::to_string(engine->vertex_memory->freeBytes)});
    EXPECT_LT(engine->vertex_memory->freeBytes, 1048576);
}

TEST_F(ConsoleCommands, GlErrorIsReportedOncePerCall) {
    glrec::script().error = GL_INVALID_ENUM;
    EXPECT_EQ(run("gl_checkerror"), Lines{"invalid enumerant"});
}

TEST_F(ConsoleCommands, SaveLogWithOrWithoutANameWritesConsoleLog) {
    for (const char* typed : {"savelog", "savelog mine.log"}) {
        std::snprintf(console->input, sizeof console->input, "%s", typed);
        console->inputLength = static_cast<uint32_t>(std::strlen(typed));
        console->visible = true;
        bool keys[256] = {};
        keys[vk::Return] = true;
        uint32_t from = console->lineTotal;
        console->processKeys(keys);
        EXPECT_STREQ(console->line(from), typed);
        EXPECT_STREQ(console->line(from + 1), "> console log saved into file <console.log>");
        std::string saved = dir.read("console.log");
        EXPECT_EQ(saved.substr(saved.size() - std::strlen(typed) - 1), std::string(typed) + "\n");
    }
    EXPECT_EQ(dir.read("mine.log"), "");
}

TEST_F(ConsoleCommands, TexturesThroughTheRegistry) {
    dir.write("t.tga", tinyTga());
    dir.write("u.tga", tinyTga());
    EXPECT_EQ(run("r_addtexture t.tga"), Lines{"> texture <t.tga> added to the list"});
    EXPECT_EQ(run("r_addtexture t.tga"), Lines{"> texture <t.tga> added to the list"});
    EXPECT_EQ(run("r_addtexture u.tga"), Lines{"> texture <u.tga> added to the list"});
    EXPECT_EQ(run("r_listtextures"), (Lines{"t.tga", "u.tga", "> 2 textures listed"}));
    EXPECT_EQ(run("r_deltexture t.tga"), Lines{"> texture <t.tga> deleted"});
    EXPECT_EQ(engine->findTexture("t.tga"), nullptr);
    EXPECT_EQ(run("r_removetexture u.tga"), Lines{"> texture <u.tga> has been removed from list"});
    EXPECT_EQ(run("r_listtextures"), Lines{"> 0 textures listed"});
}

TEST_F(ConsoleCommands, DeletingTheFontShaderKeepsTheConsoleDrawing) {
    EXPECT_EQ(run("r_addshader Extra"), Lines{"> shader <Extra> has been added to the list"});
    Lines listed = run("r_listshaders");
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "> 2 shaders listed");
    EXPECT_EQ(run("r_reloadshaders"), Lines{"> 2 shaders reloaded"});
    EXPECT_EQ(run("r_removeshader Extra"), Lines{"> shader <Extra> has been removed from list"});

    engine->setShader(engine->findShader("Font"));
    EXPECT_EQ(run("r_delshader Font"), Lines{"> shader <Font> deleted"});
    EXPECT_EQ(engine->font->shader, nullptr);
    console->visible = true;
    bool keys[256] = {};
    engine->beginOverlay(800, 600);
    console->processKeys(keys);  // draws: the font asks for its shader again
    engine->endOverlay();
    EXPECT_NE(engine->font->shader, nullptr);
    EXPECT_EQ(engine->font->shader, engine->findShader("Font"));
}

TEST_F(ConsoleCommands, ScreenModeSwitchReloadsTexturesAndRestoresTheOverlay) {
    dir.write("t.tga", tinyTga());
    run("r_addtexture t.tga");
    engine->beginOverlay(800, 600);
    glrec::clearCalls();
    EXPECT_EQ(run("r_fullscreenmode"),
              (Lines{"> 1 textures reloaded", "> switching to full screen mode"}));
    // The GL set-up turned lighting and depth test on; the overlay is back without them.
    EXPECT_FALSE(engine->gl.lighting_on);
    EXPECT_FALSE(engine->gl.depth_test_on);
    Lines lighting;
    for (const std::string& s : glrec::callStrings())
        if (s.find(glrec::E(GL_LIGHTING)) != std::string::npos) lighting.push_back(s);
    EXPECT_EQ(lighting,
              (Lines{glrec::fmt("glEnable", {GL_LIGHTING}), glrec::fmt("glDisable", {GL_LIGHTING})}));
    EXPECT_EQ(run("r_windowedmode"),
              (Lines{"> 1 textures reloaded", "> switching to windowed screen mode"}));
    engine->endOverlay();
}

// The switch gives GL its start-up state again; the mirror must say so, or a
// later request for the function held before the switch is skipped.
TEST_F(ConsoleCommands, ScreenModeSwitchLeavesTheMirrorSayingWhatGlHolds) {
    for (GLenum before : {GLenum(GL_ALWAYS), GLenum(GL_LESS), GLenum(GL_LEQUAL)}) {
        SCOPED_TRACE(glrec::E(before));
        engine->gl.setDepthFunc(before);
        engine->gl.setActiveTextureUnit(GL_TEXTURE0_ARB);
        engine->gl.setTexture2D(false);
        engine->beginOverlay(800, 600);
        run("r_windowedmode");
        engine->endOverlay();
        glrec::clearCalls();
        engine->gl.setDepthFunc(before);
        engine->gl.setDepthFunc(GL_LEQUAL);
        engine->gl.setTexture2D(true);
        engine->gl.setDepthTest(false);
        engine->gl.setLighting(false);
        Lines expected;
        if (before != GL_LEQUAL)
            expected = {glrec::fmt("glDepthFunc", {double(before)}),
                        glrec::fmt("glDepthFunc", {GL_LEQUAL})};
        EXPECT_EQ(glrec::callStrings(), expected);
    }
}

// Full screen refused and windowed mode declined: the rebuild fails after
// its "Program Will Now Close." box. The run must end as a quit does, with no
// GL call once the context is gone, and the engine's shutdown still saves
// console.log.
TEST_F(ConsoleCommands, FailedModeSwitchEndsTheRunWithoutTouchingGl) {
    dir.write("t.tga", tinyTga());
    run("r_addtexture t.tga");
    ASSERT_TRUE(g_window->create("Nivora 2 Engine", 800, 600, 32, 0, 16, true));
    ASSERT_TRUE(platformDouble.contextCurrent);
    platformDouble.failing.insert("setFullscreenMode");
    platformDouble.answers = {MessageAnswer::No, MessageAnswer::Ok};
    platformDouble.boxes.clear();
    Lines withoutContext;
    glrec::setHook([&](const glrec::Call& c) {
        if (!platformDouble.contextCurrent) withoutContext.push_back(c.str());
    });
    engine->beginOverlay(800, 600);
    run("r_fullscreenmode");
    ASSERT_EQ(platformDouble.boxes.size(), 2u);
    EXPECT_EQ(platformDouble.boxes[1].text, "Program Will Now Close.");
    EXPECT_TRUE(!platformDouble.events.empty() &&
                platformDouble.events.back().type == PlatformEvent::Type::Quit);
    EXPECT_FALSE(engine->gl.hasContext());

    engine.reset();
    glrec::setHook(nullptr);
    EXPECT_EQ(withoutContext, Lines{});
    EXPECT_NE(dir.read("console.log").find("textures have been deleted"), std::string::npos);
    g_window->destroy();
}

}  // namespace
}  // namespace nv
