// The import in its child process and the record it sends: what the
// system's importer does on hostile files reaches the caller as a failed
// conversion, and a broken record is refused by the decoder.
#include "tools/nvscene/ImportChild.h"
#include "tools/nvscene/ImportRecord.h"
#include "tools/nvscene/SceneConvert.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace nv {
namespace {

// A file that cannot be opened gives an empty string, which the caller's size check catches.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The count includes the entries "." and ".." and the descriptor of the listing itself. That is
// the same each time, so two counts can be compared although neither is the exact number.
size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// No child of this process is left, running or unreaped.
bool noChildLeft() {
    int status = 0;
    // waitpid gives 0 for a child still running and its pid for one that ended unreaped, so only
    // -1 with ECHILD means that none is left. An unreaped child is reaped by this very call, so it
    // fails the check once and does not disturb later ones.
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// A crash is a signal, or the address sanitizer's exit with its report.
const char* const kCrashed[] = {"the importer crashed on this model (", "the importer failed on this model (exit status"};

// Inputs on which the system's Assimp crashes, aborts or never returns in
// process (byte 0 picks the format, as in the converter's fuzz target).
TEST(ImportChild, HostileFilesFailTheConversionWithAMessage) {
    // Refusal is an error message that does not start with either of the crash texts: the
    // conversion turned the file down without its importer dying.
    enum Expect { Crash, Hang, Refusal };
    const struct {
        const char* file;
        Expect memory, asFile;  // read from memory, read as a file
    } cases[] = {
        {"glb-segv-0x373430", Crash, Refusal},
        {"glb-segv-0x37424c", Crash, Refusal},
        {"gltf-segv-0x373430", Crash, Refusal},
        {"gltf-segv-0x37424c", Crash, Refusal},
        {"obj-segv-0x373430", Crash, Refusal},
        {"obj-segv-0x37424c", Crash, Refusal},
        {"ply-ascii-endless-loop", Hang, Hang},
        {"ply-binary-segv", Crash, Crash},
        {"ply-binary-triangulate-abort", Crash, Crash},
    };
    // Indexed by the low two bits of a file's first byte: a first byte of 5 gives 5 & 3 = 1, which
    // is "ply". The order must stay as it is, or the stored inputs would reach another format's
    // importer.
    static const char* const kHints[] = {"obj", "ply", "gltf", "glb"};
    TempDir dir;
    ConvertOptions o;
    // Keeps the endless loops short, and is the "1 s" that the hang message below names.
    o.importSeconds = 1;
    // Taken before the first child, so that a pipe end left open by a conversion shows as a
    // difference after the loop.
    const size_t descriptors = openDescriptors();
    for (const auto& c : cases) {
        const std::string bytes = readBytes(std::string(NV_SOURCE_DIR) + "/tests/fuzz/upstream/model_import/" + c.file);
        // At least two bytes: the one that picks the format and one of model. This also stops the
        // test when an input file is missing, which would otherwise pass as a refusal.
        ASSERT_GT(bytes.size(), 1u) << c.file;
        const std::string hint = kHints[uint8_t(bytes[0]) & 3];
        const std::string model = bytes.substr(1);
        const std::string name = std::string("model.") + hint;
        dir.write(name, model);
        // Each input goes through both ways in, since the same bytes may crash the importer from
        // memory and be refused as a file.
        for (int fromFile = 0; fromFile < 2; ++fromFile) {
            SCOPED_TRACE(std::string(c.file) + (fromFile ? " as a file" : " from memory"));
            std::vector<SceneFileMesh> out;
            std::string error;
            const bool ok = fromFile ? convertModel(name, o, out, error)
                                     : convertModelFromMemory(model.data(), model.size(), hint, o, out, error);
            EXPECT_FALSE(ok);
            EXPECT_TRUE(out.empty());
            const Expect e = fromFile ? c.asFile : c.memory;
            if (e == Hang) {
                EXPECT_EQ(error, "the importer did not finish within 1 s");
            } else {
                // rfind with position 0 looks only at the start of the string, so this is a
                // "starts with" test.
                const bool crashed = error.rfind(kCrashed[0], 0) == 0 || error.rfind(kCrashed[1], 0) == 0;
                // Compares in both directions: an expected crash must be reported as one, and an
                // expected refusal must not be.
                EXPECT_EQ(crashed, e == Crash) << error;
                EXPECT_FALSE(error.empty());
            }
            // Checked after each conversion, so that the trace names the input that left a child
            // behind.
            EXPECT_TRUE(noChildLeft());
        }
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

// Children that end every way a child can end.
TEST(ImportChild, AChildThatDoesNotSendOneWholeRecordFailsTheImport) {
    // One triangle placed once, which the first child below sends piece by piece as a whole
    // record.
    ImportRecord good;
    good.meshes.resize(1);
    good.meshes[0].positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    good.meshes[0].triangles = {0, 1, 2};
    good.placements.resize(1);
    // A child that sends a failure record counts as success here, because importInChild answers
    // only whether a whole record came. A child that returns true without writing exits with
    // status 0, so only the decoder can notice it.
    const struct {
        const char* what;
        std::function<bool(ImportRecordWriter&)> child;
        const char* says;  // the start of the message; empty: the import works
    } cases[] = {
        {"a record", [&](ImportRecordWriter& w) { return w.scene(1) && w.mesh(good.meshes[0]) && w.placements(1) &&
                                                          w.placement(good.placements[0]); },
         ""},
        {"a failure", [](ImportRecordWriter& w) { return w.failure("no such file"); }, ""},
        {"an abort", [](ImportRecordWriter&) -> bool { std::abort(); }, "the importer crashed on this model (Aborted)"},
        {"an odd exit", [](ImportRecordWriter&) -> bool { ::_exit(7); }, "the importer failed on this model (exit status 7)"},
        {"a refused write", [](ImportRecordWriter&) { return false; }, "the importer failed on this model (exit status 3)"},
        {"an exception", [](ImportRecordWriter&) -> bool { throw 1; }, "the importer failed on this model (exit status 5)"},
        {"nothing", [](ImportRecordWriter&) { return true; }, "the importer's result is broken: the record ends early"},
        {"half a record", [](ImportRecordWriter& w) { return w.scene(2); },
         "the importer's result is broken: the record ends early"},
        {"a loop", [](ImportRecordWriter&) -> bool {
             // Uses CPU time without pause, so the CPU limit of 1 s ends it before the 2 s of
             // wall-clock time are over. The volatile counter keeps the compiler from dropping a
             // loop without effect.
             for (volatile unsigned long i = 0;; i = i + 1) {
             }
         },
         "the importer did not finish within 1 s"},
        {"a sleep", [](ImportRecordWriter&) -> bool {
             // Uses almost no CPU time, so only the parent's deadline can end it. pause returns
             // after a handled signal, hence the loop around it.
             for (;;) ::pause();
         },
         "the importer did not finish within 2 s"},
    };
    const size_t descriptors = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImportLimits limits;
        // The two limits differ so that the message shows which guard acted: "1 s" is the CPU
        // limit and "2 s" the wall clock.
        limits.cpuSeconds = 1;
        limits.wallSeconds = 2;
        ImportRecord record;
        std::string error;
        const bool ok = importInChild(c.child, limits, record, error);
        // An empty expected text means that the import must succeed.
        EXPECT_EQ(ok, *c.says == '\0') << error;
        if (!ok) {
            EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        }
        EXPECT_TRUE(noChildLeft());
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

// A small record with every field used: two meshes, one placed twice.
ImportRecord sampleRecord() {
    // Mesh 0 has normals and texture coordinates, mesh 1 has neither, so both settings of the
    // optional arrays are covered. ABrokenRecordIsRefused computes byte offsets from these sizes
    // and from the four-letter name "wing", so a change here must be carried over there.
    ImportRecord r;
    r.meshes.resize(2);
    r.meshes[0].positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    r.meshes[0].normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    r.meshes[0].uvs = {0, 0, 1, 0, 0, 1};
    r.meshes[0].triangles = {0, 1, 2};
    r.meshes[1].positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    r.meshes[1].triangles = {0, 1, 2, 1, 3, 2};
    r.placements.resize(3);
    r.placements[0].name = "wing";
    r.placements[1].mesh = 1;
    // world[3] is the shift along x: the build test below expects this mesh's first x, 0, to
    // become 10.
    r.placements[1].world[3] = 10.0f;
    r.placements[2].name = "tail";
    return r;
}

TEST(ImportRecord, ReadsBackWhatWasWritten) {
    const ImportRecord r = sampleRecord();
    const std::vector<uint8_t> bytes = encodeImportRecord(r);
    ImportRecord back;
    std::string why;
    // The limit of 1 MiB is far above what the sample needs, so the budget plays no part here.
    ASSERT_TRUE(decodeImportRecord(bytes.data(), bytes.size(), 1 << 20, back, why)) << why;
    EXPECT_FALSE(back.failed);
    ASSERT_EQ(back.meshes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.meshes[i].positions, r.meshes[i].positions);
        EXPECT_EQ(back.meshes[i].normals, r.meshes[i].normals);
        EXPECT_EQ(back.meshes[i].uvs, r.meshes[i].uvs);
        EXPECT_EQ(back.meshes[i].triangles, r.meshes[i].triangles);
    }
    ASSERT_EQ(back.placements.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.placements[i].mesh, r.placements[i].mesh);
        EXPECT_EQ(back.placements[i].name, r.placements[i].name);
        // Compared byte for byte: the matrix must come back with the same bits, not merely close
        // values.
        EXPECT_EQ(std::memcmp(back.placements[i].world, r.placements[i].world, sizeof r.placements[i].world), 0);
    }
    ImportRecord failure;
    failure.failed = true;
    failure.failure = "OBJ: vertex index out of range";
    const std::vector<uint8_t> f = encodeImportRecord(failure);
    // Decodes into the record that still holds the scene from above; decoding resets its target
    // first.
    ASSERT_TRUE(decodeImportRecord(f.data(), f.size(), 1 << 20, back, why)) << why;
    EXPECT_TRUE(back.failed);
    EXPECT_EQ(back.failure, failure.failure);
}

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Low byte first, as the record stores its counts. It overwrites four bytes in place, so at +
    // 4 must not pass the end.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(ImportRecord, ABrokenRecordIsRefused) {
    const std::vector<uint8_t> good = encodeImportRecord(sampleRecord());
    // Offsets in the sample: the header (6 bytes), the mesh count, then mesh
    // 0's flags at 10, its vertex count at 11 and triangle count at 15.
    const size_t mesh0 = 10, mesh0Floats = 19, mesh0Corners = mesh0Floats + 4 * (9 + 9 + 6);
    // Three corners of 4 bytes follow, so mesh 1 starts at 115 + 12 = 127.
    const size_t mesh1 = mesh0Corners + 12;
    // Mesh 1 has 9 bytes of flags and counts and 12 position floats: 127 + 9 + 48 = 184.
    const size_t mesh1Corners = mesh1 + 9 + 4 * 12;
    // Six corners take 24 bytes, so the placement count stands at 208 and the first placement at
    // 212.
    const size_t placements = mesh1Corners + 24;
    // A placement is a mesh index, 16 floats and a name length, 72 bytes before its name: 208 + 4
    // + 144 + 4 = 360. The length of the last name is 68 bytes further on, at 428.
    const size_t placement2 = placements + 4 + 2 * (4 + 64 + 4) + 4;  // two placements, one name of 4
    // `says` may stand anywhere in the message. Left empty it matches every message, for changes
    // that shift how the later bytes are read, so that it does not matter which check refuses
    // them.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        uint64_t limit;
        const char* says;
    };
    // A vertex count of 0xFFFFFFFF asks for about 48 GiB of positions and breaks the 1 MiB budget.
    // The triangle count 0x55555555 asks for about 16 GiB, which fits its bound of 1 << 40, so
    // there the bytes left in the record refuse it. The bound of 64 bytes is reported as 0 MiB
    // because the message shifts it down to whole MiB.
    const Case cases[] = {
        {"not a record", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, 1 << 20, "not an import record"},
        {"another version", [](std::vector<uint8_t>& b) { b[4] = 9; }, 1 << 20, "record version 9"},
        {"another kind", [](std::vector<uint8_t>& b) { b[5] = 'Q'; }, 1 << 20, "unknown record kind"},
        {"unknown flags", [&](std::vector<uint8_t>& b) { b[mesh0] |= 4; }, 1 << 20, "unknown mesh flags 7"},
        {"more meshes than sent", [](std::vector<uint8_t>& b) { putU32(b, 6, 3); }, 1 << 20, ""},
        {"fewer meshes than sent", [](std::vector<uint8_t>& b) { putU32(b, 6, 1); }, 1 << 20, ""},
        {"a vertex count that lies", [&](std::vector<uint8_t>& b) { putU32(b, mesh0 + 1, 0xFFFFFFFFu); }, 1 << 20,
         "the record would take more than 1 MiB"},
        {"a vertex count a little too large", [&](std::vector<uint8_t>& b) { putU32(b, mesh0 + 1, 4); }, 1 << 20, ""},
        {"a triangle count that lies", [&](std::vector<uint8_t>& b) { putU32(b, mesh0 + 5, 0x55555555u); },
         uint64_t(1) << 40, "the record ends early"},
        {"a corner past the vertices", [&](std::vector<uint8_t>& b) { putU32(b, mesh0Corners + 8, 3); }, 1 << 20,
         "a triangle corner 3 past the mesh's 3 vertices"},
        {"a placement of a mesh not sent", [&](std::vector<uint8_t>& b) { putU32(b, placements + 4, 2); }, 1 << 20,
         "a placement of mesh 2 of 2"},
        {"a name too long", [&](std::vector<uint8_t>& b) { putU32(b, placement2 + 68, 5000); }, 1 << 20,
         "a name of 5000 bytes"},
        {"bytes after it", [](std::vector<uint8_t>& b) { b.push_back(0); }, 1 << 20, "1 bytes after the record"},
        {"more than the bound", [](std::vector<uint8_t>&) {}, 64, "the record would take more than 0 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes a fresh copy, so that one piece of damage is tested at a time.
        std::vector<uint8_t> b = good;
        c.change(b);
        ImportRecord r;
        std::string why;
        EXPECT_FALSE(decodeImportRecord(b.data(), b.size(), c.limit, r, why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_FALSE(why.empty());
        // A refused record must leave nothing behind, even when the damage comes after meshes that
        // were read whole.
        EXPECT_TRUE(r.meshes.empty() && r.placements.empty() && !r.failed);
    }
    // Cut anywhere, it is refused.
    for (size_t n = 0; n < good.size(); ++n) {
        // Each shorter prefix counts, the empty one included. The counts in it are true and the
        // budget is ample, so the missing bytes are the one reason left to refuse it.
        ImportRecord r;
        std::string why;
        EXPECT_FALSE(decodeImportRecord(good.data(), n, 1 << 20, r, why)) << n;
        EXPECT_EQ(why, "the record ends early") << n;
    }
}

// The build stage on records made by hand: a mesh placed twice is built
// twice in its places, and texture coordinates that are not finite are
// dropped with a note.
TEST(BuildScene, BuildsEveryPlacementOfARecord) {
    ImportRecord r = sampleRecord();
    // The second number of vertex 1's pair. One bad value is enough for the note about the whole
    // mesh.
    r.meshes[0].uvs[3] = std::numeric_limits<float>::quiet_NaN();
    ConvertOptions o;
    // With merging off, the three placements are expected as three meshes, in their order.
    o.merge = false;
    o.projection = UvProjection::File;
    std::vector<SceneFileMesh> out;
    std::string error;
    ConvertReport report;
    ASSERT_TRUE(buildScene(r, "stem", o, out, error, &report)) << error;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].name, "wing");
    // Placement 1 has no name, so it gets the stem and its index.
    EXPECT_EQ(out[1].name, "stem_1");
    EXPECT_EQ(out[2].name, "tail");
    EXPECT_EQ(out[1].triangleCount(), 2u);
    EXPECT_EQ(out[1].positions[0], 10.0f);  // moved by its placement
    for (const SceneFileMesh& m : out)
        for (float f : m.texCoords) EXPECT_TRUE(std::isfinite(f));
    const std::string note =
        "mesh 'wing' has texture coordinates that are not finite numbers: they follow the surface instead";
    EXPECT_NE(std::find(report.notes.begin(), report.notes.end(), note), report.notes.end());
    // Counts the record's two meshes, not the three that were built from them.
    EXPECT_EQ(report.inputMeshes, 2u);

    // buildScene must check a record itself, since this one never went through the decoder. The
    // index 7 is past both meshes.
    r.placements[1].mesh = 7;
    EXPECT_FALSE(buildScene(r, "stem", o, out, error));
    EXPECT_EQ(error, "the import's record is broken: a placement of mesh 7 of 2");
    // Mended first, so that the next refusal can come only from the arrays: two texture floats
    // where four vertices need eight.
    r.placements[1].mesh = 1;
    r.meshes[1].uvs = {0, 0};
    EXPECT_FALSE(buildScene(r, "stem", o, out, error));
    EXPECT_EQ(error, "the import's record is broken: a mesh whose arrays do not match its vertices");
}

}  // namespace
}  // namespace nv
