// Reading scene files into a MeshGroup.
#include "scene/Mesh.h"
#include "scene/SceneFormat.h"

#include "core/EngineContext.h"
#include "core/LogSink.h"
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
    const bool opened = file && f.open(file, archive ? archive : "", password ? password : "", sceneFileBound());
    loadFrom(f, opened, file ? file : "");
}

void MeshLoader::loadBytes(const uint8_t* data, size_t size, const char* shown) {
    MemFile f;
    const bool opened = f.assign(data, size);
    loadFrom(f, opened, shown ? shown : "");
}

void MeshLoader::loadFrom(MemFile& f, bool opened, const char* shown) {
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
