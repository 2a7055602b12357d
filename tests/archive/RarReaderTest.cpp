#include "TestSupport.h"

#include "archive/Crc32.h"
#include "archive/RarArchive.h"
#include "archive/RarWriter.h"
#include "archive/urarlib.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace nv::rar::test {
namespace {

std::string withBackslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Runs urarlib_get and checks its half of the contract on the way.
bool urarGet(const std::string& archive, const std::string& member, const std::string& password,
             std::vector<uint8_t>& out) {
    void* block = reinterpret_cast<void*>(1);
    unsigned long size = 12345;
    const int ok = urarlib_get(&block, &size, member.c_str(), archive.c_str(), password.c_str());
    out.clear();
    if (!ok) {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(size, 0u);
        return false;
    }
    EXPECT_NE(block, nullptr);
    const uint8_t* p = static_cast<const uint8_t*>(block);
    out.assign(p, p + size);
    std::free(block);
    return true;
}

void expectManifestBytes(const ManifestRow& r, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(bytes.size(), r.size);
    EXPECT_EQ(crc32(bytes.data(), bytes.size()), r.crc);
    EXPECT_EQ(sha256Hex(bytes), r.sha256);
}

TEST(RarManifest, EveryMemberExtractsToTheListedBytes) {
    const std::vector<ManifestRow> rows = manifest();
    ASSERT_FALSE(rows.empty());
    for (const ManifestRow& r : rows) {
        SCOPED_TRACE(r.archive + " : " + r.member);
        Archive ar;
        ASSERT_EQ(ar.openFile(fixture(r.archive)), Error::None);
        for (const std::string& name : {r.member, withBackslashes(r.member)}) {
            std::vector<uint8_t> bytes;
            ASSERT_EQ(ar.extract(name, r.password, bytes), Error::None) << name;
            expectManifestBytes(r, bytes);
            ASSERT_TRUE(urarGet(fixture(r.archive), name, r.password, bytes)) << name;
            expectManifestBytes(r, bytes);
        }
    }
}

TEST(RarManifest, EncryptedMembersFailWithoutTheRightPassword) {
    int encrypted = 0;
    for (const ManifestRow& r : manifest()) {
        if (r.password.empty()) continue;
        ++encrypted;
        SCOPED_TRACE(r.archive + " : " + r.member);
        Archive ar;
        ASSERT_EQ(ar.openFile(fixture(r.archive)), Error::None);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(ar.extract(r.member, "", bytes), Error::PasswordRequired);
        for (const char* wrong : {"wrong", "Password", "passwor", "x"}) {
            EXPECT_EQ(ar.extract(r.member, wrong, bytes), Error::CrcMismatch) << wrong;
            EXPECT_TRUE(bytes.empty());
            EXPECT_FALSE(urarGet(fixture(r.archive), r.member, wrong, bytes)) << wrong;
        }
        EXPECT_FALSE(urarGet(fixture(r.archive), r.member, "", bytes));
    }
    EXPECT_GT(encrypted, 0);
}

TEST(RarManifest, SolidMembersDecodeInAnyRequestOrder) {
    // A request out of order decodes the group from its start, so asking for
    // the last member first must still give its bytes.
    std::vector<ManifestRow> solid;
    for (const ManifestRow& r : manifest())
        if (r.archive.find("solid") != std::string::npos) solid.push_back(r);
    ASSERT_GE(solid.size(), 2u);
    Archive ar;
    ASSERT_EQ(ar.openFile(fixture(solid[0].archive)), Error::None);
    for (auto it = solid.rbegin(); it != solid.rend(); ++it) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(ar.extract(it->member, "", bytes), Error::None) << it->member;
        expectManifestBytes(*it, bytes);
    }
}

TEST(RarManifest, SolidMembersReadInAnyOrderGiveTheirBytes) {
    // In order, the decoder continues the stream it holds; out of order or
    // again, it starts the group afresh. Both must agree, through the
    // reader and through urarlib_get, which keeps the archive open.
    std::vector<ManifestRow> solid;
    for (const ManifestRow& r : manifest())
        if (r.archive.find("solid") != std::string::npos) solid.push_back(r);
    ASSERT_GE(solid.size(), 3u);
    const size_t n = solid.size();
    const std::vector<std::vector<size_t>> orders = {
        {0, 1, 2}, {0, 0, 1, 1, 2, 2}, {1, 2, 0, 1}, {0, 2, 1, 2}, {n - 1, 0, n - 1},
    };
    for (const std::vector<size_t>& order : orders) {
        Archive ar;
        ASSERT_EQ(ar.openFile(fixture(solid[0].archive)), Error::None);
        for (size_t i : order) {
            std::vector<uint8_t> bytes;
            ASSERT_EQ(ar.extract(solid[i].member, "", bytes), Error::None) << solid[i].member;
            expectManifestBytes(solid[i], bytes);
            ASSERT_TRUE(urarGet(fixture(solid[0].archive), withBackslashes(solid[i].member), "", bytes));
            expectManifestBytes(solid[i], bytes);
        }
    }
}

