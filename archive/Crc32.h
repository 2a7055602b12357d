// CRC-32 (reflected, polynomial 0xEDB88320), the checksum RAR uses for file
// data and, truncated to 16 bits, for block headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv::rar {

// The byte-wise table; the cipher borrows it for its key schedule.
const uint32_t* crc32Table();

// Continues a running CRC. Start with 0; the pre/post inversion is internal,
// so crc32Update(crc32Update(0, a), b) equals the CRC of a followed by b.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

// Copies size bytes from src to dst (not overlapping) and continues crc over
// them, in one pass over the bytes where the processor allows.
uint32_t crc32Copy(uint32_t crc, void* dst, const void* src, size_t size);

inline uint32_t crc32(const void* data, size_t size) { return crc32Update(0, data, size); }

}  // namespace nv::rar
