/*
 * Moves whole files in and out of byte vectors and parses the tab-separated table of expected
 * archive members, whose path is built on the NV_RAR_FIXTURES folder.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace nv::rar::test {

std::string fixture(const std::string& relative) {
    return std::string(NV_RAR_FIXTURES) + "/" + relative;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Flushing first makes a failure that only shows when buffered bytes reach the file count in
    // the result.
    return bool(out.flush());
}

std::vector<ManifestRow> manifest() {
    std::vector<ManifestRow> rows;
    std::ifstream in(fixture("manifest.tsv"));
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        ManifestRow r;
        std::string size, crc;
        std::getline(fields, r.archive, '\t');
        std::getline(fields, r.password, '\t');
        std::getline(fields, r.member, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, crc, '\t');
        std::getline(fields, r.sha256, '\t');
        // A dash marks a member without a password, which callers see as an empty string.
        if (r.password == "-") r.password.clear();
        // Both conversions throw on an empty field, so a short row stops the tests instead of
        // yielding zeros.
        r.size = std::stoull(size);
        r.crc = uint32_t(std::stoul(crc, nullptr, 16));
        rows.push_back(r);
    }
    return rows;
}

}  // namespace nv::rar::test
