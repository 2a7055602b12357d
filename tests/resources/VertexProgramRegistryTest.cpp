#include "resources/VertexProgramRegistry.h"

#include "tests/resources/ProgramEntryPoints.h"
#include "tests/resources/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

const std::string kVp = glrec::E(GL_VERTEX_PROGRAM_ARB);

class VertexProgramRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        clearExtensionFunctions();
        installVertexProgramEntryPoints(engine);
        writeFile("a.vp", "!!ARBvp1.0\nEND");
        writeFile("b.vp", "!!ARBvp1.0\nEND");
        registry.beforeDestroy = [this](VertexProgram* v) {
            destroyed.push_back(v->name);
            currentWhenDestroyed.push_back(registry.current);
        };
    }
    void TearDown() override {
        registry.deleteAll();
        clearExtensionFunctions();
    }

    ScratchDir scratch;
    FakeEngine engine;
    VertexProgramRegistry registry;
    std::vector<std::string> destroyed;
    std::vector<VertexProgram*> currentWhenDestroyed;
};

TEST_F(VertexProgramRegistryTest, OneObjectPerExactName) {
    VertexProgram* a = registry.get("a.vp");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(registry.get("a.vp"), a);
    EXPECT_EQ(registry.count(), 1);
    EXPECT_EQ(glrec::count("glGenProgramsARB"), 1);
    EXPECT_EQ(registry.find("a.vp"), a);
    EXPECT_EQ(registry.find("A.vp"), nullptr);
    EXPECT_EQ(registry.find(nullptr), nullptr);

    // A missing file is registered all the same, once.
    VertexProgram* missing = registry.get("missing.vp");
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing->name, "missing.vp");
    EXPECT_EQ(registry.get("missing.vp"), missing);
    EXPECT_EQ(registry.count(), 2);
}

TEST_F(VertexProgramRegistryTest, SetSwitchesWithTheLeastGlWork) {
    VertexProgram* a = registry.get("a.vp");
    VertexProgram* b = registry.get("b.vp");
    glrec::clearCalls();

    registry.set(nullptr);  // nothing current yet
    EXPECT_TRUE(glrec::calls().empty());
    registry.set(a);
    registry.set(a);
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{"glBindProgramARB(" + kVp + ", 1)", "glEnable(" + kVp + ")"}));
    glrec::clearCalls();
    registry.set(b);
    EXPECT_EQ(glrec::callStrings(),
              (std::vector<std::string>{"glDisable(" + kVp + ")", "glBindProgramARB(" + kVp + ", 2)",
                                        "glEnable(" + kVp + ")"}));
    glrec::clearCalls();
    registry.set(nullptr);
    EXPECT_EQ(glrec::callStrings(), std::vector<std::string>{"glDisable(" + kVp + ")"});
    EXPECT_EQ(registry.current, nullptr);
}

TEST_F(VertexProgramRegistryTest, DeletingTheCurrentProgramForgetsItFirst) {
    VertexProgram* a = registry.get("a.vp");
    registry.get("b.vp");
    registry.set(a);
    glrec::clearCalls();

    registry.deleteNamed("nothere.vp");
    EXPECT_EQ(registry.count(), 2);
    EXPECT_TRUE(destroyed.empty());

    registry.deleteNamed("a.vp");
    EXPECT_EQ(registry.current, nullptr);
    EXPECT_EQ(registry.find("a.vp"), nullptr);
    EXPECT_EQ(registry.count(), 1);
    EXPECT_EQ(destroyed, std::vector<std::string>{"a.vp"});
    EXPECT_EQ(currentWhenDestroyed, std::vector<VertexProgram*>{nullptr});
    // GL is left without the program, and its name is given back.
    EXPECT_EQ(glrec::count("glDisable"), 1);
    EXPECT_EQ(glrec::count("glDeleteProgramsARB"), 1);

    // The next make-current touches nothing of the destroyed program.
    glrec::clearCalls();
    registry.set(nullptr);
    EXPECT_TRUE(glrec::calls().empty());
}

TEST_F(VertexProgramRegistryTest, DeleteAllEmptiesInListOrder) {
    registry.get("b.vp");
    registry.set(registry.get("a.vp"));
    registry.get("missing.vp");
    EXPECT_EQ(registry.deleteAll(), 3);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b.vp", "a.vp", "missing.vp"}));
    EXPECT_EQ(registry.current, nullptr);
    EXPECT_EQ(registry.count(), 0);
    EXPECT_EQ(registry.deleteAll(), 0);
}

TEST_F(VertexProgramRegistryTest, ListPrintsNamesAsText) {
    registry.get("a.vp");
    registry.get("%d%s%n.vp");
    engine.lines.clear();
    EXPECT_EQ(registry.list(), 2);
    EXPECT_EQ(engine.lines, (std::vector<std::string>{"a.vp", "%d%s%n.vp"}));
}

TEST_F(VertexProgramRegistryTest, ReloadVisitsEveryProgram) {
    registry.get("a.vp");
    registry.get("missing.vp");
    registry.get("b.vp");
    engine.lines.clear();
    EXPECT_EQ(registry.reload(), 3);
    EXPECT_EQ(engine.lines,
              (std::vector<std::string>{"> 'a.vp' vertex program loaded and compiled successfully",
                                        "> cannot open vertex program 'missing.vp'",
                                        "> 'b.vp' vertex program loaded and compiled successfully"}));
}

}  // namespace
}  // namespace nv
