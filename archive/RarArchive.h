// Reader for RAR archives in the 1.5-4.x container. It lists every member and
// extracts those whose data is stored or packed with the RAR 2.0 method
// (unpack versions 20 and 26), with RAR 2.0 encryption and solid streams.
// It does not extract RAR 1.5 or RAR 2.9+ compressed data, AES-encrypted
// members, multi-volume members or RAR5 archives; those are refused with a
// reason. Nothing is written to disk here.
//
// An archive file is opened without blocking and only if it is a regular
// file. It stays open while the object lives: only the block headers are read
// at open, and a member's packed bytes when it is extracted, so the file's
// size never decides how much memory is used. A big plain stored member is
// copied from a mapping of the file, so a file cut short by another process
// during that copy ends the process (SIGBUS). An Archive keeps extraction
// state between calls (the cipher's key schedule for the last password, the
// decoder with its window, where a solid stream stands); it is not for use
// from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nv::rar {

enum class Error {
    None,
    IoError,
    NotRegularFile,
    NotRar,
    Rar5,
    Truncated,
    BadHeader,
    BadHeaderCrc,
    EncryptedHeaders,
    NotFound,
    IsDirectory,
    UnsupportedVersion,
    UnsupportedMethod,
    MultiVolume,
    TooLarge,
    PasswordRequired,
    BadData,
    CrcMismatch,
};

// A short English sentence for messages.
const char* errorText(Error e);

// The largest member this reader unpacks; it bounds every allocation.
constexpr uint64_t kMaxMemberSize = uint64_t(1) << 30;

struct Member {
    std::string name;     // UTF-8, '\' kept as stored
    std::string rawName;  // the 8-bit name field as stored (before any Unicode part)
    uint64_t unpackedSize = 0;
    uint64_t packedSize = 0;
    uint32_t crc = 0;
    uint32_t dosTime = 0;
    uint32_t attributes = 0;
    uint16_t flags = 0;
    uint8_t hostOs = 0;
    uint8_t unpackVersion = 0;
    uint8_t method = 0;
    bool encrypted = false;
    bool directory = false;
    bool solid = false;  // continues the previous member's stream
    bool split = false;
    bool unicodeName = false;
    bool dataComplete = false;  // the packed data lies wholly inside the archive
    uint64_t dataOffset = 0;
};

class Archive {
public:
    Archive();
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    Error openFile(const std::string& path);
    Error openMemory(const void* data, size_t size);

    const std::vector<Member>& members() const { return members_; }
    // Why the member walk stopped before the end, or None.
    Error damage() const { return damage_; }

    // Member index for a name, '\' and '/' alike; an exact match wins over a
    // case-insensitive one. -1 when absent.
    long find(std::string_view name) const;

    // An empty password means none.
    Error extract(size_t index, std::string_view password, std::vector<uint8_t>& out) const;
    Error extract(std::string_view name, std::string_view password, std::vector<uint8_t>& out) const;
    // Writes exactly members()[index].unpackedSize bytes to dst (which must
    // hold that many); on failure dst holds nothing meaningful.
    Error extractTo(size_t index, std::string_view password, uint8_t* dst) const;
    // As extractTo, telling seen(context, ready) each time the first ready
    // bytes of dst hold their final value (only an encrypted stored member
    // tells it, chunk by chunk): not yet checked against the CRC, so good
    // only once the extraction succeeds.
    struct Progress {
        void (*seen)(void* context, size_t ready) = nullptr;
        void* context = nullptr;
    };
    Error extractTo(size_t index, std::string_view password, uint8_t* dst, const Progress& progress) const;
    // The first count bytes of a stored member, decrypted, without reading
    // the rest (so unchecked against its CRC); UnsupportedMethod for a
    // compressed one. Lets a caller look at a header before taking the whole.
    Error peekStored(size_t index, std::string_view password, uint8_t* dst, size_t count) const;

private:
    struct Walk;
    struct Extraction;

    void close();
    Error parse();
    Error findMarker(Walk& w, uint64_t& marker) const;
    Error readMainHeader(Walk& w, uint64_t& pos);
    // One block of the member walk; false ends the walk (damage_ says why).
    bool readBlock(Walk& w, uint64_t& pos);
    Error checkExtractable(const Member& m, std::string_view password) const;
    bool readAt(uint64_t offset, void* dst, size_t size) const;
    // Copies size bytes of the archive file to dst and gives their CRC.
    bool copyFromFile(uint64_t offset, uint8_t* dst, size_t size, uint32_t& crc) const;
    Error extractStored(const Member& m, std::string_view password, uint8_t* dst, const Progress& progress) const;
    Error extractPacked(size_t index, std::string_view password, uint8_t* dst) const;
    // Reads (and decrypts) a member's packed data into the extraction buffer,
    // followed by the decoder's zero tail; returns how many bytes it holds.
    bool readPacked(const Member& m, std::string_view password, size_t& size) const;

    int fd_ = -1;                  // the archive file, or -1 for an archive in memory
    std::vector<uint8_t> memory_;  // the archive in memory
    uint64_t size_ = 0;
    std::vector<Member> members_;
    Error damage_ = Error::None;
    std::unique_ptr<Extraction> extraction_;
};

}  // namespace nv::rar
