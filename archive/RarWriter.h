// Writes RAR 2.x archives with stored members (method 0x30, unpack version
// 20), optionally encrypted with the RAR 2.0 cipher. No compression.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace nv::rar {

struct WriterEntry {
    std::string name;               // UTF-8; '/' is stored as '\'
    std::vector<uint8_t> data;      // ignored for directories
    uint32_t dosTime = 0x00210000;  // 1980-01-01
    bool directory = false;
};

// Local time in MS-DOS format, as archive headers store it.
uint32_t dosTimeFromUnix(std::time_t t);

// Appends a whole archive to `out`. An empty password writes plain members.
// False (with a reason) for names the format cannot hold.
bool writeArchive(const std::vector<WriterEntry>& entries, std::string_view password,
                  std::vector<uint8_t>& out, std::string* why = nullptr);

}  // namespace nv::rar
