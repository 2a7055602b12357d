#include "texture/TextureRegistry.h"

#include "core/EngineContext.h"
#include "platform/Text.h"

namespace nv {

// Texture names are kept cut to their field, so queries are cut the same
// way: a longer name then finds the texture it registered.
using Key = CutName<sizeof(Texture::name)>;

void TextureRegistry::set(Texture* t) {
    if (!t || t == current) return;
    if (current) current->unbind();
    t->bind();
    current = t;
}

void TextureRegistry::destroy(std::unique_ptr<Texture> t) {
    if (!t) return;
    if (current == t.get()) current = nullptr;
    if (beforeDestroy) beforeDestroy(t.get());
    t.reset();
}

void TextureRegistry::deleteOne(Texture* t) {
    if (!t) return;
    destroy(textures_.detach(t));
}

void TextureRegistry::deleteNamed(const char* name) {
    Texture* t = find(name);
    if (t) deleteOne(t);
}

int32_t TextureRegistry::deleteAll() {
    int32_t n = 0;
    for (auto& t : textures_.detachAll()) {
        destroy(std::move(t));
        ++n;
    }
    return n;
}

void TextureRegistry::removeNamed(const char* name) {
    Texture* t = find(name);
    if (t) detached_.push_back(textures_.detach(t));
}

Texture* TextureRegistry::get(const char* name, int32_t wrapS, int32_t wrapT, int32_t magFilter,
                              int32_t minFilter) {
    if (!name) return nullptr;
    const Key key(name);
    if (Texture* t = textures_.find(key.text)) return t;
    auto t = std::make_unique<Texture>();
    t->wrapS = static_cast<GLenum>(wrapS);
    t->wrapT = static_cast<GLenum>(wrapT);
    t->magFilter = static_cast<GLenum>(magFilter);
    t->minFilter = static_cast<GLenum>(minFilter);
    EngineContext* e = engineContext();
    const char* archive = e ? e->archive_name : "";
    const char* password = e ? e->archive_password : "";
    if (!t->loadTga(key.text, archive, password)) return nullptr;
    return textures_.add(std::move(t));
}

Texture* TextureRegistry::find(const char* name) const {
    if (!name) return nullptr;
    return textures_.find(Key(name).text);
}

int32_t TextureRegistry::list() {
    EngineContext* e = engineContext();
    int32_t n = 0;
    textures_.forEach([&](Texture& t) {
        if (e) e->print("%s", t.name);
        ++n;
    });
    return n;
}

int32_t TextureRegistry::reload() {
    EngineContext* e = engineContext();
    const char* archive = e ? e->archive_name : "";
    const char* password = e ? e->archive_password : "";
    int32_t n = 0;
    textures_.forEach([&](Texture& t) {
        t.reload(archive, password);
        ++n;
    });
    return n;
}

Texture* TextureRegistry::add(std::unique_ptr<Texture> t) {
    if (!t || textures_.contains(t.get())) return nullptr;
    return textures_.add(std::move(t));
}

}  // namespace nv
