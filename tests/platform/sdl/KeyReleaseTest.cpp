#include "platform/sdl/SdlPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nv {
namespace {

// Pushes key events written as "+A -A" (A down, A up) for the letter keys.
void push(const std::string& events) {
    for (size_t i = 0; i + 1 < events.size(); i += 3) {
        SDL_Event e{};
        e.type = events[i] == '+' ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (events[i + 1] - 'A'));
        e.key.keysym.sym = SDLK_a + (events[i + 1] - 'A');
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
}

// The key events pollEvent gives until the queue is empty, written the same way.
std::string drain(SdlPlatform& p) {
    std::string seen;
    PlatformEvent e;
    while (p.pollEvent(e)) {
        if (e.type != PlatformEvent::Type::KeyDown && e.type != PlatformEvent::Type::KeyUp) continue;
        seen += std::string(seen.empty() ? "" : " ") + (e.type == PlatformEvent::Type::KeyDown ? "+" : "-") +
                static_cast<char>(e.code);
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
    // One frame per row: the events that come before it, what pollEvent gives
    // before it; a swap ends each frame.
    struct Frame {
        const char* events;
        const char* seen;
    } frames[] = {
        {"+A -A", "+A"},  // a tap: the release waits for the swap
        {"", "-A"},
        {"", ""},
        {"+B", "+B"},        // held across a frame: released at once,
        {"+C -B -C", "+C -B"},  // while another key's tap still waits
        {"", "-C"},
        {"+D -D +D", "+D +D"},  // down again in the same frame: the held release is void
        {"", ""},
        {"-D", "-D"},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.events);
        push(f.events);
        EXPECT_EQ(drain(p), f.seen);
        p.swapBuffers();
    }
    p.shutdown();
    unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace nv
