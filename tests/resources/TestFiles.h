#pragma once
// Scratch folders for file tests: a fresh folder that is the working
// directory for the object's lifetime, and one-line file writing.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nv {

// The test runs inside a fresh temporary directory.
using ScratchDir = TempDir;

inline void writeFile(const std::string& name, const std::string& bytes) {
    std::filesystem::path p(name);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string fixture(const char* name) { return std::string(NV_RAR_FIXTURES) + "/" + name; }

}  // namespace nv
