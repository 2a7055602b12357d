#include "tests/material/MaterialFixture.h"

#include <algorithm>

namespace nv {
namespace {

using glrec::E;
using glrec::fmt;
using Calls = std::vector<std::string>;

class ShaderApplyTest : public MaterialTest {
protected:
    // Stage 0: identity 2D texture; stage 1: animated 3D texture with sphere mapping.
    std::unique_ptr<Shader> twoStages() {
        auto s = loaded("Two",
                        "[Two]\nambient=( 0.5, 0.5, 0.5, 1.0 )\nshininess=8\nccw=false\n"
                        "depthfunc=GL_GEQUAL\ndepthmask=false\nblending=true\n"
                        "blendsrc=GL_SRC_ALPHA\nblenddst=GL_ONE_MINUS_SRC_ALPHA\nnbstages=2\n"
                        "vertex_program=hatch.vp\n"
                        "[Two - TU0]\nmap=paper.tga\n"
                        "[Two - TU1]\nmap=tones.tga\nrotation=2\ntcgen=GL_SPHERE_MAP\n"
                        "combine_rgb=GL_INTERPOLATE_ARB\nrgb_scale=2\n");
        texture("tones.tga")->target = GL_TEXTURE_3D;
        return s;
    }

    static Calls materialCalls() {
        return {"glMaterialfv(0x0408, 0x1200, {0.5, 0.5, 0.5, 1})",
                "glMaterialfv(0x0408, 0x1201, {1, 1, 1, 1})",
                "glMaterialfv(0x0404, 0x1202, {1, 1, 1, 1})", "glMaterialfv(0x0404, 0x1601, {8})",
                "glMaterialfv(0x0404, 0x1600, {1, 1, 1, 1})"};
    }

