#pragma once
// What parsing a model's text will take on the heap, estimated before the
// importer runs. The importers' JSON (glTF) and XML (Collada, X3D, AMF, ...)
// parsers allocate with malloc, which MemoryBound does not count, and their
// trees cost many times the text (a value of "0," takes some 40 bytes), so a
// file within the size limit could still take gigabytes. The text is
// scanned once, in small pieces: JSON values and XML tags and attributes
// are counted (a binary glTF's JSON chunk only) and priced at what such
// parsers spend on each. Other files (binary formats, OBJ, PLY, STL, OFF)
// cost nothing here: their importers allocate with new, which MemoryBound
// counts.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace nv {

// `read` fills up to `size` bytes and returns how many (0 at the end).
using ReadSome = std::function<size_t(void* buffer, size_t size)>;

// Bytes the parser's tree would take; 0 for a file that is neither JSON,
// XML nor a binary glTF.
uint64_t estimateParseCost(const ReadSome& read);

}  // namespace nv
