#include "resources/MemFile.h"

#include "tests/resources/BigArchive.h"
#include "tests/resources/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace nv {
namespace {

uint32_t crc32(const uint8_t* p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

class MemFileDisk : public ::testing::Test {
protected:
    ScratchDir scratch;
    MemFile mf;
};

TEST_F(MemFileDisk, ZeroByteFileOpensEmpty) {
    writeFile("empty.bin", "");
    ASSERT_TRUE(mf.open("empty.bin", "", ""));
    EXPECT_TRUE(mf.loaded);
    EXPECT_EQ(mf.size, 0u);
    const uint8_t* p = nullptr;
    EXPECT_TRUE(mf.take(&p, 0));
    uint8_t byte = 0;
    EXPECT_FALSE(mf.read(&byte, 1));
    EXPECT_EQ(mf.cursor, 0u);
}

TEST_F(MemFileDisk, ReadsStopAtTheEndWithoutMovingTheCursor) {
    writeFile("six.bin", "abcdef");
    ASSERT_TRUE(mf.open("six.bin", "", ""));
    ASSERT_EQ(mf.size, 6u);
    char out[8] = {};
    ASSERT_TRUE(mf.read(out, 4));
    EXPECT_STREQ(out, "abcd");
    EXPECT_FALSE(mf.read(out, 3));
    EXPECT_EQ(mf.cursor, 4u);
    // A count that would wrap a 32-bit sum is still past the end.
    EXPECT_FALSE(mf.read(out, 0xFFFFFFFFu));
    const uint8_t* p = nullptr;
    EXPECT_FALSE(mf.take(&p, 0xFFFFFFFDu));
    EXPECT_EQ(mf.cursor, 4u);

    ASSERT_TRUE(mf.read(out, 2));  // exactly what remains
    EXPECT_EQ(mf.cursor, mf.size);
    EXPECT_FALSE(mf.read(out, 1));
    EXPECT_FALSE(mf.take(&p, 1));
    EXPECT_TRUE(mf.take(&p, 0));
    EXPECT_EQ(mf.cursor, 6u);
}

TEST_F(MemFileDisk, TakePointsIntoTheBufferUntilRelease) {
    writeFile("text.txt", "hello world");
    ASSERT_TRUE(mf.open("text.txt", "", ""));
    const char* first = nullptr;
    const char* second = nullptr;
    ASSERT_TRUE(mf.take(&first, 5));
    ASSERT_TRUE(mf.take(&second, 6));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(first), mf.data);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(second), mf.data + 5);
    EXPECT_EQ(std::string(first, 11), "hello world");

    mf.release();
    EXPECT_EQ(mf.data, nullptr);
    EXPECT_EQ(mf.size, 0u);
    EXPECT_EQ(mf.cursor, 0u);
    EXPECT_FALSE(mf.loaded);
    EXPECT_FALSE(mf.take(&first, 0));
    mf.release();  // and the destructor after it frees nothing twice
}

TEST_F(MemFileDisk, ReopeningReplacesTheBuffer) {
    writeFile("a.bin", "aaaa");
    writeFile("b.bin", "bb");
    ASSERT_TRUE(mf.open("a.bin", "", ""));
    char out[4];
    ASSERT_TRUE(mf.read(out, 3));
    ASSERT_TRUE(mf.open("b.bin", "", ""));
    EXPECT_EQ(mf.size, 2u);
    EXPECT_EQ(mf.cursor, 0u);
    EXPECT_EQ(std::memcmp(mf.data, "bb", 2), 0);
}

TEST_F(MemFileDisk, WhatIsNotAFileFailsTheOpen) {
    std::filesystem::create_directory("folder");
    // A FIFO with no writer: a blocking open would never return.
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    for (const char* name : {"missing.bin", "folder", "pipe", "/dev/null", ""}) {
        EXPECT_FALSE(mf.open(name, "", "")) << name;
        EXPECT_FALSE(mf.loaded);
        EXPECT_EQ(mf.data, nullptr);
        EXPECT_EQ(mf.size, 0u);
    }
    EXPECT_FALSE(mf.open(nullptr, "", ""));
}

TEST_F(MemFileDisk, EngineStylePathsReachTheFile) {
    writeFile("sub/file.txt", "xyz");
    ASSERT_TRUE(mf.open("Sub\\File.txt", "", ""));
    EXPECT_EQ(mf.size, 3u);
    EXPECT_EQ(std::memcmp(mf.data, "xyz", 3), 0);
}

TEST(MemFileArchive, ReadsAnEncryptedMember) {
    MemFile mf;
    const std::string archive = fixture("rar206-password-stored.rar");
    ASSERT_TRUE(mf.open("SECRET.TXT", archive.c_str(), "password"));
    EXPECT_TRUE(mf.loaded);
    ASSERT_EQ(mf.size, 87u);
    EXPECT_EQ(crc32(mf.data, mf.size), 0x967e05a2u);
    uint8_t copy[87];
    ASSERT_TRUE(mf.read(copy, 87));
    EXPECT_FALSE(mf.read(copy, 1));
}

TEST(MemFileArchive, WrongPasswordOrMissingMemberFails) {
    const std::string archive = fixture("rar206-password-stored.rar");
    const struct {
        const char* member;
        const char* password;
    } cases[] = {{"SECRET.TXT", "wrong"}, {"SECRET.TXT", ""}, {"NOTHERE.TXT", "password"}};
    for (const auto& c : cases) {
        MemFile mf;
        EXPECT_FALSE(mf.open(c.member, archive.c_str(), c.password)) << c.member << c.password;
        EXPECT_FALSE(mf.loaded);
        EXPECT_EQ(mf.data, nullptr);
        EXPECT_EQ(mf.size, 0u);
    }
}

