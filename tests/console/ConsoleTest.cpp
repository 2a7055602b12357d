/*
 * Checks the parts of Console that need no drawing: the line ring, printing and saving, and the
 * execution of typed lines. Consoles are built with a null font throughout. Most checks note
 * lineTotal, act, and compare the lines added since then. The command handlers write what they
 * were given into g_calls, so a test can tell a command's arguments from its report. Tests that
 * save files create a TempDir first, because they use relative file names.
 */
#include "console/Console.h"

#include "tests/support/FakeEngine.h"
#include "tests/support/PlatformDouble.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace nv {
namespace {

// Lines added to the ring since `from`, oldest first.
std::vector<std::string> linesSince(const Console& c, uint32_t from) {
    // An overwritten line comes back as null, which must not reach the string constructor. The
    // marker makes the comparison fail with a readable text instead.
    std::vector<std::string> out;
    for (uint32_t k = from; k < c.lineTotal; ++k) out.emplace_back(c.line(k) ? c.line(k) : "<gone>");
    return out;
}

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> fileLines(const char* path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string s; std::getline(in, s);) out.push_back(s);
    return out;
}

TEST(ConsoleRing, SizesAreRaisedToPowersOfTwo) {
    // The masks work only with powers of two: count - 1 then has all its low bits set, so 1029 &
    // 1023 gives 5. A size of 0 is raised to 1, which leaves a mask of 0.
    const uint32_t cases[][2] = {{1000, 1024}, {12, 16}, {256, 256}, {1, 1}, {0, 1}};
    for (auto& c : cases) {
        Console console(nullptr, 640, 480, c[0], c[0], 12);
        EXPECT_EQ(console.lineCount, c[1]) << c[0];
        EXPECT_EQ(console.lineMask, c[1] - 1);
        EXPECT_EQ(console.lineLength, c[1]);
        EXPECT_EQ(console.lengthMask, c[1] - 1);
    }
}

TEST(ConsoleRing, StartsHiddenAndEmptyWithItsApertureVariable) {
    Console console(nullptr, 640, 480, 1024, 256, 12);
    EXPECT_FALSE(console.visible);
    EXPECT_EQ(console.lineTotal, 0u);
    EXPECT_STREQ(console.input, "");
    EXPECT_STREQ(console.lastCommand, "");
    ASSERT_EQ(console.variables().size(), 1u);
    EXPECT_STREQ(console.variables()[0]->name, "c_aperture");
    // The variable refers to the console's own member, so setting c_aperture changes the console
    // directly, without a handler.
    EXPECT_EQ(console.variables()[0]->value, &console.aperture);
    EXPECT_TRUE(console.commands().empty());
}

TEST(ConsoleRing, KeepsTheNewestLines) {
    Console console(nullptr, 640, 480, 1024, 256, 12);
    for (int i = 0; i < 1029; ++i) console.addLine(std::to_string(i).c_str());
    const char* slotFive = console.line(5);
    ASSERT_NE(slotFive, nullptr);
    console.addLine("1029");
    EXPECT_EQ(console.line(1029), slotFive);  // line 1029 took the slot of line 5
    EXPECT_EQ(console.firstHeldLine(), 6u);
    EXPECT_EQ(console.line(5), nullptr);
    EXPECT_STREQ(console.line(6), "6");
    EXPECT_STREQ(console.line(1029), "1029");
    EXPECT_EQ(console.line(1030), nullptr);
}

class ConsoleOutput : public ::testing::Test {
protected:
    void SetUp() override { platformDouble.install(); }
    PlatformDouble platformDouble;
    Console console{nullptr, 640, 480, 1024, 256, 12};
};

TEST_F(ConsoleOutput, PrintFormatsIntoTheRingAndTheDebugOutput) {
    console.print("> %d textures listed", 3);
    EXPECT_EQ(linesSince(console, 0), std::vector<std::string>{"> 3 textures listed"});
    // The text and its line break reach the debug output as two entries, which matters wherever
    // these entries are counted.
    EXPECT_EQ(platformDouble.debugLines, (std::vector<std::string>{"> 3 textures listed", "\n"}));
}

