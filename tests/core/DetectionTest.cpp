/*
 * Scripts an extension string into the recording GL, runs detectCapabilities and checks what it
 * leaves behind: flags and limits in GlState, entry points, console lines in the fake engine,
 * message boxes and log lines. A found extension is reported on the console, while five missing
 * features are reported by a box and a log line each. The recorder and the extension function
 * pointers outlive a case, so the fixture resets both first. A case must script its strings after
 * that reset and before detection runs.
 */
#include "core/Detection.h"

#include "app/Log.h"
#include "core/GlExt.h"
#include "core/LogSink.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"
#include "tests/support/PlatformDouble.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nv {
namespace {

// One name for each of the twelve flags checked in EverythingPresent. The literals are joined by
// the compiler, so the space that ends a line is what keeps its last name apart from the first
// name of the next.
const char* const kAll =
    "GL_ARB_multitexture GL_SGIS_texture_edge_clamp GL_EXT_compiled_vertex_array "
    "GL_NV_vertex_array_range GL_NV_vertex_array_range2 GL_NV_register_combiners "
    "GL_ARB_transpose_matrix GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 "
    "GL_SGIS_generate_mipmap GL_ARB_vertex_program GL_EXT_texture3D";

// Runs in a scratch folder (the log goes to the working directory).
class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        clearExtensionFunctions();
        platformDouble.install();
        dir = std::make_unique<TempDir>();
        // As the engine does: core's lines reach the log file.
        setLogSink([](const char* line) { logLine("%s\n", line); });
    }
    void TearDown() override {
        // The sink goes before the folder does, so no late line from core is logged once the
        // scratch folder is gone.
        setLogSink(nullptr);
        dir.reset();
        clearExtensionFunctions();
    }
    // A log that was never created gives an empty list, because the stream fails to open and the
    // first getline ends the loop. An empty result therefore means that nothing was logged.
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        std::ifstream in(kLogFileName);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Compares whole names, so a request for a longer entry point does not count as one for its
    // prefix.
    bool requested(const std::string& name) const {
        const auto& r = platformDouble.procRequests;
        return std::find(r.begin(), r.end(), name) != r.end();
    }

    PlatformDouble platformDouble;
    FakeEngine engine;
    GlState gl;
    std::unique_ptr<TempDir> dir;
};

TEST_F(DetectionTest, MatchesWholeEntriesOnly) {
    // The list holds GL_NV_vertex_array_range2 but not the shorter name, which a plain substring
    // search would still find inside it. The space at the end makes "GL_EXT_texture3D " a
    // substring too, and that name must also be refused.
    glrec::script().extensions = "GL_ARB_multitexture GL_NV_vertex_array_range2 GL_EXT_texture3D ";
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"GL_ARB_multitexture", true},
        {"GL_NV_vertex_array_range2", true},
        {"GL_EXT_texture3D", true},
        {"GL_NV_vertex_array_range", false},
        {"GL_ARB_multi", false},
        {"ARB_multitexture", false},
        {"gl_arb_multitexture", false},
        {"GL_EXT_texture3D ", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isExtensionSupported(c.name), c.expected) << (c.name ? c.name : "(null)");

    glrec::script().extensions = "";
    EXPECT_FALSE(isExtensionSupported("GL_ARB_multitexture"));
}

