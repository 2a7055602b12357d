#include "texture/Texture.h"

#include "app/Log.h"
#include "core/EngineContext.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "resources/MemFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nv {

namespace {

constexpr uint32_t kTgaHeaderSize = 18;
// Room after the pixels for an image ID, a TGA 2.0 extension area and footer.
constexpr uint64_t kTgaSlack = 64u << 10;

// The largest 2D texture the GL reports (asked once, and only for an image
// wider or taller than every GL takes; without an answer the format's own
// 65535).
uint64_t largestTextureSide() {
    static const uint64_t side = [] {
        GLint reported = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &reported);
        return reported > 0 ? uint64_t(reported) : uint64_t(65535);
    }();
    return side;
}

// What the header's size fields allow. A header this loader refuses allows
// only a small file (read, then refused as before); an image larger than the
// GL's largest texture allows none.
uint64_t tgaSizeAllowedBy(const uint8_t* h, uint64_t size) {
    const uint64_t w = h[12] + 256u * h[13], height = h[14] + 256u * h[15];
    if (h[2] != 2 || (h[16] != 24 && h[16] != 32) || w == 0 || height == 0)
        return kTgaHeaderSize + kTgaSlack;
    const uint64_t image = kTgaHeaderSize + w * height * (h[16] / 8u);
    if (size >= image && (w > 1024 || height > 1024) && std::max(w, height) > largestTextureSide()) return 0;
    return image + kTgaSlack;
}

// Files are looked at through their header before they are read.
FileBound tgaBound() {
    FileBound b;
    b.maxSize = kTgaHeaderSize + 65535ull * 65535ull * 4u + kTgaSlack;
    b.headerSize = kTgaHeaderSize;
    b.sizeAllowedBy = tgaSizeAllowedBy;
    return b;
}

}  // namespace

Texture::~Texture() { releaseGlName(); }

void Texture::bind() { glBindTexture(GL_TEXTURE_2D, glName); }

void Texture::unbind() {}

void Texture::setName(const char* text) { copyCut(name, sizeof name, text); }

void Texture::setPath(const char* text) { copyCut(path, sizeof path, text); }

void Texture::releaseGlName() {
    if (glName != 0) {
        // Without a context the name died with it.
        const EngineContext* e = engineContext();
        GLuint n = glName;
        if (!e || e->gl.hasContext()) glDeleteTextures(1, &n);
        glName = 0;
    }
}

void Texture::createGlName(GLenum glTarget) {
    // A load on a loaded texture must not leak its earlier name.
    releaseGlName();
    GLuint n = 0;
    glGenTextures(1, &n);
    glName = n;
    bindWithParameters(glTarget);
}

