#pragma once
// The shader registry: every Shader by exact name, in request order, owned
// here. The first request of a name creates and loads the shader (loading
// cannot fail, so a request always yields one); later requests get the same
// object. It also keeps the current shader and switches with the least GL
// work (unapply the old one, apply the new one, nothing when they are the
// same), advances all animations and reloads everything from Shaders.ini.
//
// Deleting clears `current` first and then runs `beforeDestroy`, so the
// engine can drop its other references (meshes, font) before the shader
// dies. Detaching gives a shader up from the registry without destroying it:
// it is kept alive here, unlisted, until the registry itself goes away.
// Console messages about these operations are the callers' business.
#include "material/Shader.h"
#include "resources/Registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nv {

class ShaderRegistry {
public:
    ShaderRegistry();
    ~ShaderRegistry();
    ShaderRegistry(const ShaderRegistry&) = delete;
    ShaderRegistry& operator=(const ShaderRegistry&) = delete;

    Shader* current = nullptr;  // not owned
    std::function<void(Shader*)> beforeDestroy;

    // The registered shader of that name, or a new one loaded from shaderIni.
    Shader* get(const char* name, IniFile& shaderIni);
    void deleteNamed(const char* name);
    // Destroys every registered shader in list order; returns how many there were.
    int32_t deleteAll();
    // Takes the entry out of the list without destroying the shader.
    void removeNamed(const char* name);
    Shader* find(const char* name) const;
    // unapply of the current one, then apply of s; nothing when s is current.
    void set(Shader* s);
    // One console line per name; returns the count.
    int32_t list() const;
    // load of every shader in list order; returns how many were visited.
    int32_t reload(IniFile& shaderIni);
    void animate();

    // Clears the stages and programs that point at an object about to die.
    void forgetTexture(const Texture* t);
    void forgetVertexProgram(const VertexProgram* v);

    int32_t size() const { return shaders_.size(); }
    template <class F>
    void forEach(F f) const {
        shaders_.forEach(f);
    }

private:
    void destroy(std::unique_ptr<Shader> s);

    Registry<Shader> shaders_;
    std::vector<std::unique_ptr<Shader>> detached_;
};

}  // namespace nv
