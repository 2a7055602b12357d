#pragma once
// The console commands that drive the engine: quitting, polygon and shading
// modes, OpenGL identification and errors, the field of view, the texture
// and shader registries, the switch between full screen and a window, and
// screenshots (r_screenshot [file]).
// Also binds the vertex array memory's free bytes to "r_freeVAmemory".
//
// The handlers are free functions that reach the engine through its single
// instance; they report with one result line each. Deleting goes through the
// engine's delete operations, which clear every reference to the object
// (shader stages, meshes, the font) before it is destroyed.

namespace nv {

class Engine;

// Adds the 22 commands in their fixed order, then r_screenshot; when the engine already has its
// vertex array memory, each of its allocations registers "r_freeVAmemory".
// Call once the console and the vertex array memory exist.
void registerConsoleCommands(Engine& engine);

}  // namespace nv
