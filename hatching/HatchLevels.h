#pragma once
// The hatching texture's level images, made on the CPU: every mip level of
// the tone series as the bytes glTexImage3D takes (one grey byte per texel,
// 0 black to 255 paper, slice after slice, slice 0 the darkest), level 0
// the largest. HatchTexture uploads them as a one-channel texture.
//
// buildHatchLevels with a canvas selector makes no GL call and may run on
// any thread, one call at a time: it draws from the stroke generator (see
// Canvas.h), whose state it leaves as a generation on the rendering thread
// would. For large textures it builds slices on helper threads of its own
// while it draws (one, or up to three under the level rules when the caller
// may use more than two processors; each started on another processor than
// its creator's), joined before it returns. The overload with canvases of the caller's
// creates them, and a canvas's create generates a GL name: that one belongs
// on the GL thread.
//
// The slices of each level follow a level rule (ToneLevels.h); without one,
// the thinned rule: level L takes every 2^L-th tone.
#include "hatching/ToneLevels.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

class ToneCanvas;

struct HatchLevel {
    uint32_t size = 0;   // slice width and height
    uint32_t depth = 0;  // slices
    uint8_t* pixels = nullptr;
    size_t sliceBytes() const { return size_t(size) * size; }  // a byte per texel
    size_t bytes() const { return sliceBytes() * depth; }
    uint8_t* slice(uint32_t j) const { return pixels + sliceBytes() * j; }
};

// Owns the bytes of every level, in one block; movable, not copyable.
class HatchLevels {
public:
    HatchLevels() = default;
    HatchLevels(HatchLevels&&) noexcept = default;
    HatchLevels& operator=(HatchLevels&&) noexcept = default;
    ~HatchLevels();

    // size x size x depth at level 0, with the full chain of levels below;
    // the pixels are left undefined. False (and empty) when out of memory.
    bool allocate(uint32_t size, uint32_t depth);
    // The same levels seen in place in the open file fd, packed level after
    // level from offset on (no gaps), through a private mapping of it: no
    // memory of the process's is taken or written until the pixels are, and
    // the file may be closed afterwards. False (and empty) when the file is
    // shorter or cannot be mapped.
    bool mapPacked(int fd, uint64_t offset, uint32_t size, uint32_t depth);
    // The bytes of every level, as mapPacked takes them.
    static uint64_t packedBytes(uint32_t size, uint32_t depth);
    void clear();
    bool empty() const { return levels.empty(); }

    uint32_t size = 0;
    uint32_t depth = 0;
    std::vector<HatchLevel> levels;  // level 0 first

private:
    struct Release {
        Release() : mapped(0) {}
        explicit Release(size_t length) : mapped(length) {}
        size_t mapped;  // a mapping's length; 0: from the allocator
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Release> block_;
};

// The arguments HatchTexture::generate accepts: size a power of two up to
// 16384, depth a power of two with 2 <= depth <= size, candidates >= 1.
bool hatchArgumentsFit(uint32_t size, uint32_t depth, uint32_t candidates);

// Selectors of the canvases that draw the tones.
constexpr uint32_t kPencilCanvases = 0;  // pencil strokes
constexpr uint32_t kBlankCanvases = 1;   // plain white tones

// canvases: one of the selectors above. False, with out empty and nothing drawn from the stroke
// generator, when an argument is out of range or the selector unknown.
bool buildHatchLevels(uint32_t size, uint32_t depth, uint32_t candidates, uint32_t canvases,
                      HatchLevels& out);
bool buildHatchLevels(uint32_t size, uint32_t depth, uint32_t candidates, uint32_t canvases,
                      LevelRule rule, HatchLevels& out);
// The same with the number of processors the build may count on given (the
// one above passes availableProcessors()): with one, no helper (level 0 is
// built after the strokes), with 3 or more level 0 is shared by two helpers,
// with 4 or more by three. The bytes never depend on it.
bool buildHatchLevels(uint32_t size, uint32_t depth, uint32_t candidates, uint32_t canvases,
                      LevelRule rule, HatchLevels& out, uint32_t processors);

// The processors the calling thread may run on (at least 1).
uint32_t availableProcessors();

// The same through depth tone canvases of the caller's, constructed but not
// created: they are created, drawn and their pixels freed; the caller keeps
// (and destroys) the canvas objects; a texel's byte is the mean of its
// canvas pixel's red, green and blue. Defined with HatchTexture (it needs GL).
bool buildHatchLevels(uint32_t size, uint32_t depth, uint32_t candidates,
                      std::vector<std::unique_ptr<ToneCanvas>>& canvases, HatchLevels& out);
bool buildHatchLevels(uint32_t size, uint32_t depth, uint32_t candidates,
                      std::vector<std::unique_ptr<ToneCanvas>>& canvases, LevelRule rule,
                      HatchLevels& out);

// The strokes rule's last step, once every level is built by its plan:
// each averaged slice of the levels below level 0 made black and white
// again at its tone (ToneLevels.h).
void thresholdStrokeLevels(HatchLevels& levels);

// Slice j of level L when its plan's source is not a canvas: paper, a flat
// grey, or the average of level L - 1, which must be built already.
void fillSliceFromPlan(const HatchLevels& levels, uint32_t L, uint32_t j, const SliceSource& s);

}  // namespace nv
