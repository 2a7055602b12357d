#pragma once
// Scratch folders for file tests: a fresh folder that is the working
// directory for the object's lifetime, and one-line file writing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nv {

class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/nv-res-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchDir() {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_, previous_;
};

inline void writeFile(const std::string& name, const std::string& bytes) {
    std::filesystem::path p(name);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string fixture(const char* name) {
    return std::string(NV_SHARED_DIR) + "/fixtures/rar/" + name;
}

}  // namespace nv
