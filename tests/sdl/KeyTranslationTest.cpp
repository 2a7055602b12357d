#include "platform/sdl/SdlPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nv {
namespace {

struct KeyCase {
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    int vk;
};

TEST(KeyTranslation, SdlKeysBecomeVirtualKeyCodes) {
    const KeyCase cases[] = {
        // Letters follow the layout's own letter (an AZERTY "a" sits on the Q key).
        {SDL_SCANCODE_A, SDLK_a, 'A'},
        {SDL_SCANCODE_Q, SDLK_a, 'A'},
        {SDL_SCANCODE_Z, SDLK_z, 'Z'},
        // The digit row goes by position, whatever the layout prints on it.
        {SDL_SCANCODE_1, SDLK_AMPERSAND, '1'},
        {SDL_SCANCODE_9, SDLK_9, '9'},
        {SDL_SCANCODE_0, SDLK_0, '0'},
        {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 222},
        {SDL_SCANCODE_MINUS, SDLK_MINUS, 219},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 187},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 107},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 109},
        {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, 111},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 110},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 16},
        {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 16},
        {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 17},
        {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 17},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 13},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 13},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 8},
        {SDL_SCANCODE_TAB, SDLK_TAB, 9},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, 32},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 27},
        {SDL_SCANCODE_F3, SDLK_F3, 114},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 37},
        {SDL_SCANCODE_UP, SDLK_UP, 38},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 39},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, 40},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 33},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 34},
        {SDL_SCANCODE_F10, SDLK_F10, 121},
        {SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 0},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(translateKey(c.scancode, c.keycode), c.vk) << SDL_GetScancodeName(c.scancode);
}

// The BMP loader reads only regular files and never waits on a FIFO.
TEST(SdlBmp, RefusesWhatIsNotARegularFile) {
    char tmpl[] = "/tmp/nv_sdl_bmp_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(::mkfifo((dir + "/fifo.bmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir + "/folder.bmp").c_str(), 0700), 0);
    SdlPlatform sdl;
    for (const char* name : {"/fifo.bmp", "/folder.bmp", "/missing.bmp"}) {
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        EXPECT_FALSE(sdl.loadBmp((dir + name).c_str(), w, h, rgb)) << name;
    }
    // A real one still loads: 1 x 1, 24 bits.
    const uint8_t bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                           1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           10, 20, 30, 0};
    FILE* f = std::fopen((dir + "/one.bmp").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bmp, 1, sizeof bmp, f);
    std::fclose(f);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(sdl.loadBmp((dir + "/one.bmp").c_str(), w, h, rgb));
    EXPECT_EQ(rgb, (std::vector<uint8_t>{30, 20, 10}));
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Alt alone makes system keys (the window's menu keys); Control with Alt is
// AltGr and types, including the two modifier keys themselves.
TEST(KeyTranslation, ControlWithAltTypesWhileAltAloneStaysASystemKey) {
    const struct {
        int vk;
        Uint16 mod;
        bool system;
    } cases[] = {
        {'5', KMOD_NONE, false},
        {'5', KMOD_LCTRL, false},
        {'5', KMOD_LALT, true},
        {'5', KMOD_RALT, true},
        {'5', KMOD_LCTRL | KMOD_LALT, false},
        {'5', KMOD_RCTRL | KMOD_RALT, false},
        {'5', KMOD_LCTRL | KMOD_RALT | KMOD_SHIFT, false},
        {'A', KMOD_LALT | KMOD_SHIFT, true},
        {18, KMOD_NONE, true},         // Alt pressed first
        {18, KMOD_LCTRL, false},       // Alt pressed while Control is down
        {17, KMOD_LALT, false},        // Control pressed while Alt is down
        {121, KMOD_NONE, true},        // F10
        {121, KMOD_LCTRL | KMOD_LALT, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSystemKey(c.vk, c.mod), c.system) << c.vk << " mod " << c.mod;
}

}  // namespace
}  // namespace nv
