#include "platform/sdl/SdlPlatform.h"

#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace nv {
namespace {

TEST(SdlBmpLoader, GivesRgbRowsBottomRowFirst) {
    TempDir dir;
    // 2 x 2: top row red, green; bottom row blue, white.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 24, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(s, nullptr);
    const uint8_t top[6] = {255, 0, 0, 0, 255, 0};
    const uint8_t bottom[6] = {0, 0, 255, 255, 255, 255};
    std::memcpy(s->pixels, top, 6);
    std::memcpy(static_cast<uint8_t*>(s->pixels) + s->pitch, bottom, 6);
    ASSERT_EQ(SDL_SaveBMP(s, "Pic.bmp"), 0);
    SDL_FreeSurface(s);

    SdlPlatform p;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(p.loadBmp("pic.BMP", w, h, rgb));  // through the path helper
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0}));
    EXPECT_FALSE(p.loadBmp("missing.bmp", w, h, rgb));
}

// Only regular files are read, and a FIFO never makes the loader wait.
TEST(SdlBmpLoader, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo("fifo.bmp", 0600), 0);
    ASSERT_EQ(::mkdir("folder.bmp", 0700), 0);
    ASSERT_EQ(::symlink("/dev/zero", "zero.bmp"), 0);
    SdlPlatform p;
    for (const char* name : {"fifo.bmp", "folder.bmp", "zero.bmp"}) {
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        EXPECT_FALSE(p.loadBmp(name, w, h, rgb)) << name;
    }
}

}  // namespace
}  // namespace nv
