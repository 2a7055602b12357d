#pragma once
// The pencil-hatching set-up every application on the engine shares: the
// generated 3D hatching texture, made from levels built ahead on another
// thread (HatchLevels.h) or generated on the spot, and put into stage 0 of
// the shader "Hatching" (again after every reload of the shader scripts,
// which reset the stages); the level rule comes from section Hatching of
// ini/nivora2.ini. Without 3D textures nothing is made and the stage keeps
// the texture its script names.
#include "hatching/HatchTexture.h"
#include "hatching/ToneLevels.h"

#include <cstdint>
#include <memory>

namespace nv {

class Engine;

// The engine as the pencil applications start it: their data archive (the
// file `archive` in the data directory, named as given when that is the
// current directory) with the build's password, Engine::init, a white page
// cleared with depth and stencil every frame, 1 MiB of vertex memory.
void startPencilEngine(Engine& engine, const char* archive);

// The hatching texture's size: slice width and height, slices, candidates per stroke.
constexpr uint32_t kHatchSize = 256, kHatchSlices = 128, kHatchCandidates = 5;

// The `levels` setting of section Hatching in <directory>\ini\nivora2.ini;
// the shipped rule when the setting is missing or not understood.
LevelRule hatchingLevelRule(const char* directory);

// The `anisotropy` setting of the same section: the most anisotropy the
// hatching texture is sampled with, 1 (off) when missing, below 1 or not a number.
float hatchingAnisotropy(const char* directory);

// Makes `texture` (replacing one held) with trilinear sampling. early:
// levels made ahead, or null to generate them here; earlyUsed (may be null)
// says whether they were used. uploaded: a name that early's levels were
// already uploaded into on a loading thread's context (uploadHatchLevelsHere),
// taken instead of uploading them again; 0 for none. anisotropy above 1 is
// used where the driver has anisotropic filtering, cut to its most. True
// when the texture was made.
bool makeHatchingTexture(std::unique_ptr<HatchTexture>& texture, LevelRule rule, const HatchLevels* early,
                         bool* earlyUsed = nullptr, float anisotropy = 1.0f, GLuint uploaded = 0);

// The texture into stage 0 of the engine's "Hatching" shader, when both exist.
void attachHatchingTexture(Engine& engine, HatchTexture* texture);

// Lets go of the texture: the shader outlives it (the registry is emptied
// later, by the engine), so it forgets the texture first.
void detachHatching(Engine& engine, std::unique_ptr<HatchTexture>& texture);

}  // namespace nv
