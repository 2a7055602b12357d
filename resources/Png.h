#pragma once
// PNG files through libpng: 8-bit grey, RGB or RGBA images written from rows
// in memory (top row first, or bottom row first as glReadPixels gives them),
// and read back into 8-bit RGB for tools and tests.
//
// Nothing here draws or touches GL; failures are false results with a
// reason, never exceptions. Paths are plain file-system paths, used as given.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 3;        // 1 grey, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels;  // rows top first, width * channels bytes each
};

struct PngWriteOptions {
    bool bottomUp = false;   // the first row in memory is the image's last
    bool exclusive = false;  // refuse to replace an existing file
    bool fast = false;       // quicker, larger compression
};

// Writes width x height pixels of `channels` bytes each, rows of
// width * channels bytes. False, with the reason in problem, when the image
// is empty or too large, the file cannot be created (or exists with
// `exclusive`) or cannot be written completely. The file appears whole or
// not at all; an earlier file of that name survives a failed write.
bool writePng(const char* path, uint32_t width, uint32_t height, uint32_t channels,
              const uint8_t* pixels, const PngWriteOptions& options = PngWriteOptions(),
              std::string* problem = nullptr);

// Reads any PNG libpng reads, converted to 8-bit RGB (channels = 3).
bool readPngRgb(const char* path, PngImage& out, std::string* problem = nullptr);

}  // namespace nv
