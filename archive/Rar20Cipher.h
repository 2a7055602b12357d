// The RAR 2.0 block cipher (unpack versions 20 and 26). Every file's packed
// data is encrypted on its own with a state freshly derived from the password,
// in 16-byte blocks processed strictly in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nv::rar {

class Rar20Cipher {
public:
    explicit Rar20Cipher(std::string_view password);

    // Which code decrypts: the fastest this processor runs, or the portable
    // scalar one. Both give the same bytes.
    enum class Path { Fastest, Scalar };
    // True when Fastest runs vector code here rather than the scalar path.
    static bool hasVectorPath();

    // Whole 16-byte blocks only; a trailing partial block is left untouched.
    void decrypt(uint8_t* data, size_t size, Path path = Path::Fastest);
    void encrypt(uint8_t* data, size_t size);

private:
    void cryptBlock(uint8_t* block, bool decrypting);
    // Runs of whole blocks with the key words kept in registers throughout.
    template <bool Decrypting>
    void cryptBlocks(uint8_t* data, size_t size);
    // Decrypts whole groups of blocks side by side; returns the bytes done.
    size_t decryptGroups(uint8_t* data, size_t size);
    // Sixteen blocks at a time where the processor has 512-bit byte
    // permutes, the rest eight at a time in 256-bit registers.
    size_t decryptWide(uint8_t* data, size_t size);

    uint32_t key_[4];
    uint8_t sbox_[256];
    // The S-box once per byte position, its output already shifted there.
    uint32_t spread_[4][256];
    // The S-box as sixteen 16-byte rows for pshufb, each stored twice to fill
    // a 256-bit register. Each half, rows 0-7 and 8-15, is kept as
    // differences of adjacent rows, so a running XOR over the rows of a half
    // up to an index's high nibble rebuilds its entry.
    alignas(32) uint8_t rows_[16][32];
};

}  // namespace nv::rar