TEST(RarLookup, UrarlibSeesAnArchiveRewrittenInPlace) {
    TempDir dir;
    const std::string path = dir.path() + "/data.rar";
    for (const std::string text : {"first", "second!", "third"}) {
        std::vector<WriterEntry> entries(1);
        entries[0].name = "a.txt";
        entries[0].data.assign(text.begin(), text.end());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(writeArchive(entries, "", bytes));
        ASSERT_TRUE(writeFile(path, bytes));
        std::vector<uint8_t> got;
        ASSERT_TRUE(urarGet(path, "a.txt", "", got));
        EXPECT_EQ(std::string(got.begin(), got.end()), text);
    }
    std::remove(path.c_str());
    std::vector<uint8_t> got;
    EXPECT_FALSE(urarGet(path, "a.txt", "", got));
}

TEST(RarHostile, FilesThatAreNotArchivesFailAtOnce) {
    TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkdir((d + "/folder.rar").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((d + "/fifo.rar").c_str(), 0600), 0);
    // A 5 GiB hole: no archive in it, and nothing of it is read beyond the
    // marker search.
    const std::string hole = d + "/hole.rar";
    ASSERT_TRUE(writeFile(hole, {}));
    ASSERT_EQ(::truncate(hole.c_str(), off_t(5) << 30), 0);
    const struct {
        std::string path;
        Error error;
    } cases[] = {
        {d + "/folder.rar", Error::NotRegularFile}, {d + "/fifo.rar", Error::NotRegularFile},
        {"/dev/zero", Error::NotRegularFile},       {hole, Error::NotRar},
        {d + "/missing.rar", Error::IoError},
    };
    for (const auto& c : cases) {
        Archive ar;
        EXPECT_EQ(ar.openFile(c.path), c.error) << c.path;
        EXPECT_TRUE(ar.members().empty());
        std::vector<uint8_t> got;
        EXPECT_FALSE(urarGet(c.path, "a.txt", "", got)) << c.path;
    }
}

TEST(RarHostile, AHugeArchiveIsReadByItsHeaders) {
    // A real archive followed by 5 GiB of hole: opening it and extracting a
    // member touches only the headers and that member.
    TempDir dir;
    std::vector<WriterEntry> entries(2);
    entries[0].name = "a.txt";
    entries[0].data = {'a'};
    entries[1].name = "b.bin";
    entries[1].data.assign(100000, 0x42);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeArchive(entries, "pw", bytes));
    const std::string path = dir.path() + "/data.rar";
    ASSERT_TRUE(writeFile(path, bytes));
    ASSERT_EQ(::truncate(path.c_str(), off_t(5) << 30), 0);
    Archive ar;
    ASSERT_EQ(ar.openFile(path), Error::None);
    ASSERT_EQ(ar.members().size(), 2u);
    std::vector<uint8_t> got;
    ASSERT_EQ(ar.extract("b.bin", "pw", got), Error::None);
    EXPECT_EQ(got, entries[1].data);
    ASSERT_TRUE(urarGet(path, "a.txt", "pw", got));
    EXPECT_EQ(got, entries[0].data);
}

TEST(RarCrc, MatchesTheBitwiseDefinitionAtEveryLengthAndSplit) {
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    std::vector<uint8_t> data(5000);
    uint32_t x = 12345;
    for (uint8_t& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    // Every length around the 16- and 64-byte steps, at odd offsets.
    for (size_t off : {size_t(0), size_t(1), size_t(7)})
        for (size_t len = 0; len < 300; ++len)
            ASSERT_EQ(crc32(data.data() + off, len), bitwise(data.data() + off, len))
                << off << " " << len;
    // The wide fold's steps of 64 and 256 bytes and their remainders.
    for (size_t len : {size_t(511), size_t(512), size_t(575), size_t(1040), size_t(4999)})
        ASSERT_EQ(crc32(data.data() + 1, len), bitwise(data.data() + 1, len)) << len;
    const uint32_t whole = bitwise(data.data(), data.size());
    for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(1000), size_t(4999)})
        EXPECT_EQ(crc32Update(crc32(data.data(), cut), data.data() + cut, data.size() - cut), whole)
            << cut;
}

