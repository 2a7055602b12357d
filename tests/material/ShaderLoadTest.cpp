/*
 * Checks how a shader is filled from its script: the defaults, the parsing of each kind of value,
 * the stage sections and a reload. The fixture writes the script text, loads a shader by name and
 * records the textures and vertex programs it asks for in requests and programRequests. The
 * shader's own section is read under its name, and each stage reads a section made of that name, "
 * - TU" and the stage index. Names that start with GL_ are turned into numbers through the token
 * file, and an unknown name becomes -1.
 */
#include "tests/material/MaterialFixture.h"

#include <functional>

namespace nv {
namespace {

class ShaderLoadTest : public MaterialTest {};

// Expects a pointer to four floats. Each component is checked by itself, so a failure tells which
// one is off, and the float comparison allows for rounding of values parsed from decimal text.
void expectColour(const float* c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c[0], r);
    EXPECT_FLOAT_EQ(c[1], g);
    EXPECT_FLOAT_EQ(c[2], b);
    EXPECT_FLOAT_EQ(c[3], a);
}

// The script holds just a section for another name, so nbstages=4 must not be picked up and the
// stage count stays at its default of 1.
TEST_F(ShaderLoadTest, NameWithoutSectionGetsTheDefaults) {
    auto s = loaded("Plain", "[Other]\nnbstages=4\n");
    EXPECT_STREQ(s->name, "Plain");
    ASSERT_TRUE(s->material);
    expectColour(s->material->ambient, 1, 1, 1, 1);
    expectColour(s->material->diffuse, 1, 1, 1, 1);
    expectColour(s->material->specular, 1, 1, 1, 1);
    expectColour(s->material->emission, 1, 1, 1, 1);
    EXPECT_EQ(s->material->shininess, 0.0f);
    EXPECT_TRUE(s->culling);
    EXPECT_TRUE(s->ccw);
    EXPECT_TRUE(s->depthtest);
    EXPECT_TRUE(s->depthmask);
    EXPECT_FALSE(s->blending);
    // The token defaults are looked up in the token file like script values; without that file
    // they come out as -1, as a later test shows.
    EXPECT_EQ(s->depthfunc, GL_LESS);
    EXPECT_EQ(s->blendsrc, GL_ONE);
    EXPECT_EQ(s->blenddst, GL_ZERO);
    EXPECT_EQ(s->nbstages, 1);
    EXPECT_FALSE(s->has_vertex_program);
    EXPECT_EQ(s->vertex_program, nullptr);
    EXPECT_TRUE(programRequests.empty());

    // One stage makes one texture request, even when the script names no map.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, "tga\\Default.tga");
    EXPECT_EQ(requests[0].wrapS, GL_REPEAT);
    EXPECT_EQ(requests[0].wrapT, GL_REPEAT);
    EXPECT_EQ(requests[0].mag, GL_LINEAR);
    EXPECT_EQ(requests[0].min, GL_LINEAR_MIPMAP_NEAREST);

    const ShaderStage& st = s->stages[0];
    EXPECT_EQ(st.texture, texture("tga\\Default.tga"));
    EXPECT_EQ(st.rotation, 0.0f);
    EXPECT_EQ(st.angle, 0.0f);
    EXPECT_EQ(st.scale.x, 1.0f);
    EXPECT_EQ(st.scale.y, 1.0f);
    EXPECT_EQ(st.scale.z, 1.0f);
    EXPECT_EQ(st.scale.w, 0.0f);
    EXPECT_EQ(st.scroll.x, 0.0f);
    EXPECT_EQ(st.scroll.y, 0.0f);
    EXPECT_EQ(st.offset.x, 0.0f);
    // This flag is worked out from rotation 0, scroll 0 and a scale of 1. Apply then resets the
    // texture matrix and sends no transforms.
    EXPECT_TRUE(st.identity);
    // Here -1 stands for no coordinate generation, and tcgen_enabled follows from it.
    EXPECT_EQ(st.tcgen, -1);
    EXPECT_FALSE(st.tcgen_enabled);
    EXPECT_EQ(st.source_rgb0, GL_TEXTURE);
    EXPECT_EQ(st.source_rgb1, GL_PREVIOUS_ARB);
    EXPECT_EQ(st.op_rgb0, GL_SRC_COLOR);
    EXPECT_EQ(st.op_rgb1, GL_SRC_COLOR);
    EXPECT_EQ(st.combine_rgb, GL_MODULATE);
    EXPECT_EQ(st.source_alpha0, GL_TEXTURE);
    EXPECT_EQ(st.source_alpha1, GL_PREVIOUS_ARB);
    EXPECT_EQ(st.op_alpha0, GL_SRC_ALPHA);
    EXPECT_EQ(st.op_alpha1, GL_SRC_ALPHA);
    EXPECT_EQ(st.combine_alpha, GL_MODULATE);
    EXPECT_EQ(st.alpha_scale, 1.0f);
    EXPECT_EQ(st.rgb_scale, 1.0f);
    // Loading leaves the ini object on the last stage's section, so code that reads from it
    // afterwards has to select its own section again.
    EXPECT_STREQ(ini.sectionName(), "Plain - TU0");
}

// One line of the shader's own section or of its first stage section, and what it gives.
struct ScriptCase {
    // Text placed under [S]. An empty string leaves the section without keys, so the defaults
    // apply.
    const char* own;
    // Text placed under [S - TU0]. Several keys can be given, separated by line breaks.
    const char* stage;
    // Receives the loaded shader, the texture requests and the program requests of this one case.
    std::function<void(const Shader&, const std::vector<TextureRequest>&,
                       const std::vector<std::string>&)>
        check;
};

TEST_F(ShaderLoadTest, ScriptValuesParseAsTheirKind) {
    using Reqs = const std::vector<TextureRequest>&;
    using Progs = const std::vector<std::string>&;
    // A switch is on just for the word true, in either case: "1" and "yes" both turn culling off
    // although its default is on. Most rows use values that differ from the default, so that a key
    // which is ignored makes the row fail.
    const ScriptCase cases[] = {
        {"culling=TRUE", "", [](const Shader& s, Reqs, Progs) { EXPECT_TRUE(s.culling); }},
        {"culling=1", "", [](const Shader& s, Reqs, Progs) { EXPECT_FALSE(s.culling); }},
        {"culling=yes", "", [](const Shader& s, Reqs, Progs) { EXPECT_FALSE(s.culling); }},
        {"ccw=false", "", [](const Shader& s, Reqs, Progs) { EXPECT_FALSE(s.ccw); }},
        {"ambient=( 0.1, 0.2 , 0.3, 0.4 )", "",
         [](const Shader& s, Reqs, Progs) {
             // The opening bracket followed by a space counts as a word of its own and is skipped.
             // The space before the second comma does no harm.
             expectColour(s.material->ambient, 0.1f, 0.2f, 0.3f, 0.4f);
         }},
        // The first word swallows "(1.0,", so the numbers move one component forward.
        {"ambient=(1.0, 0.5, 0.5, 1.0)", "",
         [](const Shader& s, Reqs, Progs) {
             // Three numbers are left, 0.5, 0.5 and 1.0, and they fill red, green and blue. Alpha
             // finds none and becomes 1, just as it does for "garbage" below, where the colours
             // become 0.
             expectColour(s.material->ambient, 0.5f, 0.5f, 1.0f, 1.0f);
         }},
        {"diffuse=( 0.5,0.25, 0.125, 1.0 )", "",
         [](const Shader& s, Reqs, Progs) { EXPECT_FLOAT_EQ(s.material->diffuse[0], 0.5f); }},
        {"specular=garbage", "",
         [](const Shader& s, Reqs, Progs) { expectColour(s.material->specular, 0, 0, 0, 1); }},
        {"shininess=12.5", "",
         [](const Shader& s, Reqs, Progs) { EXPECT_EQ(s.material->shininess, 12.5f); }},
        {"shininess=shiny", "",
         [](const Shader& s, Reqs, Progs) { EXPECT_EQ(s.material->shininess, 0.0f); }},
        {"depthfunc=GL_GEQUAL", "",
         [](const Shader& s, Reqs, Progs) { EXPECT_EQ(s.depthfunc, GL_GEQUAL); }},
        {"depthfunc=GL_NOT_A_TOKEN", "",
         [](const Shader& s, Reqs, Progs) { EXPECT_EQ(s.depthfunc, -1); }},
        {"blendsrc=GL_SRC_ALPHA\nblenddst=GL_ONE_MINUS_SRC_ALPHA\nblending=true", "",
         [](const Shader& s, Reqs, Progs) {
             // The factors are stored as numbers taken from the token file, ready to be handed to
             // glBlendFunc.
             EXPECT_EQ(s.blendsrc, GL_SRC_ALPHA);
             EXPECT_EQ(s.blenddst, GL_ONE_MINUS_SRC_ALPHA);
             EXPECT_TRUE(s.blending);
         }},
        {"nbstages=40", "",
         [](const Shader& s, Reqs r, Progs) {
             // A count of 40 is cut to the size limit, which keeps the stage index within range.
             // One texture request per stage shows that the loading loop uses the cut value.
             EXPECT_EQ(s.nbstages, MAX_SHADER_STAGES);
             EXPECT_EQ(r.size(), size_t(MAX_SHADER_STAGES));
         }},
        {"nbstages=-3", "",
         [](const Shader& s, Reqs r, Progs) {
             // A negative count becomes 0, so no stage is loaded and no texture is requested. Text
             // that is not a number, as in "many" below, gives the default of 1 instead.
             EXPECT_EQ(s.nbstages, 0);
             EXPECT_TRUE(r.empty());
         }},
        {"nbstages=0", "",
         [](const Shader& s, Reqs r, Progs) {
             EXPECT_EQ(s.nbstages, 0);
             EXPECT_TRUE(r.empty());
         }},
        {"nbstages=many", "", [](const Shader& s, Reqs, Progs) { EXPECT_EQ(s.nbstages, 1); }},
        {"vertex_program=None", "",
         [](const Shader& s, Reqs, Progs p) {
             // The comparison with "none" respects case, so "None" is taken for a program name and
             // is requested.
             EXPECT_TRUE(s.has_vertex_program);
             EXPECT_NE(s.vertex_program, nullptr);
             EXPECT_EQ(p, std::vector<std::string>{"None"});
         }},
        {"vertex_program=none", "",
         [](const Shader& s, Reqs, Progs p) {
             // Lower-case "none" means no program, and an empty value in the next row does the
             // same. Neither causes a request.
             EXPECT_FALSE(s.has_vertex_program);
             EXPECT_TRUE(p.empty());
         }},
        {"vertex_program=", "",
         [](const Shader& s, Reqs, Progs p) {
             EXPECT_FALSE(s.has_vertex_program);
             EXPECT_TRUE(p.empty());
         }},
        {"",
         "mag_filter=GL_NEAREST\nmin_filter=GL_LINEAR\nwrap_u=GL_CLAMP_TO_EDGE\nwrap_v=GL_CLAMP\n"
         "map=tga\\Paper.tga",
         [](const Shader&, Reqs r, Progs) {
             // The assertion leaves the lambda when the list has the wrong size, so r[0] is not
             // read from an empty list.
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0].name, "tga\\Paper.tga");
             EXPECT_EQ(r[0].wrapS, GL_CLAMP_TO_EDGE);
             EXPECT_EQ(r[0].wrapT, GL_CLAMP);
             EXPECT_EQ(r[0].mag, GL_NEAREST);
             EXPECT_EQ(r[0].min, GL_LINEAR);
         }},
        {"", "map=", [](const Shader&, Reqs r, Progs) { EXPECT_EQ(r.at(0).name, "tga\\Default.tga"); }},
        {"", "scroll=( 0.5, 0.25 )",
         [](const Shader& s, Reqs, Progs) {
             // Any scroll makes the stage non-identity, because its offset will move away from 0
             // once it is animated.
             EXPECT_EQ(s.stages[0].scroll.x, 0.5f);
             EXPECT_EQ(s.stages[0].scroll.y, 0.25f);
             EXPECT_FALSE(s.stages[0].identity);
         }},
        {"", "scale=( 2.0 )",
         [](const Shader& s, Reqs, Progs) {
             EXPECT_EQ(s.stages[0].scale.x, 2.0f);
             // The missing second number keeps its default of 1; a 0 here would flatten the
             // texture in that direction.
             EXPECT_EQ(s.stages[0].scale.y, 1.0f);
             EXPECT_FALSE(s.stages[0].identity);
         }},
        {"", "scale=( 1.0, 1.0 )\nscroll=( 0.0, 0.0 )\nrotation=0",
         [](const Shader& s, Reqs, Progs) { EXPECT_TRUE(s.stages[0].identity); }},
        {"", "rotation=2",
         [](const Shader& s, Reqs, Progs) {
             // The identity flag depends on the rotation speed rather than the current angle,
             // which is still 0 after loading.
             EXPECT_EQ(s.stages[0].rotation, 2.0f);
             EXPECT_FALSE(s.stages[0].identity);
         }},
        {"", "tcgen=GL_SPHERE_MAP",
         [](const Shader& s, Reqs, Progs) {
             EXPECT_EQ(s.stages[0].tcgen, GL_SPHERE_MAP);
             EXPECT_TRUE(s.stages[0].tcgen_enabled);
         }},
        {"", "tcgen=GL_NOT_A_TOKEN",
         [](const Shader& s, Reqs, Progs) {
             // An unknown name gives -1, the same value as no tcgen key at all, so generation
             // stays off.
             EXPECT_EQ(s.stages[0].tcgen, -1);
             EXPECT_FALSE(s.stages[0].tcgen_enabled);
         }},
        {"",
         "combine_rgb=GL_DOT3_RGB_ARB\nsource_rgb1=GL_PRIMARY_COLOR_ARB\nop_alpha1=GL_ONE_MINUS_SRC_ALPHA",
         [](const Shader& s, Reqs, Progs) {
             // The three keys belong to different parts of the combiner, so a mix-up between RGB
             // and alpha or between argument 0 and 1 would show.
             EXPECT_EQ(s.stages[0].combine_rgb, GL_DOT3_RGB_ARB);
             EXPECT_EQ(s.stages[0].source_rgb1, GL_PRIMARY_COLOR_ARB);
             EXPECT_EQ(s.stages[0].op_alpha1, GL_ONE_MINUS_SRC_ALPHA);
         }},
        {"", "rgb_scale=2\nalpha_scale=4",
         [](const Shader& s, Reqs, Progs) {
             EXPECT_EQ(s.stages[0].rgb_scale, 2.0f);
             EXPECT_EQ(s.stages[0].alpha_scale, 4.0f);
         }},
    };
    for (const ScriptCase& c : cases) {
        // Names the script lines of the case in a failure message, since all the rows share one
        // loop.
        SCOPED_TRACE(std::string(c.own) + " | " + c.stage);
        // The fixture adds to these lists on each load. Without clearing them, the size checks
        // would also count requests from earlier rows.
        requests.clear();
        programRequests.clear();
        auto s = loaded("S", std::string("[S]\n") + c.own + "\n[S - TU0]\n" + c.stage + "\n");
        c.check(*s, requests, programRequests);
    }
}

