#include "TestSupport.h"

#include "archive/Rar20Cipher.h"
#include "archive/RarArchive.h"
#include "archive/RarWriter.h"
#include "archive/urarlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nv::rar::test {
namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

std::vector<WriterEntry> sampleEntries() {
    std::vector<WriterEntry> e(6);
    e[0].name = "empty.txt";
    e[1].name = "readme.txt";
    const std::string text = "Nivora 2 data archive\n";
    e[1].data.assign(text.begin(), text.end());
    e[2].name = "big/noise.bin";
    e[2].data = noise(1 << 20, 7);
    e[3].name = "big\\pattern.bin";
    e[3].data.resize(1 << 20);
    for (size_t i = 0; i < e[3].data.size(); ++i) e[3].data[i] = uint8_t(i % 251);
    e[4].name = "тест/日本語.txt";
    e[4].data = noise(33, 3);
    e[5].name = "odd/size17.bin";
    e[5].data = noise(17, 5);
    return e;
}

TEST(RarWriter, ArchivesReadBackByteExactly) {
    const char* passwords[] = {"", "password", "odd", "a password longer than sixteen bytes"};
    const std::vector<WriterEntry> entries = sampleEntries();
    for (const char* password : passwords) {
        SCOPED_TRACE(std::string("password '") + password + "'");
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(writeArchive(entries, password, bytes));
        TempDir dir;
        const std::string path = dir.path() + "/out.rar";
        ASSERT_TRUE(writeFile(path, bytes));

        Archive ar;
        ASSERT_EQ(ar.openFile(path), Error::None);
        ASSERT_EQ(ar.members().size(), entries.size());
        EXPECT_EQ(ar.damage(), Error::None);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Member& m = ar.members()[i];
            std::string stored = entries[i].name;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            EXPECT_EQ(m.name, stored);
            EXPECT_EQ(m.method, 0x30);
            EXPECT_EQ(m.unpackVersion, 20);
            EXPECT_EQ(m.encrypted, *password != 0);
            EXPECT_EQ(m.unpackedSize, entries[i].data.size());
            EXPECT_EQ(m.packedSize,
                      *password ? (entries[i].data.size() + 15) / 16 * 16 : entries[i].data.size());

            void* block = nullptr;
            unsigned long size = 0;
            ASSERT_TRUE(urarlib_get(&block, &size, entries[i].name.c_str(), path.c_str(), password))
                << entries[i].name;
            ASSERT_NE(block, nullptr);  // even for the empty member
            ASSERT_EQ(size, entries[i].data.size());
            EXPECT_TRUE(size == 0 || std::memcmp(block, entries[i].data.data(), size) == 0);
            std::free(block);
        }
        if (*password) {
            void* block = nullptr;
            unsigned long size = 0;
            EXPECT_FALSE(urarlib_get(&block, &size, "readme.txt", path.c_str(), "wrong"));
            EXPECT_EQ(block, nullptr);
        }
    }
}

TEST(RarWriter, EncryptedMembersDoNotHoldThePlaintext) {
    std::vector<WriterEntry> e(1);
    e[0].name = "plain.txt";
    const std::string secret = "this text must not appear in the archive";
    e[0].data.assign(secret.begin(), secret.end());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeArchive(e, "key", bytes));
    const std::string all(bytes.begin(), bytes.end());
    EXPECT_EQ(all.find("this text"), std::string::npos);
    EXPECT_EQ(all.find("appear"), std::string::npos);
}

TEST(RarCipher, EncryptionMatchesAnArchiveWrittenByRar) {
    // RAR 2.06 pads with zeros and encrypts; doing the same to the plaintext
    // must reproduce its packed bytes exactly.
    std::vector<uint8_t> archive;
    ASSERT_TRUE(readFile(fixture("rar206-password-stored.rar"), archive));
    Archive ar;
    ASSERT_EQ(ar.openMemory(archive.data(), archive.size()), Error::None);
    std::vector<uint8_t> plain;
    ASSERT_EQ(ar.extract("SECRET.TXT", "password", plain), Error::None);
    const Member& m = ar.members()[0];
    std::vector<uint8_t> packed(archive.begin() + long(m.dataOffset),
                                archive.begin() + long(m.dataOffset + m.packedSize));
    std::vector<uint8_t> mine = plain;
    mine.resize(packed.size(), 0);
    Rar20Cipher("password").encrypt(mine.data(), mine.size());
    EXPECT_EQ(mine, packed);
    Rar20Cipher("password").decrypt(mine.data(), mine.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), mine.begin()));
}

TEST(RarCipher, DecryptionInOneCallMatchesOneBlockAtATime) {
    // Long runs are decrypted several blocks side by side; any split of the
    // same bytes must give the serial result, and encryption undoes it.
    for (const size_t size :
         {size_t(16), size_t(32), size_t(48), size_t(64), size_t(80), size_t(4096 + 48)}) {
        std::vector<uint8_t> cipher(size);
        for (size_t i = 0; i < size; ++i) cipher[i] = uint8_t(i * 2654435761u >> 11);
        std::vector<uint8_t> whole = cipher, blocks = cipher;
        Rar20Cipher("pass word").decrypt(whole.data(), whole.size());
        Rar20Cipher serial("pass word");
        for (size_t off = 0; off < size; off += 16) serial.decrypt(blocks.data() + off, 16);
        EXPECT_EQ(whole, blocks) << size;
        Rar20Cipher("pass word").encrypt(whole.data(), whole.size());
        EXPECT_EQ(whole, cipher) << size;
    }
}