    // What a fresh unit needs: its environment starts as GL's (modulate,
    // texture and previous, colour and alpha operands, scale 1), so only the
    // values that differ are set; a warm cache sets none.
    static Calls combinerCalls(GLenum combineRgb, float rgbScale) {
        Calls c{fmt("glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB})};
        if (combineRgb != GL_MODULATE)
            c.push_back(fmt("glTexEnvi", {GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, double(combineRgb)}));
        if (rgbScale != 1.0f) c.push_back(fmt("glTexEnvf", {GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, rgbScale}));
        return c;
    }

    static void append(Calls& to, const Calls& more) { to.insert(to.end(), more.begin(), more.end()); }

    // The calls of both stages; `cold` adds the ones a fresh cache needs.
    Calls stageCalls(bool cold) {
        Calls c;
        if (!cold) c.push_back(fmt("glActiveTextureARB", {GL_TEXTURE0_ARB}));
        c.push_back(fmt("glBindTexture", {GL_TEXTURE_2D, double(texture("paper.tga")->glName)}));
        append(c, {fmt("glMatrixMode", {GL_TEXTURE}), "glLoadIdentity()"});
        if (cold) append(c, combinerCalls(GL_MODULATE, 1));
        c.push_back(fmt("glActiveTextureARB", {GL_TEXTURE1_ARB}));
        c.push_back(fmt("glBindTexture", {GL_TEXTURE_2D, double(texture("tones.tga")->glName)}));
        if (cold) c.push_back(fmt("glEnable", {GL_TEXTURE_3D}));
        append(c, {fmt("glMatrixMode", {GL_TEXTURE}), "glLoadIdentity()", fmt("glTranslatef", {0, 0, 0}),
                   fmt("glRotatef", {0, 0, 0, 1}), fmt("glScalef", {1, 1, 1}),
                   fmt("glTexGeni", {GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP}),
                   fmt("glTexGeni", {GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP})});
        if (cold) append(c, {fmt("glEnable", {GL_TEXTURE_GEN_S}), fmt("glEnable", {GL_TEXTURE_GEN_T})});
        if (cold) append(c, combinerCalls(GL_INTERPOLATE_ARB, 2));
        c.push_back(fmt("glMatrixMode", {GL_MODELVIEW}));
        return c;
    }
};

TEST_F(ShaderApplyTest, TwoStagesWithColdThenWarmCache) {
    auto s = twoStages();
    glrec::clearCalls();
    s->apply();
    Calls cold = materialCalls();
    append(cold,
           {fmt("glEnable", {GL_CULL_FACE}), fmt("glFrontFace", {GL_CW}),
            fmt("glDepthFunc", {GL_GEQUAL}), fmt("glDepthMask", {0}),
            fmt("glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}), fmt("glEnable", {GL_BLEND})});
    append(cold, stageCalls(true));
    EXPECT_EQ(glrec::callStrings(), cold);
    ASSERT_EQ(engine.setPrograms.size(), 1u);
    EXPECT_EQ(engine.setPrograms[0], programs["hatch.vp"].get());
    EXPECT_EQ(engine.gl.active_texture_unit, GLenum(GL_TEXTURE1_ARB));
    EXPECT_TRUE(engine.gl.texture3d_on[1]);
    EXPECT_FALSE(engine.gl.texture2d_on[1]);
    EXPECT_TRUE(engine.gl.texgen_s_on[1] && engine.gl.texgen_t_on[1]);

    glrec::clearCalls();
    s->apply();
    Calls warm = materialCalls();
    warm.push_back(fmt("glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}));
    append(warm, stageCalls(false));
    EXPECT_EQ(glrec::callStrings(), warm);
}

TEST_F(ShaderApplyTest, ThreeDimensionalStageIsEnabledWhereTwoDimensionalIsOn) {
    // Unit 0 starts with GL_TEXTURE_2D on; a 3D stage there must still enable 3D.
    auto s = loaded("Tones", "[Tones]\nnbstages=1\n[Tones - TU0]\nmap=tones.tga\n");
    texture("tones.tga")->target = GL_TEXTURE_3D;
    glrec::clearCalls();
    s->apply();
    Calls enables = glrec::callStrings("glEnable");
    EXPECT_NE(std::find(enables.begin(), enables.end(), fmt("glEnable", {GL_TEXTURE_3D})),
              enables.end());
    glrec::clearCalls();
    s->unapply();
    EXPECT_EQ(glrec::count("glDisable"), 1);
    Calls disables = glrec::callStrings("glDisable");
    EXPECT_NE(std::find(disables.begin(), disables.end(), fmt("glDisable", {GL_TEXTURE_3D})),
              disables.end());
    EXPECT_TRUE(engine.gl.texture2d_on[0]);
}

TEST_F(ShaderApplyTest, DisabledFeaturesLeaveTheirSettingsAlone) {
    engine.gl.setCullFace(true);
    engine.gl.setBlend(true);
    auto s = loaded("Off",
                    "[Off]\nculling=false\nccw=false\ndepthtest=false\ndepthmask=false\n"
                    "depthfunc=GL_ALWAYS\nnbstages=0\n");
    glrec::clearCalls();
    s->apply();
    Calls expected = {"glMaterialfv(0x0408, 0x1200, {1, 1, 1, 1})",
                      "glMaterialfv(0x0408, 0x1201, {1, 1, 1, 1})",
                      "glMaterialfv(0x0404, 0x1202, {1, 1, 1, 1})",
                      "glMaterialfv(0x0404, 0x1601, {0})",
                      "glMaterialfv(0x0404, 0x1600, {1, 1, 1, 1})",
                      fmt("glDisable", {GL_CULL_FACE}),
                      fmt("glDisable", {GL_DEPTH_TEST}),
                      fmt("glDisable", {GL_BLEND}),
                      fmt("glMatrixMode", {GL_MODELVIEW})};
    EXPECT_EQ(glrec::callStrings(), expected);
    EXPECT_EQ(engine.gl.front_face, GLenum(GL_CCW));
    EXPECT_EQ(engine.gl.depth_func, GlState().depth_func);
    EXPECT_TRUE(engine.gl.depth_write_on);
    // No stages, no program: the previous program is switched off all the same.
    EXPECT_EQ(engine.setPrograms, std::vector<VertexProgram*>{nullptr});
}

TEST_F(ShaderApplyTest, IdentityStageStaysStillWhileAnimatedStageMoves) {
    auto s = loaded("Anim", "[Anim]\nnbstages=2\n[Anim - TU1]\nrotation=2\nscroll=( 0.01, 0.0 )\n");
    for (int i = 0; i < 10; ++i) s->animate();
    const ShaderStage& still = s->stages[0];
    const ShaderStage& moving = s->stages[1];
    EXPECT_EQ(still.angle, 0.0f);
    EXPECT_EQ(still.offset.x, 0.0f);
    EXPECT_FLOAT_EQ(moving.angle, 20.0f);
    EXPECT_NEAR(moving.offset.x, 0.1f, 1e-6f);
    EXPECT_EQ(moving.offset.y, 0.0f);
    EXPECT_EQ(moving.offset.z, 0.0f);
    EXPECT_EQ(moving.offset.w, 0.0f);

    glrec::clearCalls();
    s->apply();
    Calls matrices;
    for (const std::string& c : glrec::callStrings("gl")) {
        if (c.rfind("glLoadIdentity", 0) == 0 || c.rfind("glTranslatef", 0) == 0 ||
            c.rfind("glRotatef", 0) == 0 || c.rfind("glScalef", 0) == 0)
            matrices.push_back(c);
    }
    EXPECT_EQ(matrices, (Calls{"glLoadIdentity()", "glLoadIdentity()", fmt("glTranslatef", {0.1, 0, 0}),
                               fmt("glRotatef", {20, 0, 0, 1}), fmt("glScalef", {1, 1, 1})}));
}

// Decided once at start-up: one box and the quit request; apply itself then
// sets no combiner and shows nothing, frame after frame.
TEST_F(ShaderApplyTest, MissingCombineIsOneBoxAtStartUpAndNothingPerStage) {
    engine.gl.caps.supports_env_combine = true;
    EXPECT_TRUE(requireEnvCombine(engine.gl.caps));
    EXPECT_TRUE(platformDouble.boxes.empty() && platformDouble.events.empty());

    engine.gl.caps.supports_env_combine = false;
    EXPECT_FALSE(requireEnvCombine(engine.gl.caps));
    ASSERT_EQ(platformDouble.boxes.size(), 1u);
    const ShownBox& b = platformDouble.boxes[0];
    EXPECT_EQ(b.text,
              "For now, only 3d card with the extension GL_arb_texture_env_combine or "
              "GL_ext_texture_env_combine can use this program!");
    EXPECT_EQ(b.caption, "Buy a real 3d card");
    EXPECT_EQ(b.buttons, MessageButtons::Ok);
    ASSERT_EQ(platformDouble.events.size(), 1u);
    EXPECT_EQ(platformDouble.events[0].type, PlatformEvent::Type::Quit);
    EXPECT_EQ(platformDouble.events[0].code, GL_COMBINE_ARB);

    auto s = twoStages();
    glrec::clearCalls();
    s->apply();
    s->apply();
    EXPECT_EQ(platformDouble.boxes.size(), 1u);
    EXPECT_EQ(platformDouble.events.size(), 1u);
    EXPECT_EQ(glrec::count("glTexEnvi") + glrec::count("glTexEnvf"), 0);
    // The rest of apply still runs.
    EXPECT_EQ(glrec::callStrings().back(), fmt("glMatrixMode", {GL_MODELVIEW}));
    EXPECT_EQ(engine.setPrograms.size(), 2u);
}

TEST_F(ShaderApplyTest, UnapplyTakesTheUnitsOutOfUse) {
    auto s = twoStages();
    s->apply();
    // As a mesh draw leaves them: both arrays on, the client unit on the last stage.
    engine.gl.texcoord_array_on[0] = engine.gl.texcoord_array_on[1] = true;
    engine.gl.client_active_texture_unit = GL_TEXTURE1_ARB;
    glrec::clearCalls();
    s->unapply();
    EXPECT_EQ(glrec::callStrings(),
              (Calls{fmt("glClientActiveTextureARB", {GL_TEXTURE0_ARB}),
                     fmt("glDisableClientState", {GL_TEXTURE_COORD_ARRAY}),
                     fmt("glActiveTextureARB", {GL_TEXTURE0_ARB}), fmt("glDisable", {GL_TEXTURE_2D}),
                     fmt("glClientActiveTextureARB", {GL_TEXTURE1_ARB}),
                     fmt("glDisableClientState", {GL_TEXTURE_COORD_ARRAY}),
                     fmt("glActiveTextureARB", {GL_TEXTURE1_ARB}), fmt("glDisable", {GL_TEXTURE_3D})}));
    EXPECT_FALSE(engine.gl.texcoord_array_on[0] || engine.gl.texcoord_array_on[1]);
    EXPECT_FALSE(engine.gl.texture2d_on[0] || engine.gl.texture2d_on[1]);
    // Coordinate generation and the rest stay as they are.
    EXPECT_TRUE(engine.gl.texgen_s_on[1]);
    EXPECT_TRUE(engine.gl.blend_on);
}

TEST_F(ShaderApplyTest, StageWithoutTextureIsNeitherBoundNorEnabled) {
    missing.insert("gone.tga");
    auto s =
        loaded("Gone", "[Gone]\nnbstages=2\n[Gone - TU0]\nmap=here.tga\n[Gone - TU1]\nmap=gone.tga\n");
    ASSERT_EQ(s->stages[1].texture, nullptr);
    s->apply();
    EXPECT_EQ(glrec::callStrings("glBindTexture"),
              Calls{fmt("glBindTexture", {GL_TEXTURE_2D, double(texture("here.tga")->glName)})});
    EXPECT_FALSE(engine.gl.texture2d_on[1]);
    EXPECT_EQ(glrec::count("glTexEnvi"), 2);  // both stages still set their combine mode
    glrec::clearCalls();
    s->unapply();
    EXPECT_EQ(glrec::count("glDisable"), 1);
    const Calls all = glrec::callStrings();
    EXPECT_EQ(std::count(all.begin(), all.end(), fmt("glDisable", {GL_TEXTURE_2D})), 1);
}

TEST_F(ShaderApplyTest, ForgottenObjectsAreNoLongerUsed) {
    auto s = twoStages();
    Texture* paper = texture("paper.tga");
    s->forgetTexture(paper);
    s->forgetVertexProgram(programs["hatch.vp"].get());
    EXPECT_EQ(s->stages[0].texture, nullptr);
    EXPECT_EQ(s->stages[1].texture, texture("tones.tga"));
    EXPECT_FALSE(s->has_vertex_program);
    s->apply();
    EXPECT_EQ(glrec::count("glBindTexture"), 1);
    EXPECT_EQ(engine.setPrograms, std::vector<VertexProgram*>{nullptr});
}

TEST_F(ShaderApplyTest, WithoutMaterialNothingIsApplied) {
    auto s = twoStages();
    s->freeMaterial();
    EXPECT_EQ(s->material, nullptr);
    glrec::clearCalls();
    s->apply();
    EXPECT_TRUE(glrec::calls().empty());
    s->load(ini);
    s->apply();
    EXPECT_EQ(glrec::count("glMaterialfv"), 5);
}

}  // namespace
}  // namespace nv
