#include "platform/sdl/SdlPlatform.h"

#include "platform/VirtualKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nv {
namespace {

void push(Uint32 type, SDL_Scancode scancode, SDL_Keycode keycode) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = keycode;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void down(SDL_Scancode s, SDL_Keycode k) { push(SDL_KEYDOWN, s, k); }
void up(SDL_Scancode s, SDL_Keycode k) { push(SDL_KEYUP, s, k); }

// The key events pollEvent gives until the queue is empty, as "+A" and "-A".
std::string drain(SdlPlatform& p) {
    std::string seen;
    PlatformEvent e;
    while (p.pollEvent(e)) {
        if (e.type == PlatformEvent::Type::KeyDown) seen += "+" + std::string(1, static_cast<char>(e.code)) + " ";
        if (e.type == PlatformEvent::Type::KeyUp) seen += "-" + std::string(1, static_cast<char>(e.code)) + " ";
    }
    return seen;
}

// The engine reads key flags once a frame (between two swaps): a key pressed
// and released before the frame comes is released only after that frame.
TEST(SdlKeyRelease, APressBetweenTwoFramesIsSeenByTheNextFrame) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SdlPlatform p;
    ASSERT_TRUE(p.registerWindowClass());
    drain(p);

    // A tap within one frame: the release waits for the swap.
    down(SDL_SCANCODE_A, SDLK_a);
    up(SDL_SCANCODE_A, SDLK_a);
    EXPECT_EQ(drain(p), "+A ");
    p.swapBuffers();
    EXPECT_EQ(drain(p), "-A ");
    p.swapBuffers();
    EXPECT_EQ(drain(p), "");

    // A key held across a frame is released at once; another key's tap still waits.
    down(SDL_SCANCODE_B, SDLK_b);
    EXPECT_EQ(drain(p), "+B ");
    p.swapBuffers();
    down(SDL_SCANCODE_C, SDLK_c);
    up(SDL_SCANCODE_B, SDLK_b);
    up(SDL_SCANCODE_C, SDLK_c);
    EXPECT_EQ(drain(p), "+C -B ");
    p.swapBuffers();
    EXPECT_EQ(drain(p), "-C ");

    // Down, up and down again in one frame: the key is down, its held release void.
    down(SDL_SCANCODE_D, SDLK_d);
    up(SDL_SCANCODE_D, SDLK_d);
    down(SDL_SCANCODE_D, SDLK_d);
    EXPECT_EQ(drain(p), "+D +D ");
    p.swapBuffers();
    EXPECT_EQ(drain(p), "");
    up(SDL_SCANCODE_D, SDLK_d);
    EXPECT_EQ(drain(p), "-D ");

    p.shutdown();
    unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace nv
