#pragma once
// nvscene's conversion: a model in any format Assimp reads (OBJ, glTF 2,
// PLY, STL, FBX, 3DS, Collada, ...) into the mesh records of a scene file.
//
// Node transforms are applied, so every record is in world space. Triangles
// only: points and lines are dropped. Where the file has no normals they are
// generated, smooth between faces that meet within the crease angle and
// split across it. Texture coordinates are made in world lengths, after
// fitting, so the stroke density is even: by default along the surface's
// smoothed principal curvature directions (geometry/FieldUv.h), replacing
// any the file has, or projected (box or cylinder); `File` keeps the file's
// and makes field coordinates only for meshes without them, with a note.
// Normals are never smoothed across records of the input.
//
// The result is checked against what the scene-file reader can store
// before anyone writes it. This module reads the model but writes no file;
// it reports failures as false with a message, never by exceptions.
//
// Two stages: the import (ModelImport.h) runs Assimp in a child process
// (ImportChild.h) and sends back a plain record of the meshes and their
// places (ImportRecord.h); the build, here in the caller's process, makes
// the records from it. An importer that crashes, aborts or does not finish
// fails the conversion with a message saying so; the caller goes on.
//
// What the model may take: the import runs under a heap bound (a header
// that claims more than it holds fails as "out of memory" before the memory
// is taken; JSON and XML text is priced before it is parsed, ParseCost.h),
// and reads only regular files of bounded size, the model and
// those inside its folder (ModelFiles.h); a refused file fails the
// conversion with a message naming it. The record the build reads is held
// to the same bound, and so are its meshes once placed. Normals that are
// zero or not finite count as missing. A model without a mesh, without
// triangles, or whose triangles have no area is refused.
#include "scene/SceneWriter.h"
#include "tools/nvscene/ImportRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

enum class UvProjection { Field, File, Box, Cylinder };

struct ConvertOptions {
    bool merge = true;  // one record for the whole model
    std::string shader = "Hatching";
    std::string name;             // merged record's name; empty: the file's stem
    bool fit = false;             // scale and centre into the demonstration's view
    float creaseDegrees = 50.0f;  // for generated normals
    UvProjection projection = UvProjection::Field;
    float uvScale = 1.0f;       // generated texture coordinates per world unit
    bool uvScaleGiven = false;  // asked for: a note where it cannot apply
    unsigned importSeconds = 0;  // CPU time the import may take; 0: from the model's size
};

// The target of --fit: a sphere in the world that the demonstration's
// camera sees whole, with a margin, whichever way the model is turned.
// The model's bounding sphere (centre and half diagonal of its box) is
// scaled and moved onto it.
struct FitTarget {
    float centre[3] = {0.0f, 0.0f, 0.0f};
    float radius = 1.0f;
};
FitTarget viewFitTarget();

struct ConvertReport {
    std::vector<std::string> notes;  // things the user may want to know (names cut)
    uint32_t inputMeshes = 0;
};

// Reads `path` and fills `out`; false with `error` set for input the
// importer refuses, a model without triangles, or one that cannot be stored.
bool convertModel(const std::string& path, const ConvertOptions& options,
                  std::vector<SceneFileMesh>& out, std::string& error, ConvertReport* report = nullptr);

// The same conversion on a model in memory; `hint` is the format's usual
// file extension ("obj", "gltf", "ply").
bool convertModelFromMemory(const void* data, size_t size, const std::string& hint,
                            const ConvertOptions& options, std::vector<SceneFileMesh>& out,
                            std::string& error, ConvertReport* report = nullptr);

// The build stage alone, on a record as the import sends it (`stem` names a
// merged record when the options give no name); what the conversions do
// after their import.
bool buildScene(ImportRecord record, const std::string& stem, const ConvertOptions& options,
                std::vector<SceneFileMesh>& out, std::string& error, ConvertReport* report = nullptr);

}  // namespace nv
