#pragma once
// Where the programs keep what they can make again (converted models, the
// hatching levels), and what tells one build's entries from another's.
#include <string>

namespace nv {

// The cache folder from the environment's values (null: unset): an absolute
// $XDG_CACHE_HOME/nivora2, else an absolute $HOME/.cache/nivora2; empty: none.
std::string cacheDirectoryFrom(const char* xdgCacheHome, const char* home);
std::string cacheDirectory();

// mkdir -p, each folder made private to the user; true when path is a folder.
bool makeCacheFolders(const std::string& path);

// The running program's GNU build ID in lower-case hex; empty without one.
// Entries made by one build are not trusted by another, whose code may make
// other bytes from the same arguments.
std::string programBuildId();

}  // namespace nv
