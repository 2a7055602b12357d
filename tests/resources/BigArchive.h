#pragma once
// A RAR archive whose one stored member is `size` bytes of zeros with honest
// headers, written sparse: the project's writer makes the headers of an
// empty member, the sizes are set in its header (CRC redone), and the
// member's data is a hole, so a gibibyte member costs no memory or disk.
#include "archive/Crc32.h"
#include "archive/RarWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

inline bool writeSparseArchive(const std::string& path, const std::string& member, uint64_t size) {
    std::vector<rar::WriterEntry> entries(1);
    entries[0].name = member;
    std::vector<uint8_t> bytes;
    if (!rar::writeArchive(entries, "", bytes)) return false;
    const size_t at = 7 + 13;  // after the marker and the main header
    if (bytes.size() < at + 32 || bytes[at + 2] != 0x74) return false;
    const size_t headSize = bytes[at + 5] | bytes[at + 6] << 8;
    for (int i = 0; i < 4; ++i) {
        bytes[at + 7 + i] = uint8_t(size >> (8 * i));   // packed size
        bytes[at + 11 + i] = uint8_t(size >> (8 * i));  // unpacked size
    }
    const uint32_t crc = rar::crc32(bytes.data() + at + 2, headSize - 2);
    bytes[at] = uint8_t(crc);
    bytes[at + 1] = uint8_t(crc >> 8);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const size_t head = at + headSize;
    bool ok = ::write(fd, bytes.data(), head) == ssize_t(head) &&
              ::lseek(fd, off_t(size), SEEK_CUR) >= 0 &&
              ::write(fd, bytes.data() + head, bytes.size() - head) == ssize_t(bytes.size() - head);
    return ::close(fd) == 0 && ok;
}

}  // namespace nv
