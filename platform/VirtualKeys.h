#pragma once
// The key codes the program speaks: Win32 virtual-key codes (low 8 bits).
// The platform translates its key events into them, the window keeps one
// down flag per code (app/GlWindow.h), and the console, the camera and the
// demonstration read those flags by these names. Letters and digits are
// their upper-case characters ('A'..'Z', '0'..'9') and have no names here.
// Only keys the program maps or reads are listed.
namespace nv {
namespace vk {

constexpr int Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18;  // Menu: Alt
constexpr int Escape = 27, Space = 32;
constexpr int Prior = 33, Next = 34, End = 35, Home = 36;  // Prior, Next: page up, page down
constexpr int Left = 37, Up = 38, Right = 39, Down = 40, Insert = 45, Delete = 46;
// The keypad; the digits 1 to 9 follow Numpad1.
constexpr int Numpad0 = 96, Numpad1 = 97, Multiply = 106, Add = 107, Subtract = 109;
constexpr int Decimal = 110, Divide = 111;
// F1 to F12 follow each other.
constexpr int F1 = 112, F3 = 114, F10 = 121, F12 = 123;
// Around the digit row (by position): Oem7 left of 1, Oem4 and OemPlus the
// two keys right of 0.
constexpr int OemPlus = 187, Oem4 = 219, Oem7 = 222;

}  // namespace vk
}  // namespace nv
