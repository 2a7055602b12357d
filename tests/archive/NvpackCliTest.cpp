#include "TestSupport.h"

#include "archive/RarWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>

namespace nv::rar::test {
namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct CliResult {
    int status = -1;
    std::string out, err;
};

// Runs nvpack with the given (already quoted) arguments.
CliResult nvpack(const TempDir& dir, const std::string& args, const std::string& env = "") {
    const std::string outPath = dir.path() + "/.stdout", errPath = dir.path() + "/.stderr";
    const std::string cmd = env + " " + quote(NVPACK_EXE) + " " + args + " >" + quote(outPath) + " 2>" +
                            quote(errPath) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    CliResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::vector<uint8_t> bytes;
    readFile(outPath, bytes);
    r.out.assign(bytes.begin(), bytes.end());
    readFile(errPath, bytes);
    r.err.assign(bytes.begin(), bytes.end());
    return r;
}

void makeTree(const std::string& root) {
    fs::create_directories(root + "/sub");
    writeFile(root + "/a.txt", {'h', 'e', 'l', 'l', 'o'});
    writeFile(root + "/sub/b.bin", std::vector<uint8_t>(1000, 0x5A));
    writeFile(root + "/empty", {});
}

TEST(NvpackCli, UsageErrorsExitWithTwo) {
    TempDir dir;
    const char* cases[] = {"",  "z",       "c",    "c only.rar", "l",          "l a.rar b.rar",
                           "x", "p a.rar", "x -p", "c -C",       "x -q a.rar", "p a.rar m extra"};
    for (const char* args : cases) {
        const CliResult r = nvpack(dir, args);
        EXPECT_EQ(r.status, 2) << "'" << args << "'";
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << "'" << args << "'";
    }
}

TEST(NvpackCli, PackListExtractAndPrintRoundTrip) {
    TempDir dir;
    makeTree(dir.path() + "/src");
    const std::string archive = quote(dir.path() + "/t.rar");
    const CliResult c =
        nvpack(dir, "c -p s3cret -C " + quote(dir.path() + "/src") + " " + archive + " a.txt sub empty");
    ASSERT_EQ(c.status, 0) << c.err;

    const CliResult l = nvpack(dir, "l " + archive);
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("a.txt"), std::string::npos);
    EXPECT_NE(l.out.find("sub\\b.bin"), std::string::npos);
    EXPECT_NE(l.out.find("yes"), std::string::npos);

    // The password from a file and from the environment work like -p.
    writeFile(dir.path() + "/pw", {'s', '3', 'c', 'r', 'e', 't', '\n'});
    const CliResult x = nvpack(
        dir, "x -P " + quote(dir.path() + "/pw") + " " + archive + " -o " + quote(dir.path() + "/out"));
    ASSERT_EQ(x.status, 0) << x.err;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readFile(dir.path() + "/out/sub/b.bin", got));
    EXPECT_EQ(got, std::vector<uint8_t>(1000, 0x5A));
    ASSERT_TRUE(readFile(dir.path() + "/out/empty", got));
    EXPECT_TRUE(got.empty());

    const CliResult p = nvpack(dir, "p " + archive + " a.txt", "NVPACK_PASSWORD=s3cret");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "hello");
}

TEST(NvpackCli, WrongPasswordFailsWithAReason) {
    TempDir dir;
    makeTree(dir.path() + "/src");
    const std::string archive = quote(dir.path() + "/t.rar");
    ASSERT_EQ(
        nvpack(dir, "c -p right -C " + quote(dir.path() + "/src") + " " + archive + " a.txt").status, 0);
    for (const std::string& pw : {std::string("-p wrong"), std::string("")}) {
        const CliResult x = nvpack(dir, "x " + pw + " -o " + quote(dir.path() + "/out") + " " + archive);
        EXPECT_EQ(x.status, 1) << pw;
        EXPECT_NE(x.err.find("a.txt"), std::string::npos) << x.err;
        EXPECT_NE(x.err.find(pw.empty() ? "no password" : "wrong password"), std::string::npos) << x.err;
        EXPECT_FALSE(fs::exists(dir.path() + "/out/a.txt"));
        EXPECT_EQ(nvpack(dir, "p " + pw + " " + archive + " a.txt").status, 1);
    }
}