TEST(RarCipher, VectorDecryptionMatchesScalar) {
    // Where the processor has a vector path it must give the scalar bytes and
    // leave the same key for what follows, whatever the password and however
    // the blocks fall into calls and into groups of sixteen and eight.
    struct Case {
        std::string password;
        size_t blocks;
        size_t split;  // blocks in the first of two calls
    };
    const Case cases[] = {
        {"a", 1, 0},
        {"pass word", 3, 1},
        {"abc", 3, 0},
        {"pass word", 12, 8},
        {"zyxwvuts", 8, 0},
        {"zyxwvuts", 9, 8},
        {"0123456789abcdef", 16, 5},
        {"x", 2, 2},
        {std::string(200, 'x'), 23, 11},  // longer than the cipher reads
        {std::string("\x00\xff\x80\x7f\x10", 5), 64, 3},
        {"Nivora", 1000, 517},
        {"sixteen", 16, 0},
        {"sixteen", 47, 16},
        {"sixteen", 35, 1},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        // A trailing partial block, left as it is by both.
        const std::vector<uint8_t> cipher = noise(16 * c.blocks + 5, seed++);
        std::vector<uint8_t> out[2] = {cipher, cipher};
        uint8_t next[2][16] = {};
        const Rar20Cipher::Path paths[2] = {Rar20Cipher::Path::Fastest, Rar20Cipher::Path::Scalar};
        for (int p = 0; p < 2; ++p) {
            Rar20Cipher rc(c.password);
            const size_t first = 16 * c.split;
            rc.decrypt(out[p].data(), first, paths[p]);
            rc.decrypt(out[p].data() + first, out[p].size() - first, paths[p]);
            rc.decrypt(next[p], 16, paths[p]);
        }
        EXPECT_EQ(out[0], out[1]) << c.password << " " << c.blocks;
        EXPECT_EQ(std::memcmp(next[0], next[1], 16), 0) << c.password << " " << c.blocks;
        EXPECT_TRUE(std::equal(cipher.end() - 5, cipher.end(), out[0].end() - 5));
    }
    if (!Rar20Cipher::hasVectorPath()) std::printf("no vector path here: both runs were scalar\n");
}

TEST(RarWriter, RefusesNamesItCannotStore) {
    std::vector<WriterEntry> e(1);
    std::vector<uint8_t> bytes;
    std::string why;
    e[0].name = "";
    EXPECT_FALSE(writeArchive(e, "", bytes, &why));
    e[0].name = std::string("bad\xff\xfe", 5);
    EXPECT_FALSE(writeArchive(e, "", bytes, &why));
    EXPECT_NE(why.find("name"), std::string::npos);
    e[0].name = std::string(70000, 'a');
    EXPECT_FALSE(writeArchive(e, "", bytes, &why));
}

}  // namespace
// The watch of an encrypted stored member: each told prefix already holds
// the plain bytes, the end is told once after them, also when the CRC then
// fails, and the watch is for one extraction only.
TEST(RarWriter, WatchedExtractionTellsFinalBytesThenTheEnd) {
    std::vector<WriterEntry> e(1);
    e[0].name = "watched.bin";
    e[0].data = noise((1 << 20) + 17, 11);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeArchive(e, "pw", bytes));
    struct Seen {
        const std::vector<uint8_t>* plain;
        std::vector<unsigned long long> ready;
        int ends = 0;
        bool bytesRight = true, afterEnd = false;
    };
    auto watcher = [](void* context, const unsigned char* block, unsigned long long ready, int over) {
        Seen& s = *static_cast<Seen*>(context);
        s.afterEnd = s.afterEnd || s.ends > 0;
        if (over) {
            ++s.ends;
            return;
        }
        s.bytesRight = s.bytesRight && ready <= s.plain->size() && std::memcmp(block, s.plain->data(), ready) == 0;
        s.ready.push_back(ready);
    };
    TempDir dir;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        std::vector<uint8_t> archive = bytes;
        if (damaged) archive[archive.size() - e[0].data.size() / 2] ^= 0x40;  // inside the member's data
        const std::string path = dir.path() + (damaged ? "/damaged.rar" : "/whole.rar");
        ASSERT_TRUE(writeFile(path, archive));
        Seen seen{&e[0].data, {}, 0, true, false};
        urarlib_watch(watcher, &seen);
        void* block = nullptr;
        unsigned long size = 0;
        EXPECT_EQ(urarlib_get(&block, &size, "watched.bin", path.c_str(), "pw"), damaged ? 0 : 1);
        std::free(block);
        EXPECT_EQ(seen.bytesRight, !damaged);
        ASSERT_GT(seen.ready.size(), 1u);
        EXPECT_TRUE(std::is_sorted(seen.ready.begin(), seen.ready.end()));
        EXPECT_EQ(seen.ready.back(), e[0].data.size() & ~size_t(15));
        EXPECT_EQ(seen.ends, 1);
        EXPECT_FALSE(seen.afterEnd);
        // Not watched again.
        const size_t told = seen.ready.size();
        EXPECT_EQ(urarlib_get(&block, &size, "watched.bin", path.c_str(), "pw"), damaged ? 0 : 1);
        std::free(block);
        EXPECT_EQ(seen.ready.size(), told);
        EXPECT_EQ(seen.ends, 1);
    }
}

}  // namespace nv::rar::test
