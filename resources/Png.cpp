#include "resources/Png.h"

#include "platform/AtomicFile.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace nv {
namespace {

bool refuse(std::string* problem, const std::string& text) {
    if (problem) *problem = text;
    return false;
}

}  // namespace

bool writePng(const char* path, uint32_t width, uint32_t height, uint32_t channels,
              const uint8_t* pixels, const PngWriteOptions& options, std::string* problem) {
    if (!path || !*path) return refuse(problem, "no file name");
    if (width == 0 || height == 0 || !pixels) return refuse(problem, "empty image");
    if (channels != 1 && channels != 3 && channels != 4)
        return refuse(problem, "unsupported pixel format");
    // libpng takes the row stride as a signed 32-bit count of components.
    if (uint64_t(width) * channels > uint64_t(std::numeric_limits<int32_t>::max()) ||
        width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return refuse(problem, "image too large");

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    if (options.fast) image.flags |= PNG_IMAGE_FLAG_FAST;
    const int32_t stride = static_cast<int32_t>(width * channels);
    const int32_t rowStride = options.bottomUp ? -stride : stride;
    // Encoded in memory first, then written whole: a failed write leaves no
    // partial picture and keeps an earlier one.
    png_alloc_size_t length = 0;
    int ok = png_image_write_to_memory(&image, nullptr, &length, 0, pixels, rowStride, nullptr);
    std::vector<uint8_t> encoded;
    if (ok) {
        encoded.resize(length);
        ok = png_image_write_to_memory(&image, encoded.data(), &length, 0, pixels, rowStride, nullptr);
    }
    std::string why = ok ? std::string() : std::string(image.message);
    png_image_free(&image);
    if (!ok) return refuse(problem, why);
    // "exclusive": created here or not at all, so an existing file is never replaced.
    if (!writeFileAtomically(path, encoded.data(), length, &why, options.exclusive))
        return refuse(problem, why == std::strerror(EEXIST) ? "file exists" : why);
    if (problem) problem->clear();
    return true;
}

bool readPngRgb(const char* path, PngImage& out, std::string* problem) {
    out = PngImage();
    if (!path || !*path) return refuse(problem, "no file name");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::string why = image.message;
        png_image_free(&image);
        return refuse(problem, why);
    }
    image.format = PNG_FORMAT_RGB;
    const size_t bytes = PNG_IMAGE_SIZE(image);
    std::vector<uint8_t> pixels(bytes);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return refuse(problem, why);
    }
    out.width = image.width;
    out.height = image.height;
    out.channels = 3;
    out.pixels = std::move(pixels);
    png_image_free(&image);
    if (problem) problem->clear();
    return true;
}

}  // namespace nv