// Stage 1 has a rotation and stage 0 does not, which shows that values are not carried over from
// one stage section to the other.
TEST_F(ShaderLoadTest, StagesReadTheirOwnSections) {
    auto s =
        loaded("Two", "[Two]\nnbstages=2\n[Two - TU0]\nmap=a.tga\n[Two - TU1]\nmap=b.tga\nrotation=3\n");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].name, "a.tga");
    EXPECT_EQ(requests[1].name, "b.tga");
    EXPECT_EQ(s->stages[1].texture, texture("b.tga"));
    EXPECT_EQ(s->stages[1].rotation, 3.0f);
    EXPECT_TRUE(s->stages[0].identity);
    EXPECT_STREQ(ini.sectionName(), "Two - TU1");
}

TEST_F(ShaderLoadTest, MissingTokenFileGivesMinusOneEverywhere) {
    // The file has to be gone before the shader is loaded, because the lookups happen during the
    // load.
    std::filesystem::remove(dir + "/Ini/tokens.ini");
    auto s = loaded("T", "[T - TU0]\ntcgen=GL_SPHERE_MAP\n");
    EXPECT_EQ(s->depthfunc, -1);
    EXPECT_EQ(s->blendsrc, -1);
    EXPECT_EQ(s->stages[0].combine_rgb, -1);
    EXPECT_FALSE(s->stages[0].tcgen_enabled);
    // The texture is still requested, with -1 passed on as its filter. A missing token file does
    // not stop the load.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mag, -1);
}

