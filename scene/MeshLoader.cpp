// Reading scene files into a MeshGroup.
#include "scene/Mesh.h"
#include "scene/SceneFormat.h"

#include "core/EngineContext.h"
#include "core/LogSink.h"
#include "platform/ScopedThread.h"
#include "resources/MemFile.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace nv {
namespace {

// The first mesh's positions come before its other arrays in the member,
// its indices last: the memory's maker welds the positions as soon as they
// are extracted, then finds the face planes of the triangles whose indices
// are in, until the extraction ends (all before the CRC is checked; the mesh
// takes what was found only from a member that passed it).
struct EarlyArrays {
    uint64_t end = 0;        // the member's bytes up to the end of the positions
    uint64_t indicesAt = 0;  // where the first mesh's indices start
    uint32_t triangles = 0;
    std::mutex lock;
    std::condition_variable changed;
    const uint8_t* bytes = nullptr;  // the member's block, once end bytes are in
    uint64_t ready = 0;              // how many of its bytes are in
    bool over = false;               // the extraction has ended: hands off
    bool reading = false;            // the maker reads from bytes
    bool waiting = false;            // the maker waits for more bytes

    static void watch(void* context, const unsigned char* block, unsigned long long ready, int ended) {
        EarlyArrays& p = *static_cast<EarlyArrays*>(context);
        if (!ended && ready < p.end) return;
        std::unique_lock<std::mutex> held(p.lock);
        if (ended) {
            p.over = true;
            p.changed.notify_all();
            p.changed.wait(held, [&p] { return !p.reading; });
            return;
        }
        if (!p.bytes) p.bytes = block;  // (read by the maker without the lock)
        p.ready = ready;
        if (p.waiting) p.changed.notify_all();
    }

    // On the maker, for the first mesh's positions at positionsAt.
    void readAhead(MeshMemory& memory, size_t positionsAt) {
        std::unique_lock<std::mutex> held(lock);
        // Reads from bytes (as many as are in) once until holds, unless the
        // extraction ended first.
        auto readWhen = [&](auto until, auto read) {
            waiting = true;
            changed.wait(held, [&] { return over || until(); });
            waiting = false;
            if (over) return false;
            const uint64_t in = ready;
            reading = true;
            held.unlock();
            read(in);
            held.lock();
            reading = false;
            changed.notify_all();
            return true;
        };
        if (!readWhen([this] { return bytes != nullptr; },
                      [&](uint64_t) { memory.weldAhead(bytes + positionsAt); }))
            return;
        for (size_t done = 0; done < triangles;) {
            const uint64_t next = indicesAt + kSceneTriangleBytes * (done + 1);
            size_t to = done;
            auto planes = [&](uint64_t in) {
                to = static_cast<size_t>(std::min<uint64_t>(triangles, (in - indicesAt) / kSceneTriangleBytes));
                memory.planesAhead(bytes + positionsAt, bytes + indicesAt, done, to);
            };
            if (!readWhen([&] { return ready >= next; }, planes)) return;
            done = to;
        }
    }
};

}  // namespace

MeshGroup::MeshGroup() = default;
MeshGroup::~MeshGroup() = default;

// Every pointer to the shader is cleared, because meshes hold plain pointers that would dangle. A
// mesh left without a shader still draws, with no texture stages.
void MeshGroup::forgetShader(const Shader* s) {
    for (uint32_t i = 0; i < meshCount; ++i)
        if (meshes[i].shader == s) meshes[i].shader = nullptr;
}

FileBound sceneFileBound() {
    FileBound b;
    b.maxSize = kMaxSceneFileSize;
    return b;
}

void MeshLoader::load(const char* file, const char* archive, const char* password) {
    MemFile f;
    // A big first mesh's memory is made on a helper while the member is
    // extracted (its counts are in the first bytes of a stored member).
    MeshMemory ahead;
    EarlyArrays early;  // outlives the maker, which may wait on it
    ScopedThread maker;
    uint8_t head[kSceneHeaderSize + kSceneRecordFixedSize];
    uint64_t member = 0;
    if (helpers > 0 && file && archive && archive[0] != '\0' &&
        MemFile::peekArchive(file, archive, password, head, sizeof head, &member)) {
        const uint32_t count = sceneU32(head + kSceneMeshCountOffset);
        const uint32_t t = sceneU32(head + kSceneHeaderSize + kSceneRecordTriangles);
        const uint32_t v = sceneU32(head + kSceneHeaderSize + kSceneRecordVertices);
        if (count > 0 && member <= kMaxSceneFileSize && kSceneHeaderSize + sceneRecordSize(v, t) <= member &&
            edgeBuildParts(t, helpers) > 1) {
            constexpr size_t positions = kSceneHeaderSize + kSceneRecordFixedSize;
            early.end = positions + uint64_t{kScenePositionBytes} * v;
            early.indicesAt = positions + uint64_t{kSceneVertexBytes} * v;
            early.triangles = t;
            auto stop = [&early] { EarlyArrays::watch(&early, nullptr, 0, 1); };
            if (maker.start(
                    [&ahead, &early, v, t, h = helpers] {
                        ahead.make(v, t, h);
                        early.readAhead(ahead, positions);
                    },
                    stop)) {
                f.watcher = &EarlyArrays::watch;
                f.watchContext = &early;
            }
        }
    }
    const bool opened = file && f.open(file, archive ? archive : "", password ? password : "", sceneFileBound());
    // However the open went, the maker stops waiting for the arrays.
    EarlyArrays::watch(&early, nullptr, 0, 1);
    maker.join();
    loadFrom(f, opened, file ? file : "", &ahead);
}

void MeshLoader::loadBytes(const uint8_t* data, size_t size, const char* shown) {
    MemFile f;
    const bool opened = f.assign(data, size);
    loadFrom(f, opened, shown ? shown : "");
}

void MeshLoader::loadFrom(MemFile& f, bool opened, const char* shown, MeshMemory* ahead) {
    EngineContext* e = engineContext();
    meshes.reset();
    meshCount = 0;

    uint8_t header[kSceneHeaderSize];
    if (!opened) {
        if (e) e->print("> cannot open scene file '%s'", shown);
        if (f.refusedSize) {
            if (e) e->print("> scene file '%s' refused: %llu bytes, more than a scene holds", shown,
                            static_cast<unsigned long long>(f.refusedSize));
            char line[400];
            std::snprintf(line, sizeof line, "## scene file <%s> refused: %llu bytes, more than a scene holds ##",
                          shown, static_cast<unsigned long long>(f.refusedSize));
            writeLog(line);
        }
    } else if (!f.read(header, sizeof header)) {
        if (e) e->print("> scene file '%s' is too short for its header", shown);
    } else {
        const uint32_t count = sceneU32(header + kSceneMeshCountOffset);
        // Every record takes at least its fixed part: a count beyond that
        // is a lie, refused before anything is allocated.
        if (count > (f.size - f.cursor) / kSceneRecordFixedSize) {
            if (e) e->print("> scene file '%s' announces %u meshes, more than it holds", shown, count);
        } else {
            meshes = std::make_unique<Mesh[]>(count);
            for (uint32_t i = 0; i < count; ++i) {
                if (i == 0) meshes[0].offerMemory(ahead);
                std::string problem;
                if (!meshes[i].read(f, &problem, helpers)) {
                    if (e) e->print("> scene file '%s', mesh %u refused: %s", shown, i, problem.c_str());
                    break;
                }
                meshCount = i + 1;
            }
        }
    }
    f.release();
    if (e) e->print("> %d mesh loaded from file '%s'", static_cast<int>(meshCount), shown);
}

}  // namespace nv
