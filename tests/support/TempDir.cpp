#include "tests/support/TempDir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nv {

TempDir::TempDir() {
    char buf[4096];
    previous_ = ::getcwd(buf, sizeof buf) ? buf : ".";
    char templ[] = "/tmp/nvtestXXXXXX";
    const char* made = ::mkdtemp(templ);
    path_ = made ? made : "/tmp";
    if (::chdir(path_.c_str()) != 0) path_ = previous_;
}

TempDir::~TempDir() {
    if (::chdir(previous_.c_str()) != 0) return;
    std::error_code ec;
    if (path_ != previous_ && path_.rfind("/tmp/nvtest", 0) == 0) std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream(p, std::ios::binary) << content;
}

std::string TempDir::read(const std::string& relative) const {
    std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace nv