TEST_F(ShaderLoadTest, OverlongNamesAreCutAndNeverReadAnotherSection) {
    // A name keeps at most 255 characters, so 300 are cut to 255.
    std::string longName(300, 'n');
    std::string cut(255, 'n');
    // The stage section name cannot be formed whole: its cut form would be the
    // shader's own section, whose rotation must not leak into the stage.
    auto s = loaded(longName.c_str(), "[" + cut + "]\nnbstages=2\nrotation=5\n");
    EXPECT_EQ(std::string(s->name), cut);
    // The value 2 shows that the shader's own section is found under the cut name.
    EXPECT_EQ(s->nbstages, 2);
    // The stage falls back to its defaults, so the 5 from the shader's section is not seen, and
    // each stage still requests a texture.
    EXPECT_EQ(s->stages[0].rotation, 0.0f);
    EXPECT_TRUE(s->stages[1].identity);
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(ShaderLoadTest, ReloadPicksUpChangesAndRestartsAnimation) {
    auto s = loaded("A", "[A - TU0]\nrotation=2\nscroll=( 0.1, 0.0 )\n");
    s->animate();
    s->animate();
    // Two steps of rotation 2 give an angle of 4.
    EXPECT_FLOAT_EQ(s->stages[0].angle, 4.0f);
    writeShaders("[A]\nblending=true\n[A - TU0]\nrotation=1\nscroll=( 0.1, 0.0 )\n");
    // The same object is filled again, so pointers to the shader remain valid across a reload.
    s->load(ini);
    EXPECT_TRUE(s->blending);
    EXPECT_EQ(s->stages[0].rotation, 1.0f);
    // Angle and offset start again from 0, while the rotation speed comes from the new script.
    EXPECT_EQ(s->stages[0].angle, 0.0f);
    EXPECT_EQ(s->stages[0].offset.x, 0.0f);
}

}  // namespace
}  // namespace nv
