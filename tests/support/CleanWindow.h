#pragma once
// For test binaries that use the app's window and key flags: before every
// test, g_window is a new window (no size, nothing held) and the keys are
// all up, as at the start of a run, whichever test ran before.
#include "app/GlWindow.h"
#include "tests/support/EachTest.h"

namespace nvtest {

inline void freshWindowAndKeys() {
    delete nv::g_window;
    nv::g_window = new nv::GlWindow();
    if (nv::g_keyboard) *nv::g_keyboard = nv::Keyboard();
}

inline const EachTestReset kFreshWindowAndKeys(freshWindowAndKeys);

}  // namespace nvtest
