#include "tools/nvscene/ModelImport.h"

#include "tools/nvscene/MemoryBound.h"
#include "tools/nvscene/ModelFiles.h"
#include "tools/nvscene/ParseCost.h"

#include <assimp/IOStream.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace nv {
namespace {

// Points and lines are skipped while collecting, so a model of nothing else
// is reported as having no triangles.
unsigned importFlags() { return aiProcess_Triangulate; }

// The text parsers' share, which MemoryBound does not see, checked first.
bool parseFits(const ReadSome& read, std::string& error) {
    if (estimateParseCost(read) <= kImportBound) return true;
    error = "out of memory: parsing the model's text would take more than " +
            std::to_string(kImportBound >> 20) + " MiB";
    return false;
}

// Imports under the memory bound, reading files through `files` (the
// importer owns it); a refusal of either is the error.
const aiScene* boundedImport(Assimp::Importer& importer, ModelFiles* files,
                             const std::function<const aiScene*()>& read, std::string& error) {
    importer.SetIOHandler(files);
    const aiScene* scene = nullptr;
    bool outOfMemory = false;
    {
        MemoryBound bound(kImportBound);
        scene = read();
        outOfMemory = bound.exceeded();
    }
    error = importer.GetErrorString();
    if (outOfMemory) {
        error = "out of memory: the import would take more than " + std::to_string(kImportBound >> 20) +
                " MiB";
        return nullptr;
    }
    if (!files->refusal().empty()) {
        error = files->refusal();
        return nullptr;
    }
    if (!scene && error.empty()) error = "the importer read nothing";
    return scene;
}

// A mesh written as the build stage takes it, straight from the importer's
// arrays; empty where the importer left it incomplete (it is not checked by
// the importer).
bool writeMesh(const aiMesh* mesh, ImportRecordWriter& out) {
    static_assert(sizeof(aiVector3D) == 3 * sizeof(float), "the importer's vectors are three floats");
    if (!mesh || (mesh->mNumVertices && !mesh->mVertices) || (mesh->mNumFaces && !mesh->mFaces))
        return out.mesh(ImportedMesh());
    const aiMesh& m = *mesh;
    std::vector<float> uvs;
    if (m.mTextureCoords[0]) {
        uvs.resize(size_t(m.mNumVertices) * 2);
        for (unsigned i = 0; i < m.mNumVertices; ++i) {
            uvs[2 * i] = m.mTextureCoords[0][i].x;
            uvs[2 * i + 1] = m.mTextureCoords[0][i].y;
        }
    }
    std::vector<uint32_t> triangles;
    triangles.reserve(size_t(m.mNumFaces) * 3);
    for (unsigned f = 0; f < m.mNumFaces; ++f) {
        const aiFace& face = m.mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices) continue;  // points and lines
        bool inside = true;
        for (int c = 0; c < 3; ++c) inside = inside && face.mIndices[c] < m.mNumVertices;
        if (inside) triangles.insert(triangles.end(), {face.mIndices[0], face.mIndices[1], face.mIndices[2]});
    }
    return out.mesh(m.mNumVertices, reinterpret_cast<const float*>(m.mVertices),
                    reinterpret_cast<const float*>(m.mNormals), uvs.empty() ? nullptr : uvs.data(), triangles);
}

// Depth first through the node tree, each mesh instance with its world matrix.
void collectPlacements(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent,
                       std::vector<ImportedPlacement>& out) {
    const aiMatrix4x4 world = parent * node.mTransformation;
    for (unsigned k = 0; k < node.mNumMeshes && node.mMeshes; ++k) {
        if (node.mMeshes[k] >= scene.mNumMeshes) continue;
        const aiMesh* mesh = scene.mMeshes[node.mMeshes[k]];
        ImportedPlacement p;
        p.mesh = node.mMeshes[k];
        const ai_real* rows = world[0];
        for (int i = 0; i < 16; ++i) p.world[i] = rows[i];
        p.name = mesh && mesh->mName.length ? mesh->mName.C_Str() : node.mName.C_Str();
        out.push_back(std::move(p));
    }
    for (unsigned c = 0; c < node.mNumChildren && node.mChildren; ++c)
        if (node.mChildren[c]) collectPlacements(scene, *node.mChildren[c], world, out);
}

bool writeScene(const aiScene* scene, const std::string& error, ImportRecordWriter& out) {
    if (!scene) return out.failure(error.empty() ? "the importer read nothing" : error);
    // Importers flag a scene without meshes incomplete too; that is said as it is.
    if (!scene->mRootNode || (scene->mNumMeshes > 0 && !scene->mMeshes))
        return out.failure("the model is incomplete");
    out.scene(scene->mNumMeshes);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) writeMesh(scene->mMeshes[i], out);
    std::vector<ImportedPlacement> placements;
    collectPlacements(*scene, *scene->mRootNode, aiMatrix4x4(), placements);
    out.placements(static_cast<uint32_t>(placements.size()));
    bool ok = true;
    for (const ImportedPlacement& p : placements) ok = out.placement(p);
    return ok;
}

}  // namespace

static_assert(sizeof(ai_real) == sizeof(float), "Assimp's reals are floats here");

bool checkModelFile(const std::string& path, std::string& error, uint64_t* bytes) {
    ModelFiles files(path, kImportFileLimit);
    // The model itself first: a folder or a FIFO is named as such.
    bool fits = true;
    if (Assimp::IOStream* s = files.Open(path.c_str())) {
        if (bytes) *bytes = s->FileSize();
        fits = parseFits([s](void* b, size_t n) { return s->Read(b, 1, n); }, error);
        files.Close(s);
    }
    if (!files.refusal().empty()) {
        error = files.refusal();
        return false;
    }
    return fits;
}

bool checkModelMemory(const void* data, size_t size, std::string& error) {
    size_t at = 0;
    return parseFits(
        [&](void* b, size_t n) {
            n = std::min(n, size - at);
            if (n) std::memcpy(b, static_cast<const char*>(data) + at, n);
            at += n;
            return n;
        },
        error);
}

bool importModelFile(const std::string& path, ImportRecordWriter& out) {
    Assimp::Importer importer;
    std::string error;
    const aiScene* scene = boundedImport(importer, new ModelFiles(path, kImportFileLimit),
                                         [&] { return importer.ReadFile(path, importFlags()); }, error);
    return writeScene(scene, error, out);
}

bool importModelMemory(const void* data, size_t size, const std::string& hint, ImportRecordWriter& out) {
    Assimp::Importer importer;
    std::string error;
    const aiScene* scene = boundedImport(
        importer, new ModelFiles("", kImportFileLimit),
        [&] { return importer.ReadFileFromMemory(data, size, importFlags(), hint.c_str()); }, error);
    return writeScene(scene, error, out);
}

}  // namespace nv
