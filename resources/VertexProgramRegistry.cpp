#include "resources/VertexProgramRegistry.h"

#include "core/EngineContext.h"

#include <memory>

namespace nv {

VertexProgram* VertexProgramRegistry::find(const char* name) const {
    return programs_.find(name ? name : "");
}

VertexProgram* VertexProgramRegistry::get(const char* name) {
    if (!name) name = "";
    if (VertexProgram* found = find(name)) return found;
    auto v = std::make_unique<VertexProgram>();
    v->create(name);
    return programs_.add(std::move(v));
}

void VertexProgramRegistry::destroy(std::unique_ptr<VertexProgram> v) {
    if (!v) return;
    if (current == v.get()) {
        // Leave GL with the fixed pipeline rather than a program about to die.
        v->disable();
        current = nullptr;
    }
    if (beforeDestroy) beforeDestroy(v.get());
}

void VertexProgramRegistry::deleteNamed(const char* name) {
    if (VertexProgram* v = find(name)) destroy(programs_.detach(v));
}

int32_t VertexProgramRegistry::deleteAll() {
    auto all = programs_.detachAll();
    for (auto& v : all) destroy(std::move(v));
    return static_cast<int32_t>(all.size());
}

void VertexProgramRegistry::set(VertexProgram* v) {
    if (v == current) return;
    if (current) current->disable();
    current = v;
    if (v) v->enable();
}

int32_t VertexProgramRegistry::list() {
    int32_t n = 0;
    EngineContext* ctx = engineContext();
    programs_.forEach([&](const VertexProgram& v) {
        if (ctx) ctx->print("%s", v.name);
        ++n;
    });
    return n;
}

int32_t VertexProgramRegistry::reload() {
    int32_t n = 0;
    programs_.forEach([&](VertexProgram& v) {
        v.reload();
        ++n;
    });
    return n;
}

}  // namespace nv
