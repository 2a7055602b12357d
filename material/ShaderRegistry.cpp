#include "material/ShaderRegistry.h"

#include "core/EngineContext.h"
#include "platform/Text.h"

namespace nv {

// Shader names are kept cut to their field, so queries are cut the same way.
using Key = CutName<sizeof(Shader::name)>;

ShaderRegistry::ShaderRegistry() = default;

// At teardown nothing draws any more, so the hook is not run here.
ShaderRegistry::~ShaderRegistry() {
    current = nullptr;
    shaders_.detachAll();
    detached_.clear();
}

Shader* ShaderRegistry::find(const char* name) const {
    if (!name) return nullptr;
    return shaders_.find(Key(name).text);
}

Shader* ShaderRegistry::get(const char* name, IniFile& shaderIni) {
    Key key(name);
    if (Shader* s = shaders_.find(key.text)) return s;
    auto s = std::make_unique<Shader>(key.text);
    s->load(shaderIni);
    return shaders_.add(std::move(s));
}

void ShaderRegistry::destroy(std::unique_ptr<Shader> s) {
    if (!s) return;
    if (current == s.get()) current = nullptr;
    if (beforeDestroy) beforeDestroy(s.get());
    s.reset();
}

void ShaderRegistry::deleteNamed(const char* name) {
    Shader* s = find(name);
    if (s) destroy(shaders_.detach(s));
}

int32_t ShaderRegistry::deleteAll() {
    std::vector<std::unique_ptr<Shader>> all = shaders_.detachAll();
    int32_t n = 0;
    for (auto& s : all) {
        destroy(std::move(s));
        ++n;
    }
    return n;
}

void ShaderRegistry::removeNamed(const char* name) {
    Shader* s = find(name);
    // Meshes may still draw with it, so it stays alive, just unregistered.
    if (s) detached_.push_back(shaders_.detach(s));
}

void ShaderRegistry::set(Shader* s) {
    if (s == current) return;
    if (current) current->unapply();
    current = s;
    if (s) s->apply();
}

int32_t ShaderRegistry::list() const {
    EngineContext* engine = engineContext();
    int32_t n = 0;
    shaders_.forEach([&](const Shader& s) {
        if (engine) engine->printLine(s.name);
        ++n;
    });
    return n;
}

int32_t ShaderRegistry::reload(IniFile& shaderIni) {
    int32_t n = 0;
    shaders_.forEach([&](Shader& s) {
        s.load(shaderIni);
        ++n;
    });
    return n;
}

void ShaderRegistry::animate() {
    shaders_.forEach([](Shader& s) { s.animate(); });
}

void ShaderRegistry::forgetTexture(const Texture* t) {
    shaders_.forEach([t](Shader& s) { s.forgetTexture(t); });
    for (auto& s : detached_) s->forgetTexture(t);
}

void ShaderRegistry::forgetVertexProgram(const VertexProgram* v) {
    shaders_.forEach([v](Shader& s) { s.forgetVertexProgram(v); });
    for (auto& s : detached_) s->forgetVertexProgram(v);
}

}  // namespace nv
