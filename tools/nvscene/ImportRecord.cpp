/*
 * Writes and reads the byte form of an import's result, which is either a failure message or
 * meshes followed by their placements. The writer hands its pieces in order to a sink, remembers
 * the first refusal and reports when the record is whole. The decoder pulls bytes through a Reader
 * that charges arrays, texts and entries to a memory budget before making room for them, and
 * checks flags, corners and mesh indices as they come. Decoding from a stream and from memory
 * share one path.
 */
#include "tools/nvscene/ImportRecord.h"

#include <algorithm>
#include <cstring>

// Floats and counts go as the machine holds them; the form is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the import record is little-endian");

namespace nv {
namespace {

const char kMagic[4] = {'N', 'V', 'I', 'R'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kHasNormals = 1, kHasUvs = 2;

// Arrays are read in pieces that start small and double up to kPiece, so
// memory follows what arrives, not what a count claims.
constexpr size_t kFirstPiece = 4096, kPiece = size_t(1) << 20, kReserve = size_t(64) << 20;

// Holds two separate bounds: budget_ is the memory the decoded record may still take, left_ the
// bytes the input may still hold. The read function and the `why` string are kept by reference and
// must outlive it.
class Reader {
public:
    // `size`: the bytes the stream holds when that is known (in memory).
    Reader(const ReadSome& read, uint64_t limit, uint64_t size, std::string& why)
        : read_(read), budget_(limit), limit_(limit), left_(size), why_(why) {}

    bool bytes(void* to, size_t n) {
        auto* p = static_cast<char*>(to);
        while (n > 0) {
            const size_t got = read_(p, n);
            // A read may give fewer bytes than asked and the loop goes on; 0 is the end, and more
            // than asked is refused before the position could pass the target.
            if (got == 0 || got > n) return fail("the record ends early");
            // Held at 0 so that the unsigned count cannot wrap.
            left_ -= std::min<uint64_t>(left_, got);
            p += got;
            n -= got;
        }
        return true;
    }
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    bool u32(uint32_t& v) {
        uint8_t b[4];
        if (!bytes(b, 4)) return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    // What the decoded record takes, counted before it is taken.
    bool charge(uint64_t n) {
        // Compared before subtracting, so the budget never wraps below 0.
        if (n > budget_)
            return fail("the record would take more than " + std::to_string(limitMiB()) + " MiB");
        budget_ -= n;
        return true;
    }
    template <class T>
    bool array(std::vector<T>& v, uint64_t count) {
        // The counts come from 32-bit fields times 3 at most, so the product with a 4-byte element
        // stays far inside 64 bits.
        if (!charge(count * sizeof(T))) return false;
        if (count * sizeof(T) > left_) return fail("the record ends early");
        v.clear();
        // Room for what the count claims, up to kReserve (and what a record in
        // memory holds): address space only until the bytes arrive, and no
        // copies as the array grows.
        v.reserve(static_cast<size_t>(std::min<uint64_t>(count, std::min<uint64_t>(kReserve, left_) / sizeof(T))));
        for (uint64_t done = 0; done < count;) {
            // With 4-byte elements the steps are 1024, 1024, 2048, 4096 and so on, each as large
            // as what has already arrived, until a step reaches 1 MiB. A false count thus costs
            // little memory before the stream runs dry.
            const uint64_t piece = std::min<uint64_t>(std::max<uint64_t>(done * sizeof(T), kFirstPiece), kPiece);
            const size_t step = static_cast<size_t>(std::min<uint64_t>(count - done, piece / sizeof(T)));
            v.resize(static_cast<size_t>(done) + step);
            if (!bytes(v.data() + done, step * sizeof(T))) return false;
            done += step;
        }
        return true;
    }
    bool text(std::string& s, uint32_t limit, const char* what) {
        uint32_t n = 0;
        if (!u32(n)) return false;
        // The length is checked before the string is made, so a false one costs no memory.
        if (n > limit) return fail(std::string(what) + " of " + std::to_string(n) + " bytes");
        if (!charge(n)) return false;
        s.assign(n, '\0');
        return bytes(&s[0], n);
    }
    bool fail(const std::string& why) {
        // The first reason stays, as it is nearest the cause. This relies on decode clearing the
        // string beforehand.
        if (why_.empty()) why_ = why;
        return false;
    }
private:
    uint64_t limitMiB() const { return limit_ >> 20; }
    const ReadSome& read_;
    uint64_t budget_;
    const uint64_t limit_;
    uint64_t left_;
    std::string& why_;
};

// What makes a mesh unusable, or empty.
std::string meshProblem(const ImportedMesh& m) {
    // A mesh without vertices passes if its other arrays are empty too; with v = 0 any corner is
    // refused.
    const size_t v = m.positions.size() / 3;
    if (m.positions.size() % 3 || (!m.normals.empty() && m.normals.size() != 3 * v) ||
        (!m.uvs.empty() && m.uvs.size() != 2 * v) || m.triangles.size() % 3)
        return "a mesh whose arrays do not match its vertices";
    for (uint32_t i : m.triangles)
        if (i >= v) return "a triangle corner " + std::to_string(i) + " past the mesh's " + std::to_string(v) + " vertices";
    return std::string();
}

// Reads the arrays in the order in which ImportRecordWriter::mesh puts them; the two must change
// together.
bool readMesh(Reader& r, ImportedMesh& m) {
    uint8_t flags = 0;
    uint32_t vertices = 0, triangles = 0;
    if (!r.u8(flags) || !r.u32(vertices) || !r.u32(triangles)) return false;
    // An unknown flag could stand for an array this reader does not expect, and the bytes after it
    // would be misread.
    if (flags & ~(kHasNormals | kHasUvs)) return r.fail("unknown mesh flags " + std::to_string(flags));
    if (!r.array(m.positions, uint64_t(vertices) * 3)) return false;
    if ((flags & kHasNormals) && !r.array(m.normals, uint64_t(vertices) * 3)) return false;
    if ((flags & kHasUvs) && !r.array(m.uvs, uint64_t(vertices) * 2)) return false;
    if (!r.array(m.triangles, uint64_t(triangles) * 3)) return false;
    const std::string why = meshProblem(m);
    return why.empty() || r.fail(why);
}

}  // namespace

bool ImportRecordWriter::put(const void* data, size_t size) {
    // After one refusal nothing more is sent, so callers may ignore results on the way and look at
    // the last. Empty pieces skip the sink, which thus never gets the null pointer of an empty
    // vector.
    if (ok_ && size) ok_ = sink_(data, size);
    return ok_;
}

bool ImportRecordWriter::putU32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return put(b, 4);
}

bool ImportRecordWriter::completed() {
    // Called only when the sink took every byte. The import child ends its process in this
    // callback, so control may not come back.
    if (ok_ && done_) done_();
    return ok_;
}

bool ImportRecordWriter::failure(const std::string& message) {
    // Cut to the limit that the decoder enforces, because a longer message would make the whole
    // record refused.
    const std::string cut = message.substr(0, kImportFailureLimit);
    const uint8_t head[2] = {kVersion, 'F'};
    put(kMagic, 4);
    put(head, 2);
    putU32(static_cast<uint32_t>(cut.size()));
    put(cut.data(), cut.size());
    return completed();
}

// Must be followed by exactly meshCount calls of mesh, then placements, then one placement call
// for each it announced. The mesh calls are not counted here.
bool ImportRecordWriter::scene(uint32_t meshCount) {
    const uint8_t head[2] = {kVersion, 'S'};
    put(kMagic, 4);
    put(head, 2);
    return putU32(meshCount);
}

bool ImportRecordWriter::mesh(const ImportedMesh& m) {
    const uint32_t v = m.vertexCount();
    // An optional array whose size does not fit the vertices is left out and its flag stays clear.
    const bool normals = !m.normals.empty() && m.normals.size() == size_t(v) * 3;
    const bool uvs = !m.uvs.empty() && m.uvs.size() == size_t(v) * 2;
    return mesh(v, m.positions.data(), normals ? m.normals.data() : nullptr, uvs ? m.uvs.data() : nullptr,
                m.triangles);
}

bool ImportRecordWriter::mesh(uint32_t vertices, const float* positions, const float* normals, const float* uvs,
                              const std::vector<uint32_t>& triangles) {
    const uint8_t flags = uint8_t((normals ? kHasNormals : 0) | (uvs ? kHasUvs : 0));
    const size_t v = vertices;
    put(&flags, 1);
    putU32(vertices);
    putU32(static_cast<uint32_t>(triangles.size() / 3));
    put(positions, v * 3 * sizeof(float));
    if (normals) put(normals, v * 3 * sizeof(float));
    if (uvs) put(uvs, v * 2 * sizeof(float));
    // Only whole triangles are sent, to agree with the count above: 7 indices give 7 / 3 = 2
    // triangles and 6 indices.
    return put(triangles.data(), triangles.size() / 3 * 3 * sizeof(uint32_t));
}

bool ImportRecordWriter::placements(uint32_t count) {
    placementsLeft_ = count;
    putU32(count);
    // With no placements to come, the record is already whole.
    return count ? ok_ : completed();
}

bool ImportRecordWriter::placement(const ImportedPlacement& p) {
    const std::string name = p.name.substr(0, kImportNameLimit);
    putU32(p.mesh);
    put(p.world, sizeof p.world);
    putU32(static_cast<uint32_t>(name.size()));
    put(name.data(), name.size());
    // The last announced placement completes the record. The test for 0 keeps the counter from
    // wrapping and completion from being reported again.
    return placementsLeft_ > 0 && --placementsLeft_ == 0 ? completed() : ok_;
}

std::vector<uint8_t> encodeImportRecord(const ImportRecord& record) {
    std::vector<uint8_t> out;
    // This sink takes everything, so the results of the calls below need no check.
    ImportRecordWriter w([&out](const void* data, size_t size) {
        const size_t at = out.size();
        out.resize(at + size);
        std::memcpy(out.data() + at, data, size);
        return true;
    });
    if (record.failed) {
        w.failure(record.failure);
        return out;
    }
    w.scene(static_cast<uint32_t>(record.meshes.size()));
    for (const ImportedMesh& m : record.meshes) w.mesh(m);
    w.placements(static_cast<uint32_t>(record.placements.size()));
    for (const ImportedPlacement& p : record.placements) w.placement(p);
    return out;
}

namespace {

// After a failure `out` may hold part of a record; the memory form below and importInChild empty
// it.
bool decode(const ReadSome& read, uint64_t limitBytes, uint64_t size, ImportRecord& out, std::string& why) {
    out = ImportRecord();
    why.clear();
    Reader r(read, limitBytes, size, why);
    char magic[4];
    uint8_t version = 0, kind = 0;
    // Six bytes are read before the first is judged, so a shorter input is reported as ending
    // early, whatever it holds.
    if (!r.bytes(magic, 4) || !r.u8(version) || !r.u8(kind)) return false;
    if (std::memcmp(magic, kMagic, 4) != 0) return r.fail("not an import record");
    if (version != kVersion) return r.fail("record version " + std::to_string(version));
    if (kind == 'F') {
        out.failed = true;
        if (!r.text(out.failure, kImportFailureLimit, "a message")) return false;
        if (out.failure.empty()) return r.fail("a failure without a message");
        return true;
    }
    if (kind != 'S') return r.fail("unknown record kind " + std::to_string(kind));
    uint32_t meshes = 0;
    if (!r.u32(meshes)) return false;
    for (uint32_t i = 0; i < meshes; ++i) {
        // The entry itself is charged besides its arrays: an empty mesh is only 9 bytes in the
        // record but a whole ImportedMesh in memory, so a huge count would otherwise get past the
        // budget.
        if (!r.charge(sizeof(ImportedMesh))) return false;
        out.meshes.emplace_back();
        if (!readMesh(r, out.meshes.back())) return false;
    }
    uint32_t placements = 0;
    if (!r.u32(placements)) return false;
    for (uint32_t i = 0; i < placements; ++i) {
        if (!r.charge(sizeof(ImportedPlacement))) return false;
        out.placements.emplace_back();
        ImportedPlacement& p = out.placements.back();
        if (!r.u32(p.mesh) || !r.bytes(p.world, sizeof p.world)) return false;
        // The meshes have all been read by now, so the index can be checked at once.
        if (p.mesh >= meshes)
            return r.fail("a placement of mesh " + std::to_string(p.mesh) + " of " + std::to_string(meshes));
        if (!r.text(p.name, kImportNameLimit, "a name")) return false;
    }
    return true;
}

}  // namespace

bool checkImportRecord(const ImportRecord& record, std::string& why) {
    // A failure has no meshes or placements that matter, so it passes without a look.
    if (record.failed) return true;
    for (const ImportedMesh& m : record.meshes) {
        why = meshProblem(m);
        if (!why.empty()) return false;
    }
    for (const ImportedPlacement& p : record.placements)
        if (p.mesh >= record.meshes.size()) {
            why = "a placement of mesh " + std::to_string(p.mesh) + " of " + std::to_string(record.meshes.size());
            return false;
        }
    return true;
}

bool decodeImportRecord(const ReadSome& read, uint64_t limitBytes, ImportRecord& out, std::string& why) {
    // A stream's length is unknown, so the largest value leaves the budget and the stream's end as
    // the bounds. Bytes after the record stay unread for the caller to notice.
    return decode(read, limitBytes, UINT64_MAX, out, why);
}

bool decodeImportRecord(const uint8_t* data, size_t size, uint64_t limitBytes, ImportRecord& out,
                        std::string& why) {
    size_t at = 0;
    const ReadSome read = [&](void* b, size_t n) {
        // Never hands out more than is left; at the end that is 0, which the Reader takes as the
        // end.
        n = std::min(n, size - at);
        if (n) std::memcpy(b, data + at, n);
        at += n;
        return n;
    };
    if (!decode(read, limitBytes, size, out, why)) {
        out = ImportRecord();
        return false;
    }
    // With the whole input at hand, bytes left over mean that a count was too low or that
    // something was appended.
    if (at != size) {
        why = std::to_string(size - at) + " bytes after the record";
        out = ImportRecord();
        return false;
    }
    return true;
}

}  // namespace nv
