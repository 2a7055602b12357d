#pragma once
// The filtered level rule's averaging of a black-and-white level (every
// texel paper or black, as the tone canvases are) into the level below,
// from row bitmaps: HatchLevels.cpp's kernel, here for its tests.
//
// darker and lighter: the black bits (bit b of word w is pixel 64w + b in
// row order) of slices 2j and 2j + 1 of a level sizeAbove texels square,
// sizeAbove a multiple of 64. out: slice j of the level below, one grey
// byte per texel, the rounded mean (sum + 4) / 8 of the eight texels above it. The
// portable and the SSSE3 versions give the same bytes; filterBits picks one.
#include <cstdint>

namespace nv {
namespace levelfilter {

void filterBits(const uint64_t* darker, const uint64_t* lighter, uint32_t sizeAbove, uint8_t* out);
void filterBitsPortable(const uint64_t* darker, const uint64_t* lighter, uint32_t sizeAbove,
                        uint8_t* out);
// False, with nothing written, where the processor lacks SSSE3.
bool filterBitsSsse3(const uint64_t* darker, const uint64_t* lighter, uint32_t sizeAbove, uint8_t* out);

}  // namespace levelfilter
}  // namespace nv