TEST(NvpackCli, ExtractionNeverLeavesTheTargetFolder) {
    TempDir dir;
    const std::string target = dir.path() + "/a/b";
    fs::create_directories(target);

    // The fixture's member is ..\..\tmp\existing-file: two levels up from
    // the target is dir itself.
    const CliResult r =
        nvpack(dir, "x -o " + quote(target) + " " + quote(fixture("hostile/parent-dir.rar")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("..\\..\\tmp\\existing-file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() + "/tmp/existing-file"));

    std::vector<WriterEntry> entries(5);
    const char* names[] = {"\\abs.txt", "C:\\drive.txt", "ok\\..\\..\\up.txt", "..", "good\\fine.txt"};
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = names[i];
        entries[i].data = {'x'};
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeArchive(entries, "", bytes));
    const std::string crafted = dir.path() + "/crafted.rar";
    ASSERT_TRUE(writeFile(crafted, bytes));
    const CliResult c = nvpack(dir, "x -o " + quote(target) + " " + quote(crafted));
    EXPECT_EQ(c.status, 1);
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        EXPECT_NE(c.err.find(std::string("refusing ") + names[i] + ":"), std::string::npos) << names[i];
    EXPECT_TRUE(fs::exists(target + "/good/fine.txt"));
    EXPECT_FALSE(fs::exists(dir.path() + "/a/up.txt"));
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        files += e.is_regular_file() && e.path().filename().string()[0] != '.';
    EXPECT_EQ(files, 2u);  // crafted.rar and good/fine.txt
}

TEST(NvpackCli, WhatIsNotAFileEndsWithAMessage) {
    // Folders, FIFOs and devices where a file is expected: a message and
    // exit 1, never an abort or a wait for a writer.
    TempDir dir;
    makeTree(dir.path() + "/src");
    const std::string d = dir.path();
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    fs::create_directories(d + "/folder");
    ASSERT_EQ(nvpack(dir, "c -C " + quote(d + "/src") + " " + quote(d + "/t.rar") + " a.txt").status, 0);
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"l " + quote(d + "/folder"), "not a regular file"},
        {"l " + quote(d + "/fifo"), "not a regular file"},
        {"l /dev/zero", "not a regular file"},
        {"x -o " + quote(d + "/out") + " " + quote(d + "/folder"), "not a regular file"},
        {"c -P " + quote(d + "/folder") + " -C " + quote(d + "/src") + " " + quote(d + "/u.rar") +
             " a.txt",
         "cannot read password file"},
        {"x -P " + quote(d + "/fifo") + " " + quote(d + "/t.rar"), "cannot read password file"},
        {"p -P /dev/zero " + quote(d + "/t.rar") + " a.txt", "cannot read password file"},
        {"c -C " + quote(d) + " " + quote(d + "/v.rar") + " fifo", "cannot read"},
    };
    for (const auto& c : cases) {
        const CliResult r = nvpack(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(d + "/u.rar"));
}

TEST(NvpackCli, LinksInTheTargetFolderAreNotFollowed) {
    TempDir dir;
    const std::string d = dir.path();
    const std::string target = d + "/target";
    fs::create_directories(target);
    fs::create_directories(d + "/elsewhere");
    writeFile(d + "/elsewhere/victim.txt", {'o', 'l', 'd'});
    fs::create_directory_symlink(d + "/elsewhere", target + "/sub");
    fs::create_symlink(d + "/elsewhere/victim.txt", target + "/file.txt");

    std::vector<WriterEntry> entries(3);
    const char* names[] = {"sub\\victim.txt", "sub\\new.txt", "file.txt"};
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = names[i];
        entries[i].data = {'n', 'e', 'w'};
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeArchive(entries, "", bytes));
    ASSERT_TRUE(writeFile(d + "/links.rar", bytes));
    const CliResult r = nvpack(dir, "x -o " + quote(target) + " " + quote(d + "/links.rar"));
    EXPECT_EQ(r.status, 1);
    for (const char* name : names)
        EXPECT_NE(r.err.find(std::string("cannot write ") + name), std::string::npos) << r.err;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readFile(d + "/elsewhere/victim.txt", got));
    EXPECT_EQ(got, std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(d + "/elsewhere/new.txt"));
}

TEST(NvpackCli, PackingAFolderThatLinksToItselfStops) {
    TempDir dir;
    makeTree(dir.path() + "/src");
    fs::create_directory_symlink("..", dir.path() + "/src/sub/up");
    const CliResult r =
        nvpack(dir, "c -C " + quote(dir.path()) + " " + quote(dir.path() + "/t.rar") + " src");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("contains itself"), std::string::npos) << r.err;
}

TEST(NvpackCli, PackingRefusesNamesThatLeaveTheFolderAndLoops) {
    TempDir dir;
    const std::string d = dir.path();
    makeTree(d + "/src");
    fs::create_symlink("loop", d + "/src/loop");
    const struct {
        std::string name;
        const char* message;
    } cases[] = {
        {d + "/src/a.txt", "refused, a member name must be relative"},
        {"../src/a.txt", "refused, a member name must be relative"},
        {"sub/../../x", "refused, a member name must be relative"},
        {"loop", "loop: symlink loop"},
        {"none", "none: no such file"},
    };
    for (const auto& c : cases) {
        const CliResult r = nvpack(dir, "c -C " + quote(d + "/src") + " " + quote(d + "/t.rar") + " " + quote(c.name));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_FALSE(fs::exists(d + "/t.rar")) << c.name;
    }
}

TEST(NvpackCli, PackingAFolderNeverPacksTheArchiveItWrites) {
    TempDir dir;
    const std::string d = dir.path();
    makeTree(d + "/src");
    const std::string archive = quote(d + "/src/sub/out.rar");
    for (int run = 0; run < 2; ++run) {
        const CliResult r = nvpack(dir, "c -C " + quote(d + "/src") + " " + archive + " sub a.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        // The second run finds the first run's archive in the folder and leaves it out.
        EXPECT_EQ(r.err.find("skipped, it is the archive being written") != std::string::npos, run == 1) << r.err;
        const CliResult l = nvpack(dir, "l " + archive);
        ASSERT_EQ(l.status, 0) << l.err;
        EXPECT_EQ(l.out.find("out.rar"), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("b.bin"), std::string::npos) << l.out;
    }
}

}  // namespace
}  // namespace nv::rar::test