TEST_F(DetectionTest, EverythingPresent) {
    glrec::script().extensions = kAll;
    // The values 4 and 8 come back twice: in the two indented console lines and in the limits
    // stored in the capabilities.
    glrec::script().integers[GL_MAX_TEXTURE_UNITS_ARB] = 4;
    glrec::script().integers[GL_MAX_GENERAL_COMBINERS_NV] = 8;
    // The recording GL has no GLX allocator; any distinct address will do.
    static int allocator, freer;
    // The two allocator names get addresses of their own, so that a swap of the two pointers would
    // show below. Other names go on to the recorder. The variables are static, so the lambda needs
    // no capture and the addresses stay valid after the case.
    platformDouble.procLookup = [](const char* name) -> void* {
        if (std::string(name) == "glXAllocateMemoryNV") return &allocator;
        if (std::string(name) == "glXFreeMemoryNV") return &freer;
        return glrec::procAddress(name);
    };
    detectCapabilities(gl);

    const std::vector<std::string> expected = {
        "> multitexturing supported",
        "  4 texture unit",
        "> texture egde clamping supported",
        "> compiled vertex array supported",
        "> vertex array range extension supported",
        "> vertex array range 2 extension supported",
        "> register combiners extension supported",
        "  8 max general combiners",
        "> transpose matrix extension supported",
        "> texture environment combine extension supported",
        "> dotproduct3 texture extension supported",
        "> sgis generate mimap extension supported",
        "> arb vertex program supported",
        "> 3d texture supported",
    };
    // Compares whole vectors, which fixes the order, the leading spaces and the exact spelling of
    // the printed text.
    EXPECT_EQ(engine.lines, expected);
    EXPECT_TRUE(platformDouble.boxes.empty());
    EXPECT_TRUE(logLines().empty());

    const Capabilities& c = gl.caps;
    EXPECT_TRUE(c.supports_multitexture && c.supports_edge_clamp && c.supports_compiled_arrays &&
                c.supports_vertex_array_range && c.supports_vertex_array_range2 &&
                c.supports_register_combiners && c.supports_transpose_matrix && c.supports_env_combine &&
                c.supports_env_dot3 && c.supports_generate_mipmap && c.supports_vertex_program &&
                c.supports_texture3d);
    EXPECT_EQ(c.max_texture_units, 4);
    EXPECT_EQ(c.max_general_combiners, 8);

    // 3 + 2 + 4 + 13 + 4 + 62 + 3 entry points.
    EXPECT_EQ(platformDouble.procRequests.size(), 91u);
    EXPECT_TRUE(requested("glVertexAttrib1sARB"));
    EXPECT_TRUE(requested("glIsProgramARB"));
    EXPECT_TRUE(requested("glTexImage3D"));
    EXPECT_NE(nv::glActiveTextureARB, nullptr);
    // The addresses given out for the glX names end up in the pointers with wgl names.
    EXPECT_EQ(reinterpret_cast<void*>(nv::wglAllocateMemoryNV), &allocator);
    EXPECT_EQ(reinterpret_cast<void*>(nv::wglFreeMemoryNV), &freer);
    EXPECT_NE(nv::glGetFinalCombinerInputParameterivNV, nullptr);
    EXPECT_NE(nv::glProgramStringARB, nullptr);
    EXPECT_NE(nv::glCopyTexSubImage3D, nullptr);
}

TEST_F(DetectionTest, NothingPresentReportsFiveTimesInOrder) {
    // No extensions are scripted after the reset in SetUp, so detection finds nothing.
    detectCapabilities(gl);

    // Stops the case on a wrong count, since the loop below indexes five boxes.
    ASSERT_EQ(platformDouble.boxes.size(), 5u);
    const struct {
        const char* text;
        const char* caption;
    } boxes[] = {
        {"## multitexturing is not supported by your 3d card ! ##", "Old hardware is still alive"},
        {"## compiled vertex array are not supported by your 3d card ! ##",
         "Old hardware is still alive"},
        {"## opengl 1.3 is not supported your 3d card or may be your drivers is old ##",
         "Old hardware is still alive"},
        {"## opengl 1.4 is not supported your 3d card or may be your drivers is old ##",
         "Incompatible hardware"},
        {"## your 3d card doesn't support 3d texture or your drivers is too old ##", "Hardware failure"},
    };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(platformDouble.boxes[i].text, boxes[i].text);
        EXPECT_EQ(platformDouble.boxes[i].caption, boxes[i].caption);
        EXPECT_EQ(platformDouble.boxes[i].icon, MessageIcon::None);
        EXPECT_EQ(platformDouble.boxes[i].buttons, MessageButtons::Ok);
    }
    // The log has its own wording. Read in order, the third box speaks of opengl 1.3 where the log
    // names gl_arb_transpose, and the fourth of opengl 1.4 where it names gl_arb_vertex_program.
    const std::vector<std::string> log = {
        "## multitexturing not supported by your 3d card ! ##",
        "## compiled vertex array are not supported by your 3d card ! ##",
        "## gl_arb_transpose not supported by your 3d card ! ##",
        "## gl_arb_vertex_program not supported by your 3d card ! ##",
        "## 3d texture not supported by your 3d card ! ##",
    };
    EXPECT_EQ(logLines(), log);

    EXPECT_TRUE(engine.lines.empty());
    EXPECT_TRUE(platformDouble.procRequests.empty());
    // One unit and no combiners are what remains when the limits are not queried; the
    // glGetIntegerv count of zero below confirms that they were not.
    EXPECT_EQ(gl.caps.max_texture_units, 1);
    EXPECT_EQ(gl.caps.max_general_combiners, 0);
    EXPECT_EQ(nv::glActiveTextureARB, nullptr);
    EXPECT_EQ(glrec::count("glGetIntegerv"), 0);
}

