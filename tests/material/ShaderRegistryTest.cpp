#include "material/ShaderRegistry.h"
#include "tests/material/MaterialFixture.h"

namespace nv {
namespace {

using glrec::fmt;
using Calls = std::vector<std::string>;

class ShaderRegistryTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        writeShaders(
            "[A]\nnbstages=2\n[A - TU0]\nmap=a.tga\n[A - TU1]\nmap=b.tga\nrotation=1\n"
            "[B]\nnbstages=1\nblending=true\n");
        registry.beforeDestroy = [this](Shader* s) {
            destroyed.emplace_back(s->name);
            currentAtDestroy.push_back(registry.current);
        };
    }

    ShaderRegistry registry;
    std::vector<std::string> destroyed;
    std::vector<Shader*> currentAtDestroy;
};

TEST_F(ShaderRegistryTest, GetCreatesOnceAndFindCreatesNothing) {
    EXPECT_EQ(registry.find("A"), nullptr);
    EXPECT_EQ(registry.size(), 0);
    Shader* a = registry.get("A", ini);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nbstages, 2);
    EXPECT_EQ(registry.get("A", ini), a);
    EXPECT_EQ(registry.find("A"), a);
    EXPECT_EQ(registry.find("a"), nullptr);
    Shader* unknown = registry.get("Nowhere", ini);
    EXPECT_EQ(unknown->nbstages, 1);
    EXPECT_EQ(registry.size(), 2);
    std::string longName(300, 'x');
    Shader* cut = registry.get(longName.c_str(), ini);
    EXPECT_EQ(registry.find(longName.c_str()), cut);
    EXPECT_EQ(registry.get(longName.c_str(), ini), cut);
    EXPECT_EQ(registry.size(), 3);
}

TEST_F(ShaderRegistryTest, SetSwitchesWithTheLeastWork) {
    Shader* a = registry.get("A", ini);
    glrec::clearCalls();
    registry.set(a);
    registry.set(a);
    EXPECT_EQ(glrec::count("glMaterialfv"), 5);  // one apply
    EXPECT_EQ(registry.current, a);

    engine.gl.texcoord_array_on[0] = engine.gl.texcoord_array_on[1] = true;  // as a mesh draw leaves them
    glrec::clearCalls();
    registry.set(nullptr);
    EXPECT_EQ(registry.current, nullptr);
    EXPECT_EQ(glrec::count("glDisableClientState"), 2);
    EXPECT_EQ(glrec::count("glMaterialfv"), 0);
    glrec::clearCalls();
    registry.set(nullptr);
    EXPECT_TRUE(glrec::calls().empty());

    // Again: the units come back on, everything else is cached; the uncached calls repeat.
    registry.set(a);
    EXPECT_EQ(glrec::callStrings("glEnable"),
              (Calls{fmt("glEnable", {GL_TEXTURE_2D}), fmt("glEnable", {GL_TEXTURE_2D})}));
    EXPECT_EQ(glrec::count("glFrontFace") + glrec::count("glDepthFunc") + glrec::count("glDepthMask") +
                  glrec::count("glDisable") + glrec::count("glTexEnvi") + glrec::count("glTexEnvf"),
              0);
    EXPECT_EQ(glrec::count("glMaterialfv"), 5);
    EXPECT_EQ(glrec::count("glBindTexture"), 2);
    EXPECT_EQ(glrec::count("glActiveTextureARB"), 2);
}

TEST_F(ShaderRegistryTest, SwitchingUnappliesTheOldShaderFirst) {
    Shader* a = registry.get("A", ini);
    Shader* b = registry.get("B", ini);
    registry.set(a);
    engine.gl.texcoord_array_on[0] = engine.gl.texcoord_array_on[1] = true;  // as a mesh draw leaves them
    glrec::clearCalls();
    registry.set(b);
    Calls all = glrec::callStrings();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], fmt("glDisableClientState", {GL_TEXTURE_COORD_ARRAY}));
    EXPECT_EQ(glrec::count("glDisableClientState"), 2);
    EXPECT_EQ(glrec::count("glBlendFunc"), 1);
}

TEST_F(ShaderRegistryTest, DeletingTheCurrentShaderClearsItBeforeItDies) {
    Shader* a = registry.get("A", ini);
    Shader* b = registry.get("B", ini);
    registry.set(a);
    registry.deleteNamed("A");
    EXPECT_EQ(destroyed, Calls{"A"});
    EXPECT_EQ(currentAtDestroy, std::vector<Shader*>{nullptr});
    EXPECT_EQ(registry.current, nullptr);
    EXPECT_EQ(registry.find("A"), nullptr);
    glrec::clearCalls();
    registry.set(b);  // nothing of the destroyed shader is touched
    EXPECT_EQ(glrec::count("glDisableClientState"), 0);
    EXPECT_EQ(registry.current, b);
    registry.deleteNamed("A");
    registry.deleteNamed(nullptr);
    EXPECT_EQ(destroyed.size(), 1u);
}

TEST_F(ShaderRegistryTest, DeleteAllDestroysInOrderAndCounts) {
    EXPECT_EQ(registry.deleteAll(), 0);
    registry.get("A", ini);
    Shader* b = registry.get("B", ini);
    registry.get("C", ini);
    registry.set(b);
    EXPECT_EQ(registry.deleteAll(), 3);
    EXPECT_EQ(destroyed, (Calls{"A", "B", "C"}));
    EXPECT_EQ(currentAtDestroy, (std::vector<Shader*>{b, nullptr, nullptr}));
    EXPECT_EQ(registry.current, nullptr);
    EXPECT_EQ(registry.size(), 0);
}

TEST_F(ShaderRegistryTest, RemovedShaderStaysUsableButUnregistered) {
    Shader* a = registry.get("A", ini);
    registry.set(a);
    registry.removeNamed("A");
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(registry.find("A"), nullptr);
    EXPECT_EQ(registry.current, a);
    registry.set(nullptr);  // the detached shader is still alive to unapply
    Shader* again = registry.get("A", ini);
    EXPECT_NE(again, a);
    EXPECT_EQ(registry.list(), 1);
    // Forgetting reaches detached shaders too.
    registry.forgetTexture(texture("a.tga"));
    EXPECT_EQ(a->stages[0].texture, nullptr);
    EXPECT_EQ(again->stages[0].texture, nullptr);
}

TEST_F(ShaderRegistryTest, ListReloadAndAnimateVisitEveryShader) {
    registry.get("A", ini);
    registry.get("100% grey", ini);
    EXPECT_EQ(registry.list(), 2);
    EXPECT_EQ(engine.lines, (Calls{"A", "100% grey"}));

    Shader* a = registry.find("A");
    registry.animate();
    registry.animate();
    EXPECT_EQ(a->stages[1].angle, 2.0f);
    writeShaders("[A]\nnbstages=1\nculling=false\n");
    EXPECT_EQ(registry.reload(ini), 2);
    EXPECT_FALSE(a->culling);
    EXPECT_EQ(a->nbstages, 1);
    EXPECT_EQ(a->stages[0].angle, 0.0f);
}

}  // namespace
}  // namespace nv
