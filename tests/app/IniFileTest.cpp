/*
 * Checks the INI reader on small files and on text in memory: which section and key match, what
 * one stored text gives as string, integer, hexadecimal number and boolean, and when the default
 * comes back. TempDir's folder is the working directory, so relative names reach the files written
 * there. A reader needs a file or text and a section set before its first read. The later tests
 * are about freshness: a changed file shows at the next read, unless a Hold exists.
 */
#include "app/IniFile.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace nv {
namespace {

// One row sends the same key through four readers, so a single stored text pins four conversions.
struct IniCase {
    const char* file;
    const char* section;
    const char* key;
    const char* expectString;  // readString with default "def"
    int expectInt;             // readInt with default 7
    int expectHex;             // readHex with default -1
    bool expectBool;           // readBool with default false
};

// Names match in any letter case, blanks around key and value are dropped, and one pair of quotes
// is removed while the blanks inside it stay. Of repeated keys or sections the first counts.
// readInt takes the leading decimal digits, so 12abc gives 12 and 0x1a gives 0, and without a
// leading digit it returns the default. readHex works with or without 0x and stops at the first
// other character: "first" gives 0xF. For readBool the text TRUE is true, while yes and 1 are not.
TEST(IniFile, FollowsThePrivateProfileRules) {
    // A value of 200 characters comes back as its first 127.
    const std::string longValue(200, 'x');
    const std::string cut(127, 'x');
    const IniCase cases[] = {
        {"[3D ENGINE]\nWINDOW_WIDTH = 1024\n", "3D engine", "window_width", "1024", 1024, 0x1024, false},
        {"[s]\nfullscreen=TRUE\n", "s", "fullscreen", "TRUE", 7, -1, true},
        {"[s]\nfullscreen=yes\n", "s", "fullscreen", "yes", 7, -1, false},
        {"[s]\nfullscreen=1\n", "s", "fullscreen", "1", 1, 1, false},
        {"[s]\nn=abc\n", "s", "n", "abc", 7, 0xABC, false},
        {"[s]\nn= 42\n", "s", "n", "42", 42, 0x42, false},
        {"[s]\nn=12abc\n", "s", "n", "12abc", 12, 0x12ABC, false},
        {"[s]\nh=0x1a\n", "s", "h", "0x1a", 0, 26, false},
        {"[s]\nh=1A\n", "s", "h", "1A", 1, 26, false},
        {"[s]\nh=1a\n", "s", "h", "1a", 1, 26, false},
        {"[s]\nq=\"  quoted \"\n", "s", "q", "  quoted ", 7, -1, false},
        {"[s]\nq='single'\n", "s", "q", "single", 7, -1, false},
        {"[s]\nk=first\nk=second\n[s]\nk=third\n", "s", "k", "first", 7, 0xF, false},
        {"[other]\nk=1\n[s]\nj=2\n", "s", "k", "def", 7, -1, false},
        {"; comment\n[s]\n;k=1\n  k  =  spaced value  \r\n", "s", "k", "spaced value", 7, -1, false},
        {"[s]\nk=v", "s", "k", "v", 7, -1, false},  // no final newline
    };
    for (const IniCase& c : cases) {
        // A new folder for each row, so no file of an earlier row can answer.
        TempDir dir;
        dir.write("ini/test.ini", c.file);
        IniFile ini;
        ini.setFile("ini\\test.ini");
        ini.setSection(c.section);
        SCOPED_TRACE(c.file);
        EXPECT_STREQ(ini.readString(c.key, "def"), c.expectString);
        EXPECT_EQ(ini.readInt(c.key, 7), c.expectInt);
        EXPECT_EQ(ini.readHex(c.key, -1), c.expectHex);
        EXPECT_EQ(ini.readBool(c.key, false), c.expectBool);
    }

    TempDir dir;
    dir.write("Ini/Long.ini", "[s]\nk=" + longValue + "\n");
    IniFile ini;
    ini.setFile("ini\\long.ini");  // letter case of folder and file does not matter
    ini.setSection("s");
    EXPECT_EQ(std::string(ini.readString("k", "")), cut);
}

TEST(IniFile, MissingFileGivesDefaultsAndBuffersAreShared) {
    TempDir dir;
    IniFile a, b;
    a.setFile("nothing.ini");
    a.setSection("x");
    EXPECT_EQ(a.readInt("k", 16), 16);
    EXPECT_FLOAT_EQ(a.readFloat("k", 2.5f), 2.5f);
    EXPECT_EQ(a.readHex("k", -1), -1);
    EXPECT_TRUE(a.readBool("k", true));

    dir.write("one.ini", "[x]\nk=first\n");
    dir.write("two.ini", "[x]\nk=second\n");
    a.setFile("one.ini");
    b.setFile("two.ini");
    b.setSection("x");
    // text is a pointer and not a copy, so the read through b changes what it shows. Callers that
    // need the value longer must copy it first.
    const char* text = a.readString("k", "");
    b.readString("k", "");
    EXPECT_STREQ(text, "second");  // one result buffer for every reader
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Something that is not a configuration file stands where one is expected:
// the reads give their defaults at once, and the log says why, once.
TEST(IniFile, RefusesWhatIsNotARegularFileOfSaneSize) {
    // make is a plain function pointer, so the lambdas below cannot capture anything. They return
    // void because ASSERT_ macros leave a function with a bare return.
    struct Case {
        const char* what;
        void (*make)(const char* path);
        const char* reason;
    };
    const Case cases[] = {
        {"a link to a device that never ends",
         [](const char* path) { ASSERT_EQ(::symlink("/dev/zero", path), 0); }, "not a regular file"},
        {"a FIFO nobody writes to", [](const char* path) { ASSERT_EQ(::mkfifo(path, 0600), 0); },
         "not a regular file"},
        {"a directory", [](const char* path) { ASSERT_EQ(::mkdir(path, 0700), 0); },
         "not a regular file"},
        {"a sparse file of 16 MiB and one byte",
         [](const char* path) {
             const int fd = ::open(path, O_WRONLY | O_CREAT, 0600);
             ASSERT_GE(fd, 0);
             // Sets the length without writing data: 16,777,216 + 1 bytes that take hardly any
             // disk space.
             ASSERT_EQ(::ftruncate(fd, (16 << 20) + 1), 0);
             ::close(fd);
         },
         "file too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkdir("ini", 0700), 0);
        c.make("ini/nivora2.ini");
        IniFile ini;
        ini.setFile("ini\\nivora2.ini");
        ini.setSection("3D engine");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ini.readInt("window_width", 800), 800);
        EXPECT_EQ(ini.readInt("window_height", 600), 600);
        EXPECT_FALSE(ini.readBool("fullscreen", false));
        // A read that blocks would never get this far. The bound catches a refusal that comes only
        // after much reading, with room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        const std::string log = dir.read("nivora2.log");
        EXPECT_EQ(countOf(log, "## configuration file <ini\\nivora2.ini> ignored: " +
                                   std::string(c.reason) + " ##\n"),
                  1)
            << log;
        // Three reads but a single line in the log: the refusal is remembered and not reported
        // again for the same file.
        EXPECT_EQ(countOf(log, "\n"), 1) << log;
    }
}

TEST(IniFile, CutsEndlessLinesAndSeesAFileRewrittenAtOnce) {
    TempDir dir;
    // Blanks past the line bound push the key out of the line that is read.
    const std::string pushed(5000, ' ');
    // The first line is far longer than what the reader keeps. Its rest must be skipped up to the
    // newline, otherwise n on the last line would not be found.
    dir.write("a.ini", "[s]\nk=" + std::string(100000, 'v') + "\n" + pushed + "j=1\nn=2\n");
    IniFile ini;
    ini.setFile("a.ini");
    ini.setSection("s");
    EXPECT_EQ(std::string(ini.readString("k", "")), std::string(127, 'v'));
    // The default -5 shows that j was not seen at all, where 0 might be taken for a value that was
    // read.
    EXPECT_EQ(ini.readInt("j", -5), -5);
    EXPECT_EQ(ini.readInt("n", -5), 2);

    // Same size, same second: the next read still sees the new text.
    dir.write("b.ini", "[s]\nk=1\n");
    ini.setFile("b.ini");
    EXPECT_EQ(ini.readInt("k", 0), 1);
    dir.write("b.ini", "[s]\nk=2\n");
    EXPECT_EQ(ini.readInt("k", 0), 2);
    ::unlink("b.ini");
    // Once the file is deleted the default returns; the text read before does not live on.
    EXPECT_EQ(ini.readInt("k", 0), 0);

    // An old file is read once and kept; rewriting it still shows at once.
    dir.write("c.ini", "[s]\nk=1\n[S]\nk=9\nj=8\n");
    // Access and modification time, both a minute back. The values are computed once and used for
    // both versions of the file.
    const timespec old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "c.ini", old, 0), 0);
    ini.setFile("c.ini");
    EXPECT_EQ(ini.readInt("k", 0), 1);
    EXPECT_EQ(ini.readInt("j", 0), 0);  // only the first section of a name counts
    EXPECT_EQ(ini.readInt("k", 0), 1);
    dir.write("c.ini", "[s]\nk=2\n[S]\nk=9\nj=8\n");
    // The new text has the same length and now the same modification time as the one already read,
    // so size and that time together are not enough to notice the change.
    ASSERT_EQ(::utimensat(AT_FDCWD, "c.ini", old, 0), 0);
    EXPECT_EQ(ini.readInt("k", 0), 2);
}