TEST_F(DetectionTest, PrefixEntryIsNotTheShorterExtension) {
    glrec::script().extensions = "GL_NV_vertex_array_range2 GL_ARB_multitexture";
    detectCapabilities(gl);
    EXPECT_FALSE(gl.caps.supports_vertex_array_range);
    EXPECT_TRUE(gl.caps.supports_vertex_array_range2);
    EXPECT_FALSE(requested("glVertexArrayRangeNV"));
    EXPECT_EQ(nv::glVertexArrayRangeNV, nullptr);
    // The longer extension alone does not lead to the memory allocator being looked up.
    EXPECT_EQ(nv::wglAllocateMemoryNV, nullptr);
    // Multitexture present: only the four other reports.
    EXPECT_EQ(platformDouble.boxes.size(), 4u);
}

TEST_F(DetectionTest, EitherNameOfAnAlternativeSetsTheFlag) {
    struct Case {
        const char* extensions;
        // The first two rows cross the alternatives, so two runs cover both names of both flags.
        // The third row has neither.
        bool edgeClamp, envCombine;
    } cases[] = {
        {"GL_SGIS_texture_edge_clamp GL_EXT_texture_env_combine", true, true},
        {"GL_EXT_texture_edge_clamp GL_ARB_texture_env_combine", true, true},
        {"GL_ARB_multitexture", false, false},
    };
    for (const Case& c : cases) {
        // The reset comes before the new string is scripted, as it would wipe it. Lines and boxes
        // pile up in the doubles, so they are emptied for each row as well.
        glrec::reset();
        engine.lines.clear();
        platformDouble.boxes.clear();
        glrec::script().extensions = c.extensions;
        // A new state per row keeps a flag set by one row from passing for the next.
        GlState state;
        detectCapabilities(state);
        EXPECT_EQ(state.caps.supports_edge_clamp, c.edgeClamp) << c.extensions;
        EXPECT_EQ(state.caps.supports_env_combine, c.envCombine) << c.extensions;
        const auto has = [&](const char* line) {
            return std::find(engine.lines.begin(), engine.lines.end(), line) != engine.lines.end();
        };
        EXPECT_EQ(has("> texture egde clamping supported"), c.edgeClamp) << c.extensions;
        EXPECT_EQ(has("> texture environment combine extension supported"), c.envCombine);
        // Neither alternative is counted on: no box of their own.
        for (const ShownBox& b : platformDouble.boxes)
            EXPECT_EQ(b.text.find("clamp"), std::string::npos);
    }
}

TEST_F(DetectionTest, TextureUnitCountStaysInsideTheMirrors) {
    const struct {
        // A count within range is kept, 96 is cut to kMaxTextureUnits, and 0 is raised to 1 so
        // that there is at least one unit.
        int reported, stored;
    } cases[] = {{2, 2}, {kMaxTextureUnits, kMaxTextureUnits}, {96, kMaxTextureUnits}, {0, 1}};
    // Without this extension the count would not be read at all and would stay at 1.
    glrec::script().extensions = "GL_ARB_multitexture";
    for (const auto& c : cases) {
        glrec::script().integers[GL_MAX_TEXTURE_UNITS_ARB] = c.reported;
        GlState state;
        detectCapabilities(state);
        EXPECT_EQ(state.caps.max_texture_units, c.stored) << c.reported;
    }
}

TEST_F(DetectionTest, WithoutAnEngineOnlyConsoleLinesAreSkipped) {
    setEngineContext(nullptr);
    glrec::script().extensions = "GL_ARB_multitexture GL_EXT_texture3D";
    detectCapabilities(gl);
    // The context is put back before the checks, so the rest of the case runs with the engine in
    // place as usual.
    setEngineContext(&engine);
    EXPECT_TRUE(gl.caps.supports_multitexture);
    EXPECT_TRUE(gl.caps.supports_texture3d);
    EXPECT_TRUE(engine.lines.empty());
    // Of the five possible reports, multitexturing and 3d texture drop out, which leaves compiled
    // arrays, transpose matrix and vertex program. Boxes do not depend on the engine.
    EXPECT_EQ(platformDouble.boxes.size(), 3u);
}

}  // namespace
}  // namespace nv
