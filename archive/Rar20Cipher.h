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

    // Whole 16-byte blocks only; a trailing partial block is left untouched.
    void decrypt(uint8_t* data, size_t size);
    void encrypt(uint8_t* data, size_t size);

private:
    void cryptBlock(uint8_t* block, bool decrypting);
    // Runs of whole blocks with the key words kept in registers throughout.
    template <bool Decrypting>
    void cryptBlocks(uint8_t* data, size_t size);
    // Decrypts whole groups of blocks side by side; returns the bytes done.
    size_t decryptGroups(uint8_t* data, size_t size);

    uint32_t key_[4];
    uint8_t sbox_[256];
    // The S-box once per byte position, its output already shifted there.
    uint32_t spread_[4][256];
};

}  // namespace nv::rar
