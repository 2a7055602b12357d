#pragma once
// A fresh temporary directory made the current directory for a test's
// lifetime; the previous directory is restored and the folder removed after.
#include <string>

namespace nv {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    // Writes a file (folders created as needed) relative to the directory.
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;

private:
    std::string path_, previous_;
};

}  // namespace nv
