#include "viewer/GifWriter.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

namespace nv {

namespace {
GifFileType* gif(void* p) { return static_cast<GifFileType*>(p); }
std::string reason(int code) {
    const char* s = GifErrorString(code);
    return s ? s : "GIF write error";
}
}  // namespace

GifWriter::~GifWriter() { abandon(); }

void GifWriter::abandon() {
    if (!file_) return;
    int error = 0;
    EGifCloseFile(gif(file_), &error);
    file_ = nullptr;
    std::remove(path_.c_str());
}

bool GifWriter::open(const std::string& path, int width, int height, int delay, std::string& problem) {
    abandon();
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        problem = "a GIF is at most 65535 pixels wide and high";
        return false;
    }
    // Opened here, so the file gets the usual permissions (the umask's).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        problem = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    int error = 0;
    GifFileType* g = EGifOpenFileHandle(fd, &error);  // owns fd from here on success
    if (!g) {
        ::close(fd);
        problem = "cannot create the file: " + reason(error);
        std::remove(path.c_str());
        return false;
    }
    file_ = g;
    path_ = path;
    width_ = width;
    height_ = height;
    delay_ = delay;
    line_.resize(static_cast<size_t>(width));
    ColorMapObject* greys = GifMakeMapObject(256, nullptr);
    if (!greys) {
        problem = "out of memory";
        abandon();
        return false;
    }
    for (int i = 0; i < 256; ++i) {
        greys->Colors[i].Red = greys->Colors[i].Green = greys->Colors[i].Blue = static_cast<GifByteType>(i);
    }
    EGifSetGifVersion(g, true);
    const int put = EGifPutScreenDesc(g, width, height, 8, 255, greys);
    GifFreeMapObject(greys);
    // The application extension that makes viewers loop: NETSCAPE2.0, 0 = forever.
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (put == GIF_ERROR || EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(g, sizeof app, app) == GIF_ERROR ||
        EGifPutExtensionBlock(g, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(g) == GIF_ERROR) {
        problem = reason(g->Error);
        abandon();
        return false;
    }
    return true;
}

bool GifWriter::add(const uint8_t* rgb, std::string& problem) {
    if (!file_ || !rgb) {
        problem = "no GIF open";
        return false;
    }
    GifFileType* g = gif(file_);
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delay_;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_ERROR ||
        EGifPutImageDesc(g, 0, 0, width_, height_, false, nullptr) == GIF_ERROR) {
        problem = reason(g->Error);
        abandon();
        return false;
    }
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = rgb + static_cast<size_t>(y) * static_cast<size_t>(width_) * 3;
        for (int x = 0; x < width_; ++x, p += 3)
            line_[static_cast<size_t>(x)] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        if (EGifPutLine(g, line_.data(), width_) == GIF_ERROR) {
            problem = reason(g->Error);
            abandon();
            return false;
        }
    }
    return true;
}

bool GifWriter::close(std::string& problem) {
    if (!file_) {
        problem = "no GIF open";
        return false;
    }
    int error = 0;
    const int r = EGifCloseFile(gif(file_), &error);
    file_ = nullptr;
    if (r == GIF_ERROR) {
        problem = reason(error);
        std::remove(path_.c_str());
        return false;
    }
    return true;
}

}  // namespace nv
