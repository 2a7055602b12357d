#pragma once
// The pencil hatching levels kept between runs. Generating them keeps a
// processor busy for about a tenth of a second at every start; reading them
// back takes a few milliseconds. An entry holds the levels one build of the
// program made for one set of arguments from one state of the stroke
// generator, and the generator's state after them, so that a run that reads
// them goes on exactly as one that made them.
//
// An entry is a header (magic, the key as text, the levels' length, a
// CRC-32 of them and of the state after, that state) and then every
// level's bytes, level 0 first. One that does not check out in every field
// (another build's, cut short, edited) is made again and replaced;
// something other than a regular file in its place is left alone. Entries
// are written under a temporary name and renamed, so a reader never sees
// half of one. Each program keeps one entry, named after it, so a new
// build replaces its old one.
#include "hatching/HatchLevels.h"

#include <cstdint>
#include <string>

namespace nv {

struct HatchingCache {
    std::string folder;   // empty: nothing is kept
    std::string name;     // the entry's file name in folder
    std::string buildId;  // empty: nothing is kept (no build to tell entries apart)
    bool enabled() const { return !folder.empty() && !name.empty() && !buildId.empty(); }
    std::string entryPath() const { return folder + "/" + name; }
};

// The running program's: cacheDirectory(), "<program name>-hatching.nvh", programBuildId().
HatchingCache programHatchingCache();

// buildHatchLevels(size, depth, candidates, canvases, rule, out, processors)
// through the cache: read from its entry when that matches, otherwise made
// and stored (a failure to store is not one of the build). Either way the
// levels and the stroke generator's state afterwards are the same; fromCache
// (may be null) says which way they came. Call on one thread at a time, as
// buildHatchLevels.
bool cachedHatchLevels(const HatchingCache& cache, uint32_t size, uint32_t depth, uint32_t candidates,
                       uint32_t canvases, LevelRule rule, uint32_t processors, HatchLevels& out,
                       bool* fromCache = nullptr);

}  // namespace nv
