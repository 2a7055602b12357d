#pragma once
// File names as the engine writes them ("Ini\\Shaders.ini", "tga\\Default.tga")
// reach files on a case-sensitive file system: backslashes become slashes,
// and a component that does not exist as written is matched ignoring case.
#include <string>

namespace nv {

// The path to open: the first existing match, or the slash form unchanged
// when nothing matches (so that creating a new file works as written).
std::string resolvePath(const char* path);

// The data folder of the program at `executable` (an absolute path): the
// installed layout's <prefix>/share/nivora2 when the program is in
// <prefix>/bin and that folder holds ini/, else the program's own folder.
std::string dataDirectoryBeside(const std::string& executable);

}  // namespace nv
