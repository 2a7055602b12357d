#pragma once
// Animated GIF files through giflib: RGB frames of one size in grey (the
// pencil picture is grey on white), 256 levels, looping forever, each frame
// shown for the same time. Failures are false results with the reason; a
// partial file is removed.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

class GifWriter {
public:
    GifWriter() = default;
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // delay: hundredths of a second per frame.
    bool open(const std::string& path, int width, int height, int delay, std::string& problem);
    // width x height RGB pixels, top row first.
    bool add(const uint8_t* rgb, std::string& problem);
    bool close(std::string& problem);

private:
    void abandon();
    void* file_ = nullptr;  // GifFileType
    std::string path_;
    int width_ = 0, height_ = 0, delay_ = 0;
    std::vector<uint8_t> line_;
};

}  // namespace nv
