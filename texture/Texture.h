#pragma once
// Texture objects: one OpenGL texture name with the sampling settings it was
// made with, the size of its image and the names it is registered and
// reloaded under. Images come from uncompressed 24/32-bit TGA files (disk or
// data archive) or from BMP files; the whole mipmap chain is built on upload.
//
// A Texture owns its GL name. It does not register itself: the registry
// (texture/TextureRegistry.h) owns textures, shader stages only point at them.
// Canvas textures and 3D textures derive from it (hatching/Canvas.h,
// hatching/HatchTexture.h).
#include "core/gl.h"

#include <cstdint>

namespace nv {

class Texture {
public:
    Texture() = default;
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    virtual void bind();
    // Does nothing for every texture class; kept as the registry's switch hook.
    virtual void unbind();
    // One BMP file from disk, RGB. False (nothing logged) when it cannot be read.
    virtual bool loadBmp(const char* file);
    // Colour from one BMP, alpha from the red channel of another; same sizes.
    virtual bool loadBmpWithAlpha(const char* colourFile, const char* alphaFile);
    // Uncompressed 24/32-bit TGA; an empty archive name reads from disk.
    virtual bool loadTga(const char* file, const char* archive, const char* password);
    // Deletes the GL texture and loads `path` again through loadTga.
    virtual bool reload(const char* archive, const char* password);

    const char* registryName() const { return name; }

    // Copies into name / path, cut to fit.
    void setName(const char* text);
    void setPath(const char* text);

    uint32_t glName = 0;  // 0: no GL texture
    GLenum magFilter = GL_LINEAR;
    GLenum minFilter = GL_LINEAR_MIPMAP_NEAREST;
    GLenum wrapS = GL_REPEAT;
    GLenum wrapT = GL_REPEAT;
    uint32_t height = 0;
    uint32_t width = 0;
    GLenum target = GL_TEXTURE_2D;
    bool hasAlpha = false;
    char name[255] = {};
    char path[256] = {};

protected:
    // A new GL name (the earlier one released), then bindWithParameters.
    void createGlName(GLenum glTarget);
    // Binds glName to glTarget and sets the filters and the s and t wrap modes.
    void bindWithParameters(GLenum glTarget);
    // createGlName for GL_TEXTURE_2D, then gluBuild2DMipmaps.
    void uploadMipmapped(GLint internalFormat, uint32_t w, uint32_t h, GLenum format,
                         const uint8_t* pixels);
    // Deletes the GL name, if any.
    void releaseGlName();
};

}  // namespace nv
