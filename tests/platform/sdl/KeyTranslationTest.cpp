#include "platform/sdl/SdlPlatform.h"

#include "platform/VirtualKeys.h"

#include <gtest/gtest.h>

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
        {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, vk::Oem7},
        {SDL_SCANCODE_MINUS, SDLK_MINUS, vk::Oem4},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, vk::OemPlus},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, vk::Add},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, vk::Subtract},
        {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, vk::Divide},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, vk::Decimal},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, vk::Shift},
        {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, vk::Shift},
        {SDL_SCANCODE_LCTRL, SDLK_LCTRL, vk::Control},
        {SDL_SCANCODE_RCTRL, SDLK_RCTRL, vk::Control},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, vk::Return},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, vk::Return},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, vk::Back},
        {SDL_SCANCODE_TAB, SDLK_TAB, vk::Tab},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, vk::Space},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, vk::Escape},
        {SDL_SCANCODE_F3, SDLK_F3, vk::F3},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, vk::Left},
        {SDL_SCANCODE_UP, SDLK_UP, vk::Up},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, vk::Right},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, vk::Down},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, vk::Prior},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, vk::Next},
        {SDL_SCANCODE_F10, SDLK_F10, vk::F10},
        {SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 0},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(translateKey(c.scancode, c.keycode), c.vk) << SDL_GetScancodeName(c.scancode);
}

// Alt alone makes system keys (the window's menu keys); Control with Alt is
// AltGr and types, including the two modifier keys themselves.
TEST(KeyTranslation, ControlWithAltTypesWhileAltAloneStaysASystemKey) {
    const struct {
        int code;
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
        {vk::Menu, KMOD_NONE, true},      // Alt pressed first
        {vk::Menu, KMOD_LCTRL, false},    // Alt pressed while Control is down
        {vk::Control, KMOD_LALT, false},  // Control pressed while Alt is down
        {vk::F10, KMOD_NONE, true},
        {vk::F10, KMOD_LCTRL | KMOD_LALT, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSystemKey(c.code, c.mod), c.system) << c.code << " mod " << c.mod;
}

}  // namespace
}  // namespace nv