TEST(RarCrc, CopyingGivesTheSameBytesAndChecksum) {
    // Sizes on both sides of the vector and streaming thresholds, with the
    // destination at every alignment the head must deal with.
    std::vector<uint8_t> src((size_t(8) << 20) + 300);
    uint32_t x = 777;
    for (uint8_t& b : src) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    std::vector<uint8_t> dst(src.size() + 64);
    for (size_t size : {size_t(0), size_t(100), size_t(4095), size_t(4096), size_t(70000),
                        (size_t(8) << 20) + 257})
        for (size_t shift : {size_t(0), size_t(1), size_t(33), size_t(63)}) {
            std::fill(dst.begin(), dst.end(), uint8_t(0xA5));
            const uint32_t got = crc32Copy(crc32(src.data(), 5), dst.data() + shift, src.data() + 5, size);
            ASSERT_EQ(got, crc32(src.data(), size + 5)) << size << " " << shift;
            ASSERT_TRUE(std::equal(src.begin() + 5, src.begin() + 5 + long(size), dst.begin() + long(shift)))
                << size << " " << shift;
            // Nothing written past the end.
            ASSERT_EQ(dst[shift + size], 0xA5) << size << " " << shift;
        }
}

TEST(RarListing, MembersCarryTheirAttributes) {
    Archive ar;
    ASSERT_EQ(ar.openFile(fixture("rar20-best-dirs-unicode.rar")), Error::None);
    std::map<std::string, const Member*> byName;
    for (const Member& m : ar.members()) byName[m.name] = &m;
    ASSERT_TRUE(byName.count("exe"));
    EXPECT_TRUE(byName["exe"]->directory);
    ASSERT_TRUE(byName.count("exe\\test.exe"));
    EXPECT_FALSE(byName["exe\\test.exe"]->directory);
    EXPECT_EQ(byName["exe\\test.exe"]->unpackedSize, 45056u);
    EXPECT_EQ(byName["exe\\test.exe"]->method, 0x35);
    ASSERT_TRUE(byName.count("тест.txt"));
    EXPECT_TRUE(byName["тест.txt"]->unicodeName);

    ASSERT_EQ(ar.openFile(fixture("rar206-password-stored.rar")), Error::None);
    ASSERT_EQ(ar.members().size(), 1u);
    EXPECT_TRUE(ar.members()[0].encrypted);
    EXPECT_EQ(ar.members()[0].packedSize % 16, 0u);
}

TEST(RarLookup, ExactNameWinsOverCaseInsensitiveMatch) {
    std::vector<WriterEntry> entries(3);
    entries[0].name = "Dir/File.txt";
    entries[0].data = {'1'};
    entries[1].name = "dir/file.TXT";
    entries[1].data = {'2'};
    entries[2].name = "Ünï/Straße.txt";
    entries[2].data = {'3'};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeArchive(entries, "", bytes));
    Archive ar;
    ASSERT_EQ(ar.openMemory(bytes.data(), bytes.size()), Error::None);

    const struct {
        const char* query;
        long index;
    } cases[] = {
        {"Dir\\File.txt", 0},   {"Dir/File.txt", 0},
        {"dir/file.TXT", 1},    {"dir\\file.TXT", 1},
        {"DIR/FILE.TXT", 0},    {"Ünï\\Straße.txt", 2},
        {"ünï/STRAßE.TXT", -1}, {"Ünï/strasse.txt", -1},
        {"ÜNï/straße.TXT", 2},  {"Dir", -1},
        {"File.txt", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ar.find(c.query), c.index) << c.query;
}

struct RefusedCase {
    const char* archive;
    Error fileError;  // for every non-directory member
};

TEST(RarRefusal, OtherCompressionVersionsAreRefusedCleanly) {
    const RefusedCase cases[] = {
        {"refused/rar15-normal.rar", Error::UnsupportedVersion},
        {"refused/rar29-normal.rar", Error::UnsupportedVersion},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.archive);
        Archive ar;
        ASSERT_EQ(ar.openFile(fixture(c.archive)), Error::None);
        ASSERT_FALSE(ar.members().empty());
        for (size_t i = 0; i < ar.members().size(); ++i) {
            const Member& m = ar.members()[i];
            std::vector<uint8_t> bytes;
            EXPECT_EQ(ar.extract(i, "", bytes), m.directory ? Error::IsDirectory : c.fileError)
                << m.name;
            EXPECT_TRUE(bytes.empty());
            EXPECT_FALSE(urarGet(fixture(c.archive), m.name, "", bytes)) << m.name;
        }
    }
}