// A hold (one shader load) reads each file once; after it, reads look again.
TEST(IniFile, AHoldReadsEachFileOnce) {
    TempDir dir;
    dir.write("h.ini", "[s]\nk=1\n");
    IniFile ini;
    ini.setFile("h.ini");
    ini.setSection("s");
    {
        const IniFile::Hold hold;
        EXPECT_EQ(ini.readInt("k", 0), 1);
        // This changes the length as well as the value, and the hold still answers with the first
        // text.
        dir.write("h.ini", "[s]\nk=22\n");
        EXPECT_EQ(ini.readInt("k", 0), 1);
        {
            const IniFile::Hold inner;
            EXPECT_EQ(ini.readInt("k", 0), 1);
        }
        // The end of the inner hold does not end the outer one. Files are looked at again after
        // the outermost hold is gone, as the last read shows.
        EXPECT_EQ(ini.readInt("k", 0), 1);
    }
    EXPECT_EQ(ini.readInt("k", 0), 22);
}

// Text given in memory reads as the same text in a file would.
TEST(IniFile, TextInMemoryReadsLikeAFile) {
    // [A] and [a] are the same section, so j in the second one stays unseen, and the quotes keep
    // the blanks around v.
    const std::string text = "[A]\nk = ' v '\n[b]\nx=1\n[a]\nj=2\n";
    IniFile ini;
    ini.setText(text.data(), text.size());
    ini.setSection("a");
    EXPECT_STREQ(ini.readString("K", "def"), " v ");
    EXPECT_STREQ(ini.readString("j", "def"), "def");
    ini.setSection("B");
    EXPECT_EQ(ini.readInt("x", 0), 1);
    // Setting a file replaces the text but keeps the section. With the file missing, x falls back
    // to the default instead of the 1 from memory.
    ini.setFile("missing.ini");
    EXPECT_EQ(ini.readInt("x", 0), 0);
}

TEST(FormatText, FormatsIntoOneBufferCutAt255) {
    EXPECT_EQ(formatText(nullptr), nullptr);
    EXPECT_STREQ(formatText("%s - TU%d", "Hatching", 0), "Hatching - TU0");
    std::string big(400, 'a');
    // 400 characters go in and 255 come out; longer text is cut without an error.
    EXPECT_EQ(std::string(formatText("%s", big.c_str())).size(), 255u);
}

}  // namespace
}  // namespace nv