TEST(MemFileArchive, AnArchiveThatIsNotAFileFails) {
    ScratchDir scratch;
    std::filesystem::create_directory("folder.rar");
    ASSERT_EQ(::mkfifo("pipe.rar", 0600), 0);
    for (const char* archive : {"folder.rar", "pipe.rar", "/dev/zero"}) {
        MemFile mf;
        EXPECT_FALSE(mf.open("SECRET.TXT", archive, "password")) << archive;
        EXPECT_EQ(mf.data, nullptr);
    }
}

TEST(MemFileArchive, NeverFallsBackToTheDisk) {
    ScratchDir scratch;
    writeFile("SECRET.TXT", "on disk");
    writeFile("NOTHERE.TXT", "on disk");
    const std::string archive = fixture("rar206-password-stored.rar");
    MemFile mf;
    EXPECT_FALSE(mf.open("SECRET.TXT", "missing.rar", "password"));
    EXPECT_FALSE(mf.open("NOTHERE.TXT", archive.c_str(), "password"));
    // The archive's own path is a disk path like any other.
    std::filesystem::copy_file(archive, "data.rar");
    EXPECT_TRUE(mf.open("SECRET.TXT", "DATA.RAR", "password"));
    EXPECT_EQ(mf.size, 87u);
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

// A gibibyte member with honest headers is refused by the size its header
// gives, or by what its first bytes allow, before anything is unpacked.
TEST(MemFileBound, RefusesABigMemberBeforeReadingIt) {
    ScratchDir scratch;
    ASSERT_TRUE(writeSparseArchive("big.rar", "vp\\hatching.vp", uint64_t(1) << 30));
    FileBound bySize;
    bySize.maxSize = 1u << 20;
    FileBound byHeader;
    byHeader.headerSize = 18;
    byHeader.sizeAllowedBy = [](const uint8_t* header, uint64_t) -> uint64_t { return header[0] ? 1u << 30 : 100; };
    for (const FileBound* b : {&bySize, &byHeader}) {
        MemFile mf;
        EXPECT_FALSE(mf.open("vp/hatching.vp", "big.rar", "", *b));
        EXPECT_EQ(mf.refusedSize, uint64_t(1) << 30);
        EXPECT_EQ(mf.data, nullptr);
    }
    // The same bounds on disk files; a member within them is read.
    std::vector<rar::WriterEntry> small(1);
    small[0].name = "a.txt";
    small[0].data.assign(64, 'x');
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(rar::writeArchive(small, "", bytes));
    writeFile("small.rar", std::string(bytes.begin(), bytes.end()));
    MemFile ok;
    EXPECT_TRUE(ok.open("a.txt", "small.rar", "", bySize));
    EXPECT_EQ(ok.size, 64u);
    { std::ofstream("big.bin", std::ios::binary); }
    std::filesystem::resize_file("big.bin", 2u << 20);
    MemFile disk;
    EXPECT_FALSE(disk.open("big.bin", "", "", bySize));
    EXPECT_EQ(disk.refusedSize, 2u << 20);
    EXPECT_FALSE(disk.open("big.bin", "", "", byHeader));
    EXPECT_EQ(disk.refusedSize, 2u << 20);
}

TEST(MemFileBound, AFolderEntryIsToldApart) {
    ScratchDir scratch;
    std::vector<rar::WriterEntry> entries(1);
    entries[0].name = "vp\\hatching.vp";
    entries[0].directory = true;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(rar::writeArchive(entries, "", bytes));
    writeFile("dir.rar", std::string(bytes.begin(), bytes.end()));
    MemFile mf;
    EXPECT_FALSE(mf.open("vp/hatching.vp", "dir.rar", "", FileBound()));
    EXPECT_TRUE(mf.isFolder);
    EXPECT_FALSE(mf.open("vp/other.vp", "dir.rar", "", FileBound()));
    EXPECT_FALSE(mf.isFolder);
}

TEST(MemFilePeek, FirstBytesOfAStoredMemberWithoutExtractingIt) {
    ScratchDir scratch;
    std::vector<rar::WriterEntry> entries(2);
    entries[0].name = "vxm\\a.vxm";
    for (int i = 0; i < 300; ++i) entries[0].data.push_back(static_cast<uint8_t>(i * 7));
    entries[1].name = "b.txt";
    entries[1].data.assign(5, 'b');
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(rar::writeArchive(entries, "pw", bytes));
    writeFile("p.rar", std::string(bytes.begin(), bytes.end()));
    uint8_t head[40];
    uint64_t size = 0;
    ASSERT_TRUE(MemFile::peekArchive("vxm/a.vxm", "p.rar", "pw", head, sizeof head, &size));
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(std::memcmp(head, entries[0].data.data(), sizeof head), 0);
    struct Case {
        const char* member;
        const char* archive;
        uint32_t count;
    } refused[] = {{"b.txt", "p.rar", 6}, {"c.txt", "p.rar", 1}, {"vxm/a.vxm", "none.rar", 1},
                   {"vxm/a.vxm", "", 1}};
    for (const Case& c : refused)
        EXPECT_FALSE(MemFile::peekArchive(c.member, c.archive, "pw", head, c.count, &size)) << c.member;
}

}  // namespace
}  // namespace nv