TEST_F(ConsoleOutput, LongTextIsCutToTheLine) {
    std::string text(300, 'y');
    console.print("%s", text.c_str());
    console.addLine(text.c_str());
    EXPECT_EQ(linesSince(console, 0), std::vector<std::string>(2, std::string(255, 'y')));

    // The line length includes the terminator, so a length of 8 keeps seven characters.
    Console narrow(nullptr, 640, 480, 4, 8, 2);
    narrow.addLine("abcdefghijk");
    EXPECT_STREQ(narrow.line(0), "abcdefg");
}

TEST_F(ConsoleOutput, SaveLogWritesTheHeldLinesOldestFirst) {
    TempDir dir;
    Console small(nullptr, 640, 480, 4, 256, 2);
    for (int i = 0; i < 6; ++i) small.addLine(("line " + std::to_string(i)).c_str());
    small.saveLog("out.log");
    EXPECT_EQ(fileLines("out.log"), (std::vector<std::string>{"line 2", "line 3", "line 4", "line 5"}));
    EXPECT_EQ(small.lineTotal, 6u);  // saving reports nothing itself
}

TEST_F(ConsoleOutput, SaveLogToAnUnwritablePathIsSkipped) {
    console.addLine("kept");
    // Neither a missing folder nor a null name adds a report to the ring; "kept" remains its only
    // line.
    console.saveLog("no/such/folder/out.log");
    console.saveLog(nullptr);
    EXPECT_EQ(linesSince(console, 0), std::vector<std::string>{"kept"});
}

