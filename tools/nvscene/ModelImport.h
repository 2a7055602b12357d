#pragma once
// The converter's import stage: Assimp reads the model, and what the build
// stage needs of its scene is written as an import record (ImportRecord.h).
// It runs in whatever process calls it; the converter calls it in a child
// (ImportChild.h), since the system's Assimp crashes, aborts or loops for
// ever on some small hostile files.
//
// What the import may take: the heap may grow by kImportBound while the
// importer runs (MemoryBound.h: a header that claims more than it holds
// fails as "out of memory" before the memory is taken; JSON and XML text is
// priced before it is parsed, ParseCost.h), and it reads only regular files
// of at most kImportFileLimit bytes, the model and those inside its folder
// (ModelFiles.h). A refusal of either, or the importer's own failure, is
// written as the record's failure, with a message naming the file refused.
// A scene without a root node, or with meshes it does not hold, is "the
// model is incomplete".
#include "tools/nvscene/ImportRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nv {

constexpr size_t kImportBound = size_t(1) << 30;
// An importer holds a file whole and builds about as much again from it.
constexpr uint64_t kImportFileLimit = uint64_t(256) << 20;

// What is checked before any import, cheaply and in the caller's process:
// the model must be a regular file within the limit whose text would parse
// within the bound. False with `error`; `bytes` is the model's size.
bool checkModelFile(const std::string& path, std::string& error, uint64_t* bytes = nullptr);
bool checkModelMemory(const void* data, size_t size, std::string& error);

// The import, its record written through `out`. False only when the writer's
// sink refused the bytes.
bool importModelFile(const std::string& path, ImportRecordWriter& out);
bool importModelMemory(const void* data, size_t size, const std::string& hint, ImportRecordWriter& out);

}  // namespace nv
