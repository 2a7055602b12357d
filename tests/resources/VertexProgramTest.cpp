#include "resources/VertexProgram.h"

#include "tests/resources/ProgramEntryPoints.h"
#include "tests/resources/TestFiles.h"

#include <gtest/gtest.h>

#include "core/LogSink.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nv {

namespace {

const std::string kVp = glrec::E(GL_VERTEX_PROGRAM_ARB);

class VertexProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        glrec::reset();
        clearExtensionFunctions();
        installVertexProgramEntryPoints(engine);
        glrec::script().programErrorString = "unexpected token";
    }
    void TearDown() override { clearExtensionFunctions(); }

    ScratchDir scratch;
    FakeEngine engine;
};

TEST_F(VertexProgramTest, CompilesTheFileTextUnchanged) {
    const std::string source = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND";
    writeFile("hatch.vp", source);
    std::string seen;
    glrec::setHook([&](const glrec::Call& c) {
        if (c.name == "glProgramStringARB")
            seen.assign(static_cast<const char*>(c.ptrs[0]), source.size());
    });
    VertexProgram vp;
    EXPECT_TRUE(vp.create("hatch.vp"));
    glrec::setHook(nullptr);

    EXPECT_EQ(vp.programId, 1u);
    EXPECT_STREQ(vp.name, "hatch.vp");
    EXPECT_EQ(seen, source);
    const std::vector<std::string> calls = {
        "glGenProgramsARB(1, ptr)",
        "glBindProgramARB(" + kVp + ", 1)",
        "glProgramStringARB(" + kVp + ", " + glrec::E(GL_PROGRAM_FORMAT_ASCII_ARB) + ", " +
            std::to_string(source.size()) + ", ptr)",
        "glGetIntegerv(" + glrec::E(GL_PROGRAM_ERROR_POSITION_ARB) + ", ptr)",
    };
    EXPECT_EQ(glrec::callStrings(), calls);
    EXPECT_EQ(engine.lines,
              std::vector<std::string>{"> 'hatch.vp' vertex program loaded and compiled successfully"});
}

// Drivers run strlen over the program text, so the byte after the given
// length must be a zero inside the block handed over. 40 bytes: the file's
// own block would end exactly there, with the allocator's bookkeeping (never
// zero) right behind it.
TEST_F(VertexProgramTest, HandsTheDriverATerminatedText) {
    const std::string source = "!!ARBvp1.0\nMOV result.position, vv;\nEND\n";
    ASSERT_EQ(source.size(), 40u);
    writeFile("forty.vp", source);
    bool terminated = false;
    size_t seenLength = 0;
    glrec::setHook([&](const glrec::Call& c) {
        if (c.name != "glProgramStringARB") return;
        const char* text = static_cast<const char*>(c.ptrs[0]);
        terminated = text[source.size()] == '\0';
        seenLength = std::strlen(text);
    });
    VertexProgram vp;
    EXPECT_TRUE(vp.create("forty.vp"));
    glrec::setHook(nullptr);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(seenLength, source.size());
}

TEST_F(VertexProgramTest, ErrorLinesQuoteTheSourceFromTheErrorOn) {
    // Four lines of 27 characters and a newline: character 120 is the ninth of line five.
    std::string source;
    for (int i = 0; i < 4; ++i) source += std::string(27, 'a' + i) + "\n";
    source += "MOV result.color, vertex.bad;\nEND\n";
    writeFile("bad.vp", source);
    glrec::script().programErrorPosition = 120;
    glrec::script().programErrorString = "line 5, column 9: 100% wrong";

    VertexProgram vp;
    EXPECT_FALSE(vp.create("bad.vp"));
    const std::vector<std::string> lines = {
        "> error when compilating vertex program 'bad.vp' at character 120",
        "  '" + source.substr(120, source.find('\n', 120) - 120) + "' : line 5, column 9: 100% wrong",
    };
    EXPECT_EQ(engine.lines, lines);
    EXPECT_EQ(lines[1], "  'lt.color, vertex.bad;' : line 5, column 9: 100% wrong");
    // Bound whatever the outcome, never enabled by loading.
    EXPECT_EQ(glrec::count("glBindProgramARB"), 1);
    EXPECT_EQ(glrec::count("glEnable"), 0);

    glrec::script().programErrorPosition = static_cast<int>(source.size());
    engine.lines.clear();
    EXPECT_FALSE(vp.reload());
    ASSERT_EQ(engine.lines.size(), 2u);
    EXPECT_EQ(engine.lines[1], "  '' : line 5, column 9: 100% wrong");
}

TEST(VertexProgramExcerpt, RunsFromThePositionToTheLineEnd) {
    const std::string longLine = "x" + std::string(299, 'y');
    const struct {
        std::string text;
        int32_t pos;
        std::string expected;
    } cases[] = {
        {"MOV a, b;\nADD c, d, e;\nEND", 14, "c, d, e;"},  // middle of a line
        {"MOV a, b;\nEND", 11, "ND"},                      // last line, no newline
        {"MOV a, b;\nEND", 9, ""},                         // on the newline itself
        {"MOV a, b;\nEND", 13, ""},                        // at the end
        {"MOV a, b;\nEND", 40, ""},                        // past the end
        {"MOV a, b;\nEND", -7, ""},                        // nonsense position
        {longLine + "\nEND", 0, longLine.substr(0, 255)},  // cut at 255
        {longLine, 45, longLine.substr(45, 255)},
    };
    for (const auto& c : cases) {
        char out[256];
        std::memset(out, '#', sizeof out);
        VertexProgram::errorExcerpt(c.text.data(), static_cast<uint32_t>(c.text.size()), c.pos, out);
        EXPECT_EQ(std::string(out), c.expected) << c.text.substr(0, 20) << " @" << c.pos;
    }
}

