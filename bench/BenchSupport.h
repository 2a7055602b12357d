#pragma once
// What the benchmarks that run the demonstration in a real window share:
// draining the window's events as the main loop does. Window creation is
// the program's own (app/Startup.h, createWindowFromIni).
#include "app/GlWindow.h"
#include "platform/Platform.h"

namespace nv::bench {

// Hands every waiting event to the window; false once quit was asked.
inline bool pumpEvents(Platform& p) {
    PlatformEvent event;
    while (p.pollEvent(event)) {
        if (event.type == PlatformEvent::Type::Quit) return false;
        g_window->handleEvent(event);
    }
    return true;
}

}  // namespace nv::bench
