#pragma once
// SHA-256 as 64 lower-case hex digits, for comparing bytes with published
// digests (the RAR fixtures' manifest, the hatching levels).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

std::string sha256Hex(const uint8_t* bytes, size_t size);
std::string sha256Hex(const std::vector<uint8_t>& data);

}  // namespace nv