void Texture::bindWithParameters(GLenum glTarget) {
    glBindTexture(glTarget, glName);
    glTexParameteri(glTarget, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glTexParameteri(glTarget, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glTexParameteri(glTarget, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrapS));
    glTexParameteri(glTarget, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
}

void Texture::uploadMipmapped(GLint internalFormat, uint32_t w, uint32_t h, GLenum format,
                              const uint8_t* pixels) {
    createGlName(GL_TEXTURE_2D);
    gluBuild2DMipmaps(GL_TEXTURE_2D, internalFormat, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                      format, GL_UNSIGNED_BYTE, pixels);
}

bool Texture::loadTga(const char* file, const char* archive, const char* password) {
    if (!file) file = "";
    MemFile mf;
    auto refuse = [&]() {
        mf.release();
        logLine("## cannot open file <%s> ##\n", file);
        return false;
    };
    if (!mf.open(file, archive ? archive : "", password ? password : "", tgaBound())) {
        const unsigned long long refused = mf.refusedSize;
        refuse();
        if (refused) {
            logLine("## <%s> refused: %llu bytes, more than a texture of its header holds ##\n", file, refused);
            if (EngineContext* e = engineContext())
                e->print("> texture '%s' refused: %llu bytes, more than it can hold", file, refused);
        }
        return false;
    }

    const uint8_t* header = nullptr;
    if (!mf.take(&header, kTgaHeaderSize)) return refuse();
    const uint8_t type = header[2];
    const uint8_t depth = header[16];
    if (type != 2 || (depth != 24 && depth != 32)) return refuse();

    width = header[12] + 256u * header[13];
    height = header[14] + 256u * header[15];
    hasAlpha = depth == 32;
    if (width == 0 || height == 0) return refuse();

    // At most 65535^2 * 4 bytes: fits 64 bits, not always 32.
    const uint32_t bpp = depth / 8u;
    const uint64_t blockSize = static_cast<uint64_t>(width) * height * bpp;
    if (blockSize > mf.size - mf.cursor) return refuse();
    const uint8_t* block = nullptr;
    if (!mf.take(&block, static_cast<uint32_t>(blockSize))) return refuse();

    // The swap is done in the file buffer itself.
    uint8_t* px = mf.data + (block - mf.data);
    for (uint64_t i = 0; i < blockSize; i += bpp) {
        uint8_t t = px[i];
        px[i] = px[i + 2];
        px[i + 2] = t;
    }

    if (hasAlpha) uploadMipmapped(GL_RGBA8, width, height, GL_RGBA, px);
    else uploadMipmapped(GL_RGB, width, height, GL_RGB, px);

    if (name[0] == '\0') setName(file);
    // The file may be the texture's own path (a reload): copy through a temporary.
    char fileCopy[sizeof path];
    copyCut(fileCopy, sizeof fileCopy, file);
    std::memcpy(path, fileCopy, sizeof path);
    mf.release();
    return true;
}

bool Texture::loadBmp(const char* file) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!file || !platform().loadBmp(file, w, h, rgb)) return false;
    if (w <= 0 || h <= 0 || rgb.size() < static_cast<size_t>(w) * static_cast<size_t>(h) * 3u)
        return false;
    uploadMipmapped(GL_RGB8, static_cast<uint32_t>(w), static_cast<uint32_t>(h), GL_RGB, rgb.data());
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    setName(file);
    return true;
}

bool Texture::loadBmpWithAlpha(const char* colourFile, const char* alphaFile) {
    if (!colourFile || !alphaFile) return false;
    int aw = 0, ah = 0;
    std::vector<uint8_t> alpha;
    if (!platform().loadBmp(alphaFile, aw, ah, alpha)) return false;
    if (aw <= 0 || ah <= 0) return false;
    const size_t pixels = static_cast<size_t>(aw) * static_cast<size_t>(ah);
    if (alpha.size() < pixels * 3u) return false;
    std::vector<uint8_t> rgba(pixels * 4u);
    for (size_t i = 0; i < pixels; ++i) rgba[i * 4 + 3] = alpha[i * 3];
    alpha.clear();
    alpha.shrink_to_fit();

    int cw = 0, ch = 0;
    std::vector<uint8_t> colour;
    if (!platform().loadBmp(colourFile, cw, ch, colour)) return false;
    // The two images must match pixel for pixel.
    if (cw != aw || ch != ah || colour.size() < pixels * 3u) return false;
    for (size_t i = 0; i < pixels; ++i) {
        rgba[i * 4 + 0] = colour[i * 3 + 0];
        rgba[i * 4 + 1] = colour[i * 3 + 1];
        rgba[i * 4 + 2] = colour[i * 3 + 2];
    }
    uploadMipmapped(GL_RGBA8, static_cast<uint32_t>(cw), static_cast<uint32_t>(ch), GL_RGBA,
                    rgba.data());
    width = static_cast<uint32_t>(cw);
    height = static_cast<uint32_t>(ch);
    hasAlpha = true;
    setName(colourFile);
    return true;
}

bool Texture::reload(const char* archive, const char* password) {
    if (glName == 0) return false;
    releaseGlName();
    return loadTga(path, archive, password);
}

}  // namespace nv