TEST(RarHostile, DamagedFixturesFailWithoutHarm) {
    const struct {
        const char* archive;
        const char* member;
        Error error;
    } cases[] = {
        {"hostile/void-dist-v20.rar", "void20", Error::CrcMismatch},
        {"hostile/bad-header-crc.rar", "payload.txt", Error::BadHeaderCrc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        Archive ar;
        ASSERT_EQ(ar.openFile(fixture(c.archive)), Error::None);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(ar.extract(c.member, "", bytes), c.error);
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(urarGet(fixture(c.archive), c.member, "", bytes));
    }

    // A header chain that would stand still must end the walk.
    Archive loop;
    EXPECT_NE(loop.openFile(fixture("hostile/loop.rar")), Error::None);
    EXPECT_TRUE(loop.members().empty());

    // A truncated Unicode part falls back to the 8-bit name.
    Archive enc;
    ASSERT_EQ(enc.openFile(fixture("hostile/encname-truncated.rar")), Error::None);
    ASSERT_EQ(enc.members().size(), 1u);
    EXPECT_EQ(enc.members()[0].name, "café-résumé-日本語.txt");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(urarGet(fixture("hostile/encname-truncated.rar"), "café-résumé-日本語.txt", "", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "utf8-name-payload\n");
}

// Offsets inside the first file header of a writer-made archive with one
// member (marker 7 bytes + main header 13).
constexpr size_t kMain = 7;
constexpr size_t kFile = 20;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void fixHeaderCrc(std::vector<uint8_t>& b, size_t at) {
    const size_t size = size_t(b[at + 5] | b[at + 6] << 8);
    const uint32_t crc = crc32(b.data() + at + 2, size - 2);
    b[at] = uint8_t(crc);
    b[at + 1] = uint8_t(crc >> 8);
}

TEST(RarRefusal, CraftedHeadersAreRefusedWithTheirReason) {
    std::vector<WriterEntry> one(1);
    one[0].name = "a.bin";
    for (int i = 0; i < 100; ++i) one[0].data.push_back(uint8_t(i * 7));
    std::vector<uint8_t> base;
    ASSERT_TRUE(writeArchive(one, "", base));

    using Patch = std::function<void(std::vector<uint8_t>&)>;
    auto fileField = [](size_t off, uint32_t value, int width) -> Patch {
        return [=](std::vector<uint8_t>& b) {
            if (width == 1) b[kFile + off] = uint8_t(value);
            else if (width == 2) {
                b[kFile + off] = uint8_t(value);
                b[kFile + off + 1] = uint8_t(value >> 8);
            } else put32(b, kFile + off, value);
            fixHeaderCrc(b, kFile);
        };
    };
    auto flags = [&](uint16_t add) { return fileField(3, 0x8000u | add, 2); };
    auto both = [](Patch a, Patch b) -> Patch {
        return [=](std::vector<uint8_t>& v) {
            a(v);
            b(v);
        };
    };
    const struct {
        const char* what;
        Patch patch;
        Error open;
        Error extract;
    } cases[] = {
        {"version 1.5 data", both(fileField(24, 15, 1), fileField(25, 0x33, 1)), Error::None,
         Error::UnsupportedVersion},
        {"version 2.9 data", both(fileField(24, 29, 1), fileField(25, 0x33, 1)), Error::None,
         Error::UnsupportedVersion},
        {"version 2.9 cipher", both(fileField(24, 29, 1), flags(0x0004)), Error::None,
         Error::UnsupportedVersion},
        {"unknown method", fileField(25, 0x36, 1), Error::None, Error::UnsupportedMethod},
        {"split before", flags(0x0001), Error::None, Error::MultiVolume},
        {"split after", flags(0x0002), Error::None, Error::MultiVolume},
        {"over 1 GiB", fileField(11, 0x40000001u, 4), Error::None, Error::TooLarge},
        {"unknown size", fileField(11, 0xFFFFFFFFu, 4), Error::None, Error::TooLarge},
        {"64-bit size without room", flags(0x0100), Error::None, Error::NotFound},
        {"packed beyond the file", fileField(7, 5000, 4), Error::None, Error::Truncated},
        {"stored shorter than declared", fileField(11, 101, 4), Error::None, Error::BadData},
        {"data CRC", fileField(16, 0x12345678, 4), Error::None, Error::CrcMismatch},
        {"header CRC", [](std::vector<uint8_t>& b) { b[kFile + 20] ^= 1; }, Error::None,
         Error::BadHeaderCrc},
        {"header size below 7", fileField(5, 3, 2), Error::None, Error::BadHeader},
        {"main header CRC", [](std::vector<uint8_t>& b) { b[kMain + 9] ^= 1; }, Error::BadHeaderCrc,
         Error::NotFound},
        {"encrypted headers",
         [](std::vector<uint8_t>& b) {
             b[kMain + 3] = 0x80;
             fixHeaderCrc(b, kMain);
         },
         Error::EncryptedHeaders, Error::NotFound},
        {"RAR5", [](std::vector<uint8_t>& b) { b.insert(b.begin() + 6, 0x01); }, Error::Rar5,
         Error::NotFound},
        {"no marker", [](std::vector<uint8_t>& b) { b[3] = 'X'; }, Error::NotRar, Error::NotFound},
        {"cut main header", [](std::vector<uint8_t>& b) { b.resize(15); }, Error::Truncated,
         Error::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = base;
        c.patch(bytes);
        Archive ar;
        EXPECT_EQ(ar.openMemory(bytes.data(), bytes.size()), c.open);
        std::vector<uint8_t> out;
        const Error e = ar.extract("a.bin", "", out);
        if (c.extract == Error::NotFound) EXPECT_NE(e, Error::None);
        else EXPECT_EQ(e, c.extract);
        EXPECT_TRUE(out.empty());
        TempDir dir;
        const std::string path = dir.path() + "/x.rar";
        ASSERT_TRUE(writeFile(path, bytes));
        EXPECT_FALSE(urarGet(path, "a.bin", "", out));
    }
}

TEST(RarHostile, DeclaredSizeBeyondThePackedDataFails) {
    // A tiny LZ stream that claims to unpack to the 1 GiB limit must stop when
    // its input runs out instead of inventing the rest.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(fixture("rar20-unix.rar"), bytes));
    Archive ar;
    ASSERT_EQ(ar.openMemory(bytes.data(), bytes.size()), Error::None);
    ASSERT_EQ(ar.members().size(), 1u);
    size_t at = 7 + 13;
    while (bytes[at + 2] != 0x74) at += size_t(bytes[at + 5] | bytes[at + 6] << 8);
    put32(bytes, at + 11, uint32_t(kMaxMemberSize));
    fixHeaderCrc(bytes, at);
    ASSERT_EQ(ar.openMemory(bytes.data(), bytes.size()), Error::None);
    std::vector<uint8_t> out;
    EXPECT_EQ(ar.extract(size_t(0), "", out), Error::BadData);
    EXPECT_TRUE(out.empty());
}

TEST(RarHostile, TruncatedArchivesFailOrGiveExactBytes) {
    const char* archives[] = {
        "rar20-best-dirs-unicode.rar",         "rar206-password-normal.rar",
        "synthetic/rar20-synthetic-solid.rar", "synthetic/rar20-synthetic-audio.rar",
        "synthetic/rar20-synthetic-enc.rar",   "rar202-password-comments.rar",
    };
    const std::vector<ManifestRow> rows = manifest();
    for (const char* name : archives) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> whole;
        ASSERT_TRUE(readFile(fixture(name), whole));
        std::vector<size_t> lengths;
        for (size_t n = 0; n < whole.size(); n += whole.size() / 150 + 1) lengths.push_back(n);
        lengths.push_back(whole.size());
        for (size_t k = 1; k <= 40 && k <= whole.size(); ++k) lengths.push_back(whole.size() - k);
        int complete = 0;
        for (size_t n : lengths) {
            Archive ar;
            ar.openMemory(whole.data(), n);
            for (const ManifestRow& r : rows) {
                if (r.archive != name) continue;
                std::vector<uint8_t> out;
                if (ar.extract(r.member, r.password, out) == Error::None) {
                    ++complete;
                    EXPECT_EQ(sha256Hex(out), r.sha256) << r.member << " at length " << n;
                } else {
                    EXPECT_TRUE(out.empty());
                }
            }
        }
        EXPECT_GT(complete, 0);  // at least the whole archive extracts
    }
}

}  // namespace
}  // namespace nv::rar::test
