#pragma once
// The engine's vertex programs by file name: the first request creates and
// loads one, later requests get the same object, and a program whose file is
// missing or does not compile is registered all the same (its loader has
// printed why). The registry owns the programs, remembers the current one
// and switches with the least GL work.
//
// Deleting never leaves a known user with a destroyed object: the current
// program is disabled and forgotten first, then beforeDestroy lets the
// engine clear every other pointer to it (shaders) before it dies. Programs
// still listed when the registry itself dies go without that call: the
// engine empties it with deleteAll first.
#include "resources/Registry.h"
#include "resources/VertexProgram.h"

#include <cstdint>
#include <functional>

namespace nv {

class VertexProgramRegistry {
public:
    VertexProgramRegistry() = default;
    VertexProgramRegistry(const VertexProgramRegistry&) = delete;
    VertexProgramRegistry& operator=(const VertexProgramRegistry&) = delete;

    VertexProgram* get(const char* name);  // never null
    void deleteNamed(const char* name);
    int32_t deleteAll();  // how many were destroyed
    VertexProgram* find(const char* name) const;
    // Disables the old current program and enables v; nothing when v is current.
    void set(VertexProgram* v);
    int32_t list();    // one console line per name
    int32_t reload();  // programs visited, loaded or not
    int32_t count() const { return programs_.size(); }

    VertexProgram* current = nullptr;  // not owned
    std::function<void(VertexProgram*)> beforeDestroy;

private:
    void destroy(std::unique_ptr<VertexProgram> v);
    Registry<VertexProgram> programs_;
};

}  // namespace nv
