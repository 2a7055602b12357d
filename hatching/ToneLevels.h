#pragma once
// Which image each slice of each mip level of the hatching texture takes
// from the tone series (canvas c, 0 the darkest, every level of it drawn by
// the generator). A pure plan over the canvases' coverage: no pixels, no GL.
// HatchLevels.h assembles the level images from a plan.
//
// Four rules:
// - Thinned: slice j of level L is level L of canvas j << L, the last slice
//   the lightest canvas. The generator's coarse levels are darker than their
//   tone, so a texture built this way darkens as it shrinks on screen.
// - ToneMatched: slice j of a level with d slices stands for the tone
//   1 - (j + 0.5) / d, the darkness its r coordinate asks for, and takes
//   that level of the canvas whose coverage there is nearest the tone; the
//   slices still nest. The lightest slice is blank paper (no lone stroke
//   tiled into a grid on lit faces), and levels of 2 x 2 texels or fewer,
//   too small for strokes to hold a tone, are flat greys of the tone.
// - Filtered: level 0 as ToneMatched; every smaller level the average of
//   the 2 x 2 x 2 texels above it (2 x 2 once a level has one slice), the
//   lightest slice paper: the strokes of level 0 seen from farther away,
//   thin grey lines instead of the coarse levels' own strokes.
// - Strokes: planned as Filtered; the build then makes every averaged slice
//   black and white again, lightest first, each keeping the black of the
//   next lighter one and blackening its darkest other texels until its
//   share of black is its tone (Webb et al.'s thresholding, done once per
//   level on the CPU): level 0's strokes where they lie, one texel wide at
//   every level like level 0's, crisp, nested across tone, each level's
//   coverage its tone however few slices the level has.
#include <cstdint>
#include <vector>

namespace nv {

enum class LevelRule : uint8_t { Thinned, ToneMatched, Filtered, Strokes };

// The rule the program ships: its `levels` setting when that is missing or
// not one of the names, and what the tools picture unless told otherwise.
constexpr LevelRule kShippedLevelRule = LevelRule::Strokes;

// The `levels` setting: "strokes", "thinned", "tone" or "filtered" (any
// letter case). False, with out unchanged, for anything else or null.
bool parseLevelRule(const char* text, LevelRule& out);
const char* levelRuleName(LevelRule rule);

struct SliceSource {
    // Filtered: the average of the level above (see the rule).
    enum class Kind : uint8_t { Canvas, Paper, Grey, Filtered };
    Kind kind = Kind::Canvas;
    uint32_t canvas = 0;  // Canvas: the canvas index
    uint8_t grey = 255;   // Grey: the value of every byte
};

// Per level (level 0 first), per slice (0 the darkest): the slice's source.
using LevelPlan = std::vector<std::vector<SliceSource>>;

// coverage[L][c]: the share of covered pixels of canvas c at level L, for
// the full chain of a size x size series of depth canvases; coverage must
// not grow with c (darker canvases first) for the plan's canvases to nest.
// Canvas indices of a level never grow as the slice index falls. Empty when
// the table's shape does not fit size and depth.
LevelPlan planLevels(LevelRule rule, uint32_t size, uint32_t depth,
                     const std::vector<std::vector<float>>& coverage);

// The tone-matched choice of one level's slices (paper, then canvases), made
// as the canvases' coverage becomes known, lightest canvas first: a slice's
// pick is final once a darker canvas rules out every canvas beyond it, so a
// builder can take slices while darker tones are still being drawn. Fed the
// whole table at once it picks what planLevels does.
class ToneMatcher {
public:
    ToneMatcher(uint32_t slices, uint32_t depth);
    // cov[c] holds canvas c's coverage for c >= depth - known (the lightest
    // `known` canvases). Picks what it can; returns the first slice picked:
    // slices from there to the last are decided.
    uint32_t advance(const float* cov, uint32_t known);
    const std::vector<SliceSource>& slices() const { return slices_; }

private:
    std::vector<SliceSource> slices_;
    uint32_t depth_;
    uint32_t next_;  // slices from next_ on are decided
    uint32_t lighter_;
    // The slice being decided: the best canvas so far and the last examined.
    bool searching_ = false;
    uint32_t best_ = 0, at_ = 0;
    float bestGap_ = 0.0f;
};

}  // namespace nv
