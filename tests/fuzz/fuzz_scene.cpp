// libFuzzer target for the scene-file reader. Each input is loaded as a
// scene file (through a temporary file, as the engine reads it), the meshes
// are drawn, edited and shadowed against the recording GL, and whatever
// loaded must be writable again: the reader may only accept what the
// writer's checks accept.
#include "scene/Camera.h"
#include "scene/Mesh.h"
#include "scene/SceneWriter.h"

#include "resources/VertexArrayMemory.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/GlRecorder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string tempPath() {
    static const std::string path = "/tmp/nv_fuzz_scene_" + std::to_string(getpid()) + ".vxm";
    return path;
}

nv::SceneFileMesh describe(const nv::Mesh& m) {
    nv::SceneFileMesh d;
    d.name = m.name;
    d.shader = "Fuzz";
    d.position[0] = m.transform[3];
    d.position[1] = m.transform[7];
    d.position[2] = m.transform[11];
    d.positions = m.positions;
    d.texCoords = m.texCoords;
    d.normals = m.normals;
    d.indices = m.indices;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nv::FakeEngine engine;
    engine.lines.clear();
    glrec::setRecording(false);

    const std::string path = tempPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // A small block, so both the shared memory and the fallback are used.
    nv::VertexArrayMemory memory;
    memory.allocate(4096, 0, size ? (data[0] & 63u) : 32u, 0.0f, 0.0f);
    engine.vam = &memory;
    engine.draw_normals = size > 1 && (data[1] & 1);

    nv::MeshLoader loader;
    loader.load(path.c_str(), "", "");
    std::remove(path.c_str());

    std::vector<nv::SceneFileMesh> again;
    nv::Light light(GL_LIGHT0);
    light.setPosition(1, 10, 2);
    nv::Plane ground;
    ground.normal = nv::Vec4(0, 1, 0, 0);
    nv::Frustum frustum;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    frustum.extractFrom(identity, identity);

    loader.drawAll();
    loader.drawVisible(frustum);
    for (uint32_t i = 0; i < loader.meshCount; ++i) {
        nv::Mesh& m = loader.meshes[i];
        if (!m.indicesValid()) std::abort();
        again.push_back(describe(m));
        m.drawPlanarShadow(ground, light);
        if (static_cast<uint64_t>(m.vertexCount) * m.triangleCount < 20000) m.computeNormals();
        m.recentre();
        m.scaleTexCoords(2.0f, 0.5f);
        m.offsetTexCoords(0.25f, -1.0f);
        m.reorderVertices();
        nv::Mesh copy(true);
        copy.allocateVertices(m.vertexCount);
        copy.allocateTriangles(m.triangleCount);
        if (!m.copyTo(copy)) std::abort();
    }
    std::vector<uint8_t> bytes;
    if (!nv::encodeSceneFile(again, bytes)) std::abort();
    engine.vam = nullptr;
    glrec::setRecording(true);
    return 0;
}
