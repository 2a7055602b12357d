#pragma once
// nvtam's pictures of the tonal art map: the hatching texture exactly as the
// engine generates and uploads it (hatching/HatchLevels.h), cut into the
// images a user can look at.
//
// Tone t (0 the darkest, depth - 1 the lightest) at level L is the slice the
// texture holds for it there: level L has depth >> L slices (at least one),
// so tone t falls in slice t >> L, whichever rule filled the slices. Images
// are 8-bit grey, rows top first, the bytes of the texture unchanged. This module builds pictures in memory
// and writes PNG files; it makes no GL call.
#include "hatching/HatchLevels.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct TamImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> grey;  // a byte per pixel
};

// The slice of level L that tone t samples.
uint32_t sliceOfTone(const HatchLevels& levels, uint32_t tone, uint32_t level);

// Bytes of tone t at level L (size >> L square, a byte per texel), pointing
// into levels.
const uint8_t* tonePixels(const HatchLevels& levels, uint32_t tone, uint32_t level);

// Fraction of the pixels that are not pure white, as the stroke chooser
// counts coverage.
double toneCoverage(const HatchLevels& levels, uint32_t tone, uint32_t level);

// The contact sheet: one column per tone in the given order (darkest first
// for an ascending list), one row per level, level 0 at the top; each image
// at its own size in the top-left corner of its cell, cells kGap apart on a
// grey ground.
constexpr uint32_t kSheetGap = 4;
constexpr uint8_t kSheetGround = 160;
TamImage contactSheet(const HatchLevels& levels, const std::vector<uint32_t>& tones);

// "tone,level,coverage" and one line per tone and level, every tone of the
// texture, coverage with six decimals.
std::string coverageCsv(const HatchLevels& levels);

// Parses "all", or a comma-separated list of tones and ranges ("0,8,16-20");
// false with the reason for anything else or a tone not below depth.
bool parseTones(const std::string& text, uint32_t depth, std::vector<uint32_t>& out,
                std::string& problem);

}  // namespace nv
