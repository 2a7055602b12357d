#pragma once
// 3D textures, and the hatching texture: a series of tone slices drawn with
// pencil strokes, slice 0 the darkest, the last slice a single stroke on
// white, each darker slice holding every stroke of the lighter ones, uploaded
// with its full mip chain as one 3D texture (s and t repeat over the surface,
// r picks the tone and is clamped to the ends of the range).
//
// Generation runs once at start-up and needs the glTexImage3D entry point;
// without it nothing is generated and the missing entry point is never called.
// It is the CPU step of HatchLevels.h followed by the upload below, which
// may also be handed levels made earlier on another thread.
#include "hatching/Canvas.h"
#include "hatching/HatchLevels.h"
#include "texture/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

class Texture3D : public Texture {
public:
    Texture3D() { target = GL_TEXTURE_3D; }
    void bind() override;
    // Tones from darkest at the left edge to lightest at the right, the
    // pattern repeated `repeat` times; for the 2D overlay.
    virtual void drawPreview(float repeat);

    uint32_t depth = 0;
    GLenum wrapR = GL_CLAMP;
    uint32_t levelCount = 0;
};

class HatchTexture : public Texture3D {
public:
    // Selectors for generate's canvases argument (hatching/HatchLevels.h).
    static constexpr uint32_t kPencilCanvases = nv::kPencilCanvases;
    static constexpr uint32_t kBlankCanvases = nv::kBlankCanvases;

    HatchTexture() { wrapR = GL_CLAMP_TO_EDGE; }

    // size: slice width and height, a power of two; depth: slices, a power
    // of two with 2 <= depth <= size; candidates: tried per stroke (>= 1).
    // False, with nothing generated and no GL call, when an argument is out
    // of range, the selector is unknown or glTexImage3D is missing.
    virtual bool generate(uint32_t size, uint32_t depth, uint32_t candidates, uint32_t canvases);
    // The same with depth tone canvases of the caller's, constructed but not
    // created; they are destroyed when generation ends.
    bool generate(uint32_t size, uint32_t depth, uint32_t candidates,
                  std::vector<std::unique_ptr<ToneCanvas>> canvases);

    // A new GL name, its sampling parameters, then one glTexImage3D per
    // level (GL_LUMINANCE8, the levels' one byte per texel). False, with no GL call, when glTexImage3D is missing
    // or the levels are empty or not a full chain. The levels stay the caller's.
    bool upload(const HatchLevels& levels);
    // Takes a name that uploadHatchLevelsHere filled, on another context
    // sharing this one's objects, with levels of this size and depth: the
    // texture is then as upload() leaves it, sampling parameters set here
    // (the name bound to GL_TEXTURE_3D). False, with the name deleted, where
    // upload() would make nothing (no glTexImage3D) or the shape is not one.
    bool adopt(GLuint name, uint32_t size, uint32_t depth);

    // How generate builds the levels from the tone series (ToneLevels.h).
    LevelRule levelRule = LevelRule::Thinned;
    // The most anisotropy the sampler may use (GL_EXT_texture_filter_anisotropic,
    // which the caller checks); at 1, the default, the parameter is not set.
    float anisotropy = 1.0f;

private:
    bool argumentsFit(uint32_t size, uint32_t depth, uint32_t candidates) const;
    // The shape, a name (a new one, or `taken`) bound and every sampling parameter set.
    void beginUpload(uint32_t size, uint32_t depth, GLuint taken = 0);
};

// The levels' images as upload() gives them, into a new name on the GL
// context current on the calling thread (one sharing the engine's objects,
// on a loading thread), through GL's own entry points only: no engine state
// is read or written. The chain's length is named before level 0, as upload
// does; the name is unbound afterwards and glFinish called, so that the
// engine's context may use it once the caller hands it over. texImage3D: the
// entry point to use. 0 (no GL call) when it is missing or the levels are
// empty or not a full chain.
GLuint uploadHatchLevelsHere(const HatchLevels& levels, PFNGLTEXIMAGE3DPROC texImage3D);

}  // namespace nv