std::vector<std::string> g_logged;
void keepLogLine(const char* line) { g_logged.push_back(line); }

// A program that cannot be read is said in the log like a missing texture,
// and on the console; one far beyond any program text is refused by its
// size before anything is read. The object keeps its name either way.
TEST_F(VertexProgramTest, UnreadableFilesAreSaidAndKeepTheirName) {
    std::filesystem::create_directory("folder.vp");
    { std::ofstream("huge.vp", std::ios::binary); }
    std::filesystem::resize_file("huge.vp", uint64_t(1) << 30);  // sparse: no gibibyte written
    const struct {
        const char* file;
        std::vector<std::string> console, log;
    } cases[] = {
        {"nothere.vp", {"> cannot open vertex program 'nothere.vp'"}, {"## cannot open file <nothere.vp> ##"}},
        {"folder.vp", {"> cannot open vertex program 'folder.vp'"}, {"## cannot open file <folder.vp> ##"}},
        {"huge.vp",
         {"> vertex program 'huge.vp' refused: 1073741824 bytes, more than a vertex program holds"},
         {"## cannot open file <huge.vp> ##",
          "## <huge.vp> refused: 1073741824 bytes, more than a vertex program holds ##"}},
    };
    setLogSink(keepLogLine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        engine.lines.clear();
        g_logged.clear();
        VertexProgram vp;
        EXPECT_FALSE(vp.create(c.file));
        EXPECT_STREQ(vp.name, c.file);
        EXPECT_EQ(engine.lines, c.console);
        EXPECT_EQ(g_logged, c.log);
    }
    setLogSink(nullptr);
    EXPECT_EQ(glrec::count("glProgramStringARB"), 0);
}

TEST_F(VertexProgramTest, ReloadAfterAFixKeepsTheProgramName) {
    writeFile("fix.vp", "!!ARBvp1.0\nBAD\nEND");
    glrec::script().programErrorPosition = 11;
    VertexProgram vp;
    EXPECT_FALSE(vp.create("fix.vp"));

    writeFile("fix.vp", "!!ARBvp1.0\nEND");
    glrec::script().programErrorPosition = -1;
    engine.lines.clear();
    glrec::clearCalls();
    EXPECT_TRUE(vp.reload());
    EXPECT_EQ(vp.programId, 1u);
    EXPECT_EQ(glrec::count("glGenProgramsARB"), 0);
    EXPECT_EQ(engine.lines,
              std::vector<std::string>{"> 'fix.vp' vertex program loaded and compiled successfully"});
}

TEST_F(VertexProgramTest, EnableBindsAgainAndDisableOnlyDisables) {
    VertexProgram vp;
    vp.programId = 7;
    vp.enable();
    vp.disable();
    vp.enable();
    const std::vector<std::string> calls = {
        "glBindProgramARB(" + kVp + ", 7)", "glEnable(" + kVp + ")", "glDisable(" + kVp + ")",
        "glBindProgramARB(" + kVp + ", 7)", "glEnable(" + kVp + ")",
    };
    EXPECT_EQ(glrec::callStrings(), calls);
    vp.programId = 0;
}

TEST_F(VertexProgramTest, DestructionGivesTheNameBack) {
    GLuint deleted = 0;
    glrec::setHook([&](const glrec::Call& c) {
        if (c.name == "glDeleteProgramsARB") deleted = *static_cast<const GLuint*>(c.ptrs[0]);
    });
    {
        VertexProgram vp;
        vp.create("nothere.vp");
    }
    glrec::setHook(nullptr);
    EXPECT_EQ(deleted, 1u);
}

TEST_F(VertexProgramTest, LongNamesAreCutAt255) {
    const std::string longName(300, 'n');
    VertexProgram vp;
    vp.create(longName.c_str());
    EXPECT_EQ(std::string(vp.name), longName.substr(0, 255));
    vp.reload();
    EXPECT_EQ(std::string(vp.name), longName.substr(0, 255));
}

TEST_F(VertexProgramTest, ReadsFromTheEnginesArchive) {
    const std::string archive = fixture("rar206-password-stored.rar");
    std::strcpy(engine.archive_name, archive.c_str());
    std::strcpy(engine.archive_password, "password");
    writeFile("prog.vp", "!!ARBvp1.0\nEND");

    VertexProgram vp;
    EXPECT_TRUE(vp.create("SECRET.TXT"));
    EXPECT_EQ(glrec::callStrings("glProgramStringARB"),
              std::vector<std::string>{"glProgramStringARB(" + kVp + ", " +
                                       glrec::E(GL_PROGRAM_FORMAT_ASCII_ARB) + ", 87, ptr)"});
    EXPECT_FALSE(vp.load("prog.vp"));  // on disk only
}

TEST_F(VertexProgramTest, WithoutTheExtensionNothingReachesGl) {
    writeFile("hatch.vp", "!!ARBvp1.0\nEND");
    const auto check = [&]() {
        VertexProgram vp;
        EXPECT_FALSE(vp.create("hatch.vp"));
        EXPECT_FALSE(vp.reload());
        EXPECT_STREQ(vp.name, "hatch.vp");
        vp.enable();
        vp.disable();
        vp.destroyProgram();
    };
    engine.gl.caps.supports_vertex_program = false;
    check();
    // The flag alone is not enough either: the entry points must be there.
    engine.gl.caps.supports_vertex_program = true;
    clearExtensionFunctions();
    check();
    EXPECT_TRUE(glrec::calls().empty());
    EXPECT_TRUE(engine.lines.empty());
}

}  // namespace
}  // namespace nv
