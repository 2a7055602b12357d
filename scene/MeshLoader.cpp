// Reading scene files into a MeshGroup.
#include "scene/Mesh.h"
#include "scene/SceneFormat.h"

#include "core/EngineContext.h"
#include "core/LogSink.h"
#include "platform/ScopedThread.h"
#include "resources/MemFile.h"

#include <cstdio>

namespace nv {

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
    ScopedThread maker;
    uint8_t head[kSceneHeaderSize + kSceneRecordFixedSize];
    uint64_t member = 0;
    if (helpers > 0 && file && archive && archive[0] != '\0' &&
        MemFile::peekArchive(file, archive, password, head, sizeof head, &member)) {
        const uint32_t count = sceneU32(head + kSceneMeshCountOffset);
        const uint32_t t = sceneU32(head + kSceneHeaderSize + kSceneRecordTriangles);
        const uint32_t v = sceneU32(head + kSceneHeaderSize + kSceneRecordVertices);
        if (count > 0 && member <= kMaxSceneFileSize && kSceneHeaderSize + sceneRecordSize(v, t) <= member &&
            edgeBuildParts(t, helpers) > 1)
            maker.start([&ahead, v, t, h = helpers] { ahead.make(v, t, h); });
    }
    const bool opened = file && f.open(file, archive ? archive : "", password ? password : "", sceneFileBound());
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
