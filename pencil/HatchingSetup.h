#pragma once
// The pencil-hatching set-up every application on the engine shares: the
// generated 3D hatching texture put into stage 0 of the shader "Hatching",
// with the level rule of section Hatching in ini/nivora2.ini.
//
// The levels may have been made ahead on another thread (HatchLevels.h);
// without them the texture is generated here. Without 3D textures the stage
// keeps the texture its script names.
#include "hatching/HatchTexture.h"
#include "hatching/ToneLevels.h"

#include <cstdint>
#include <memory>

namespace nv {

class Engine;

// The hatching texture's size: slice width and height, slices, candidates per stroke.
constexpr uint32_t kHatchSize = 256, kHatchSlices = 128, kHatchCandidates = 5;

// The `levels` setting of section Hatching in <directory>\ini\nivora2.ini;
// the filtered rule when the setting is missing or not understood.
LevelRule hatchingLevelRule(const char* directory);

// Makes `texture` (replacing one held) and attaches it to stage 0 of the
// engine's "Hatching" shader. early: levels made ahead, or null; earlyUsed
// (may be null) says whether they were uploaded. False when the engine has
// no "Hatching" shader (nothing made).
bool attachHatching(Engine& engine, std::unique_ptr<HatchTexture>& texture, LevelRule rule,
                    const HatchLevels* early, bool* earlyUsed = nullptr);

// Lets go of the texture: the shader outlives it (the registry is emptied
// later, by the engine), so it forgets the texture first.
void detachHatching(Engine& engine, std::unique_ptr<HatchTexture>& texture);

}  // namespace nv
