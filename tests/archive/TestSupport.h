// Helpers shared by the archive tests: fixture access, the manifest of
// expected member contents, and SHA-256 for comparing against it. Scratch
// folders are the shared TempDir.
#pragma once
#include "tests/support/Sha256.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nv::rar::test {

std::string fixture(const std::string& relative);
bool readFile(const std::string& path, std::vector<uint8_t>& out);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
using nv::sha256Hex;

struct ManifestRow {
    std::string archive;   // relative to the fixture folder
    std::string password;  // empty for none
    std::string member;    // with '/'
    uint64_t size = 0;
    uint32_t crc = 0;
    std::string sha256;
};
std::vector<ManifestRow> manifest();

}  // namespace nv::rar::test
