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
    s.setDepthFunc(GL_LESS);
    s.setFrontFace(GL_CCW);
    s.setActiveTextureUnit(GL_TEXTURE0_ARB);
    EXPECT_TRUE(glrec::calls().empty());

    s.setBlend(true);
    s.setBlend(true);
    s.setDepthWrite(false);
    s.setDepthFunc(GL_LEQUAL);
    s.setDepthFunc(GL_LEQUAL);
    s.setFrontFace(GL_CW);
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{glrec::fmt("glEnable", {GL_BLEND}), "glDepthMask(0)",
                                        glrec::fmt("glDepthFunc", {GL_LEQUAL}), glrec::fmt("glFrontFace", {GL_CW})}));
}

TEST(GlState, PerUnitMirrorsFollowTheActiveUnit) {
    glrec::reset();
    glActiveTextureARB = reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(glrec::procAddress("glActiveTextureARB"));
    GlState s;
    s.setActiveTextureUnit(GL_TEXTURE1_ARB);
    s.setTexture2D(true);   // unit 1 was off
    s.setTexgenS(true);
    s.setActiveTextureUnit(GL_TEXTURE0_ARB);
    s.setTexture2D(true);   // unit 0 already on
    s.setTexgenS(false);    // already off on unit 0
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{glrec::fmt("glActiveTextureARB", {GL_TEXTURE1_ARB}),
                                        glrec::fmt("glEnable", {GL_TEXTURE_2D}), glrec::fmt("glEnable", {GL_TEXTURE_GEN_S}),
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