// Whatever stands at the file's place that is not a regular file is left
// alone, at once (a FIFO nobody reads would hold a plain open forever), and
// the log names the file.
TEST_F(ConsoleOutput, SaveLogWritesOnlyIntoARegularFile) {
    const struct {
        const char* what;
        // ASSERT macros return from the function they stand in, so they need one that returns
        // void. A failure here leaves only the lambda, not the test, but is still recorded.
        void (*make)();
    } cases[] = {
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("out.log", 0600), 0); }},
        {"a link to a device", [] { ASSERT_EQ(::symlink("/dev/null", "out.log"), 0); }},
        {"a folder", [] { ASSERT_EQ(::mkdir("out.log", 0700), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new folder, so the out.log made by the case before is not in the way,
        // and the log read below holds this case's message alone.
        TempDir dir;
        c.make();
        console.addLine("kept");
        EXPECT_FALSE(console.saveLog("out.log"));
        EXPECT_EQ(dir.read("nivora2.log"), "## cannot write <out.log>: not a regular file ##\n");
    }
    TempDir dir;
    // The three "kept" lines of the cases above are shorter than this text. If the file were not
    // cut on opening, the rest of the old text would follow them and be the last line.
    dir.write("out.log", "old text that is longer than the new\n");
    EXPECT_TRUE(console.saveLog("out.log"));
    EXPECT_EQ(fileLines("out.log").back(), "kept");
}

// Handlers of a few test commands; they note what they were given.
std::vector<std::string> g_calls;
std::string noteFloat(float v) {
    char b[64];
    std::snprintf(b, sizeof b, "float %g", static_cast<double>(v));
    g_calls.emplace_back(b);
    return "> float ran";
}
std::string noteInteger(int32_t v) {
    g_calls.push_back("int " + std::to_string(v));
    return std::string();
}
// The angle brackets make leading blanks and an empty argument visible in the recorded call.
std::string noteText(const char* s) {
    g_calls.push_back(std::string("text <") + s + ">");
    return std::string("> text ") + s;
}
std::string quietPlain() {
    g_calls.emplace_back("plain");
    return std::string();
}
Console* g_console = nullptr;
// Plain handlers take no arguments, so this one reaches the console through g_console, which SetUp
// points at the console of the current test.
std::string nested() {
    g_console->execute("plain_cmd");
    g_console->execute("c_aperture");
    return "> outer done";
}

class ConsoleExecute : public ::testing::Test {
protected:
    void SetUp() override {
        platformDouble.install();
        g_calls.clear();
        g_console = &console;
        console.addCommand("float_cmd", &noteFloat);
        console.addCommand("int_cmd", &noteInteger);
        console.addCommand("text_cmd", &noteText);
        console.addCommand("plain_cmd", &quietPlain);
        console.addCommand("nested", &nested);
        // The console works on the fixture's own members through these pointers. The last argument
        // makes a variable read-only, as it is for v_fixed.
        console.addVariable("v_int", &integer, false);
        console.addVariable("v_bool", &flag, false);
        console.addVariable("v_float", &real, false);
        console.addVariable("v_fixed", &fixed, true);
    }
    // Returns only what execute() itself added. The typed line is not among it, since the echo
    // comes from the Enter key's handling and not from execute().
    std::vector<std::string> run(const char* line) {
        uint32_t from = console.lineTotal;
        console.execute(line);
        return linesSince(console, from);
    }
    PlatformDouble platformDouble;
    Console console{nullptr, 640, 480, 1024, 256, 12};
    int32_t integer = 7;
    bool flag = true;
    float real = 1.5f;
    int32_t fixed = 1048576;
};

using Lines = std::vector<std::string>;

TEST_F(ConsoleExecute, LinesAndTheirReports) {
    struct Case {
        const char* line;
        Lines out;
        Lines calls;
    };
    // Longer than the 31 characters a name may have, and still reported as unknown like other
    // words. The string has to outlive the table, which keeps only a pointer to its text.
    const std::string longWord(40, 'x');
    // Names are matched with their case, unlike Tab completion. A number that cannot be read, or
    // is too large, becomes 0 for a command but leaves a variable unchanged, and a float variable
    // also refuses nan. A text command loses just the one blank after its name: two blanks leave
    // one in the argument, a single trailing blank gives an empty text, and no blank at all gives
    // "nothing". For a bool, "true" in lower case sets it, other words clear it, and a missing
    // value keeps it.
    const Case cases[] = {
        {"nosuch", {"> command or variable unknown."}, {}},
        {"FLOAT_CMD 1", {"> command or variable unknown."}, {}},
        {"", {}, {}},
        {"   \t ", {}, {}},
        {longWord.c_str(), {"> command or variable unknown."}, {}},
        {"  float_cmd 2.5", {"> float ran"}, {"float 2.5"}},
        {"float_cmd", {"> float ran"}, {"float 0"}},
        {"float_cmd abc", {"> float ran"}, {"float 0"}},
        {"int_cmd -12", {}, {"int -12"}},
        {"int_cmd 99999999999", {}, {"int 0"}},
        {"text_cmd", {"> text nothing"}, {"text <nothing>"}},
        {"text_cmd fill", {"> text fill"}, {"text <fill>"}},
        {"text_cmd  two words", {"> text  two words"}, {"text < two words>"}},
        {"text_cmd ", {"> text "}, {"text <>"}},
        {"plain_cmd ignored", {}, {"plain"}},
        {"v_int", {"> v_int is equal to 7"}, {}},
        {"v_int 20", {"> v_int is equal to 20"}, {}},
        {"v_int abc", {"> v_int is equal to 7"}, {}},
        {"v_int ", {"> v_int is equal to 7"}, {}},
        {"v_bool", {"> v_bool is equal to true"}, {}},
        {"v_bool yes", {"> v_bool is equal to false"}, {}},
        {"v_bool TRUE", {"> v_bool is equal to false"}, {}},
        {"v_bool  true", {"> v_bool is equal to true"}, {}},
        {"v_bool ", {"> v_bool is equal to true"}, {}},
        {"v_float", {"> v_float is equal to 1.500000"}, {}},
        {"v_float 0.25", {"> v_float is equal to 0.250000"}, {}},
        {"v_float nan", {"> v_float is equal to 1.500000"}, {}},
        {"v_fixed 5", {"> v_fixed is equal to 1048576"}, {}},
        {"c_aperture", {"> c_aperture is equal to 12"}, {}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        // Some cases store a value, and "v_int abc" would report 20 instead of 7 if the one from
        // "v_int 20" were still there.
        integer = 7;
        flag = true;
        real = 1.5f;
        EXPECT_EQ(run(c.line), c.out) << '"' << c.line << '"';
        EXPECT_EQ(g_calls, c.calls) << '"' << c.line << '"';
        EXPECT_EQ(fixed, 1048576);
    }
}

TEST_F(ConsoleExecute, ValuesAreStored) {
    run("v_int 20");
    run("v_bool false");
    run("v_float 3");
    run("c_aperture 20");
    EXPECT_EQ(integer, 20);
    EXPECT_FALSE(flag);
    EXPECT_FLOAT_EQ(real, 3.0f);
    EXPECT_EQ(console.aperture, 20);
}

TEST_F(ConsoleExecute, HelpListsCommandsThenVariables) {
    // Both groups come in registration order. c_aperture leads the variables because the
    // constructor adds it before SetUp adds the others.
    EXPECT_EQ(run("help"), (Lines{"> float_cmd", "> int_cmd", "> text_cmd", "> plain_cmd", "> nested",
                                  "> c_aperture", "> v_int", "> v_bool", "> v_float", "> v_fixed"}));
    // Ten names were printed, each giving two entries: the text and the line break.
    EXPECT_EQ(platformDouble.debugLines.size(), 20u);  // help prints: each line also goes out
    platformDouble.debugLines.clear();
    run("nosuch");
    EXPECT_TRUE(platformDouble.debugLines.empty());  // reports do not
}

TEST_F(ConsoleExecute, SaveLogIgnoresTheNameAndReportsAfterWriting) {
    TempDir dir;
    for (const char* line : {"savelog", "savelog other.log"}) {
        // execute() adds no echo, so the test supplies it. Finding it as the last line of the file
        // shows that the report was added only after the file had been written.
        console.addLine(line);  // the echo of the typed line
        EXPECT_EQ(run(line), Lines{"> console log saved into file <console.log>"});
        Lines saved = fileLines("console.log");
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved.back(), line);
    }
    EXPECT_EQ(std::fopen("other.log", "r"), nullptr);
}

TEST_F(ConsoleExecute, SaveLogThatCannotWriteDoesNotClaimItSaved) {
    TempDir dir;
    ASSERT_EQ(::mkfifo("console.log", 0600), 0);
    EXPECT_EQ(run("savelog"), Lines{"> console log could not be saved into file <console.log>"});
}

TEST_F(ConsoleExecute, HandlersMayExecuteAgain) {
    // The nested commands finish first: plain_cmd reports nothing, c_aperture adds its line, and
    // the outer report comes last because it is the handler's return value.
    EXPECT_EQ(run("nested"), (Lines{"> c_aperture is equal to 12", "> outer done"}));
    EXPECT_EQ(g_calls, Lines{"plain"});
}

TEST_F(ConsoleExecute, RegistrationRefusesBadNames) {
    // Names may have up to 31 characters, so 32 is the shortest length that is refused.
    const std::string longest(31, 'n'), tooLong(32, 'n');
    int32_t value = 0;
    EXPECT_TRUE(console.addCommand(longest.c_str(), &quietPlain));
    EXPECT_FALSE(console.addCommand(tooLong.c_str(), &quietPlain));
    EXPECT_FALSE(console.addCommand("", &quietPlain));
    EXPECT_FALSE(console.addCommand(nullptr, &quietPlain));
    // The cast picks the overload, as a bare nullptr would fit several handler types equally well.
    EXPECT_FALSE(console.addCommand("null", static_cast<PlainHandler>(nullptr)));
    EXPECT_FALSE(console.addVariable(tooLong.c_str(), &value, false));
    // This overload takes the type as a number. 3 is refused, while 0 is accepted below and stands
    // for Integer.
    EXPECT_FALSE(console.addVariable("v", 3, &value, false));
    EXPECT_FALSE(console.addVariable("v", static_cast<int32_t*>(nullptr), false));
    EXPECT_TRUE(console.addVariable("v_code", 0, &value, false));
    EXPECT_EQ(console.variables().back()->type, VariableType::Integer);
    // A name of the full length must also be found again when it is typed, not just be accepted.
    run(longest.c_str());
    EXPECT_EQ(g_calls, Lines{"plain"});
}

}  // namespace
}  // namespace nv
