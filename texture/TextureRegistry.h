#pragma once
// The engine's textures by name: the first request loads a TGA under that
// name (from the archive the engine names), later requests get the same
// object whatever filters they ask for. The registry owns its textures,
// remembers the current one and switches with the least GL work (unbind the
// old, bind the new, nothing when it is already current).
//
// Deleting never leaves a known user with a destroyed object: the current
// texture is forgotten first, then beforeDestroy lets the engine clear every
// other pointer to it (shader stages) before it dies. Detaching (removeNamed)
// takes the object out of the list without destroying it. Textures still
// listed when the registry itself dies go without that call: the engine
// empties it with deleteAll first.
#include "texture/Texture.h"
#include "resources/Registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nv {

class TextureRegistry {
public:
    TextureRegistry() = default;
    TextureRegistry(const TextureRegistry&) = delete;
    TextureRegistry& operator=(const TextureRegistry&) = delete;

    void set(Texture* t);
    void deleteOne(Texture* t);  // nothing when t is not listed
    void deleteNamed(const char* name);
    int32_t deleteAll();  // how many were destroyed
    // Takes the entry out without destroying it: whoever points at it may go
    // on using it. The registry keeps it alive, unlisted, until it dies itself.
    void removeNamed(const char* name);
    // Loaded with the engine's archive settings; null when the file cannot be loaded.
    Texture* get(const char* name, int32_t wrapS, int32_t wrapT, int32_t magFilter, int32_t minFilter);
    Texture* find(const char* name) const;
    int32_t list();    // one console line per name
    int32_t reload();  // textures visited, reloaded or not
    int32_t count() const { return textures_.size(); }
    // Takes over a texture made elsewhere (it is listed under its own name).
    Texture* add(std::unique_ptr<Texture> t);

    Texture* current = nullptr;  // not owned
    std::function<void(Texture*)> beforeDestroy;

private:
    void destroy(std::unique_ptr<Texture> t);
    Registry<Texture> textures_;
    std::vector<std::unique_ptr<Texture>> detached_;
};

}  // namespace nv
