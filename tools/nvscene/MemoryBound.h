#pragma once
// A bound on what the heap may grow by while a model is imported. Importers
// trust the counts in a file's header (an OFF file may claim a billion
// faces and get them allocated and filled), so every operator new of the
// program that links this is counted, and while a MemoryBound is alive one
// that would take the heap more than its limit above where it stood at the
// bound's start fails with std::bad_alloc instead of taking the memory.
// The importer turns that into a failed import; exceeded() tells the caller
// why. Only operator new and delete are counted (replaced for the whole
// program), not malloc. One bound at a time; the count is process-wide.
#include <cstddef>

namespace nv {

class MemoryBound {
public:
    explicit MemoryBound(size_t limitBytes);
    ~MemoryBound();
    MemoryBound(const MemoryBound&) = delete;
    MemoryBound& operator=(const MemoryBound&) = delete;

    // True once an allocation was refused under this bound.
    bool exceeded() const;

    // Bytes now held through operator new in the whole program.
    static size_t liveBytes();
};

}  // namespace nv
