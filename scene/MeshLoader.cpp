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

// The first mesh's positions come before its other arrays in the member:
// the memory's maker welds them as soon as they are extracted (before the
// CRC is checked; the mesh takes the weld only from a member that passed it).
struct EarlyPositions {
    uint64_t end = 0;  // the member's bytes up to the end of the positions
    std::mutex lock;
    std::condition_variable changed;
    const uint8_t* bytes = nullptr;  // the member's block, once end bytes are in
    bool over = false;               // the extraction has ended: hands off
    bool reading = false;            // the maker welds from bytes

    static void watch(void* context, const unsigned char* block, unsigned long long ready, int ended) {
        EarlyPositions& p = *static_cast<EarlyPositions*>(context);
        if (!ended && (ready < p.end || p.bytes)) return;
        std::unique_lock<std::mutex> held(p.lock);
        if (ended) {
            p.over = true;
            p.changed.notify_all();
            p.changed.wait(held, [&p] { return !p.reading; });
            return;
        }
        p.bytes = block;
        p.changed.notify_all();
    }

    // On the maker: the weld of the positions at offset, if they come in
    // before the extraction ends.
    void weld(MeshMemory& memory, size_t offset) {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return bytes || over; });
        if (over) return;
        reading = true;
        held.unlock();
        memory.weldAhead(bytes + offset);
        held.lock();
        reading = false;
        changed.notify_all();
    }
};

}  // namespace

MeshGroup::MeshGroup() = default;
MeshGroup::~MeshGroup() = default;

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
    EarlyPositions early;  // outlives the maker, which may wait on it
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
            auto stop = [&early] { EarlyPositions::watch(&early, nullptr, 0, 1); };
            if (maker.start(
                    [&ahead, &early, v, t, h = helpers] {
                        ahead.make(v, t, h);
                        early.weld(ahead, positions);
                    },
                    stop)) {
                f.watcher = &EarlyPositions::watch;
                f.watchContext = &early;
            }
        }
    }
    const bool opened = file && f.open(file, archive ? archive : "", password ? password : "", sceneFileBound());
    // However the open went, the maker stops waiting for the positions.
    EarlyPositions::watch(&early, nullptr, 0, 1);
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
