#include "core/GlState.h"

#include "core/GlExt.h"
#include "tests/support/GlRecorder.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(GlState, CallsGlOnlyWhenTheStateChanges) {
    glrec::reset();
    GlState s;
    // The mirrors start as the start-up state leaves GL.
    s.setLighting(true);
    s.setDepthTest(true);
    s.setTexture2D(true);
    s.setDepthWrite(true);
    s.setBlend(false);
    s.setCullFace(false);
    s.setStencilTest(false);
    s.setDepthFunc(GL_LEQUAL);
    s.setFrontFace(GL_CCW);
    s.setActiveTextureUnit(GL_TEXTURE0_ARB);
    EXPECT_TRUE(glrec::calls().empty());

    s.setBlend(true);
    s.setBlend(true);
    s.setDepthWrite(false);
    s.setDepthFunc(GL_LESS);
    s.setDepthFunc(GL_LESS);
    s.setFrontFace(GL_CW);
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{glrec::fmt("glEnable", {GL_BLEND}), "glDepthMask(0)",
                                        glrec::fmt("glDepthFunc", {GL_LESS}),
                                        glrec::fmt("glFrontFace", {GL_CW})}));
}

// The start-up state is set in GL and in the mirror by one call; a new
// mirror already says what it leaves.
TEST(GlState, StartupStateSetsGlAndTheMirrorTogether) {
    glrec::reset();
    GlState s;
    s.setLighting(false);
    s.setDepthTest(false);
    s.setTexture2D(false);
    s.setDepthFunc(GL_GREATER);
    s.setBlend(true);
    glrec::clearCalls();
    s.applyStartupState();
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{
                  "glClearColor(0.5, 0, 0, 0)", "glClearDepth(1)", "glClearStencil(0)",
                  glrec::fmt("glEnable", {GL_DEPTH_TEST}), glrec::fmt("glDepthFunc", {GL_LEQUAL}),
                  glrec::fmt("glHint", {GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST}),
                  glrec::fmt("glEnable", {GL_TEXTURE_2D}), glrec::fmt("glShadeModel", {GL_SMOOTH}),
                  glrec::fmt("glLightModeli", {GL_LIGHT_MODEL_TWO_SIDE, 0}),
                  glrec::fmt("glEnable", {GL_LIGHTING})}));
    const GlState fresh;
    EXPECT_EQ(s.lighting_on, fresh.lighting_on);
    EXPECT_EQ(s.depth_test_on, fresh.depth_test_on);
    EXPECT_EQ(s.texture2d_on, fresh.texture2d_on);
    EXPECT_EQ(s.depth_func, fresh.depth_func);
    EXPECT_TRUE(s.blend_on);  // not part of the start-up state: the context keeps it
}

TEST(GlState, PerUnitMirrorsFollowTheActiveUnit) {
    glrec::reset();
    glActiveTextureARB =
        reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(glrec::procAddress("glActiveTextureARB"));
    GlState s;
    s.setActiveTextureUnit(GL_TEXTURE1_ARB);
    s.setTexture2D(true);  // unit 1 was off
    s.setTexgenS(true);
    s.setActiveTextureUnit(GL_TEXTURE0_ARB);
    s.setTexture2D(true);  // unit 0 already on
    s.setTexgenS(false);   // already off on unit 0
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{glrec::fmt("glActiveTextureARB", {GL_TEXTURE1_ARB}),
                                        glrec::fmt("glEnable", {GL_TEXTURE_2D}),
                                        glrec::fmt("glEnable", {GL_TEXTURE_GEN_S}),
                                        glrec::fmt("glActiveTextureARB", {GL_TEXTURE0_ARB})}));
    clearExtensionFunctions();

    // Without multitexture there is no entry point: nothing is called, the mirror follows.
    glrec::clearCalls();
    s.setActiveTextureUnit(GL_TEXTURE2_ARB);
    EXPECT_TRUE(glrec::calls().empty());
    EXPECT_EQ(s.unitIndex(), 2);
}

}  // namespace
}  // namespace nv
