#pragma once
// File names as the engine writes them ("Ini\\Shaders.ini", "tga\\Default.tga")
// reach files on a case-sensitive file system: backslashes become slashes,
// and a component that does not exist as written is matched ignoring case.
#include <string>

namespace nv {

// The path to open: the first existing match, or the slash form unchanged
// when nothing matches (so that creating a new file works as written).
std::string resolvePath(const char* path);

}  // namespace nv
