// The RAR 2.0 decompressor (unpack versions 20 and 26): LZ with canonical
// Huffman tables over a 1 MiB window, plus the multimedia (audio) predictor.
// One object carries the state of one stream; a solid archive feeds its
// members through the same object in order. The window is allocated once per
// object and never cleared: the decoder only reads bytes it has written, and
// a distance reaching before the start of the stream yields zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nv::rar {

class Rar20Decoder {
public:
    // Callers must make this many readable zero bytes follow the packed data:
    // the bit reader peeks ahead in whole words instead of testing every read.
    static constexpr size_t kInputPadding = 64;

    Rar20Decoder();
    ~Rar20Decoder();
    Rar20Decoder(const Rar20Decoder&) = delete;
    Rar20Decoder& operator=(const Rar20Decoder&) = delete;

    // Decodes one file of unpSize bytes from data[0..size). A non-solid file
    // resets the whole state first. Writes the unpSize bytes to out unless out
    // is null (skipping earlier members of a solid group). False means damaged
    // data (out then holds nothing meaningful); the state is then unusable
    // for later solid members.
    bool decodeFile(const uint8_t* data, size_t size, uint64_t unpSize, bool solid, uint8_t* out);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace nv::rar
