// Helpers shared by the archive tests: fixture access, the manifest of
// expected member contents, and SHA-256 for comparing against it.
#pragma once
#include "tests/support/Sha256.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nv::rar::test {

std::string fixture(const std::string& relative);
bool readFile(const std::string& path, std::vector<uint8_t>& out);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
using nv::sha256Hex;

struct ManifestRow {
    std::string archive;  // relative to the fixture folder
    std::string password; // empty for none
    std::string member;   // with '/'
    uint64_t size = 0;
    uint32_t crc = 0;
    std::string sha256;
};
std::vector<ManifestRow> manifest();

// A fresh empty folder under the system temp dir, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace nv::rar::test
